#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

// The iris values an HDR capture steps through, one per row of a single column. The capture
// dialog keeps them ascending and never empty; every change replaces the list (a model reset).
class IrisListViewModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit IrisListViewModel(QObject* parent = nullptr);

    const std::vector<std::uint64_t>& values() const { return list; }
    // Replaces the list with a model reset.
    void setValues(std::vector<std::uint64_t> values);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    // The display role gives the row's value as an unsigned 64-bit variant; every other role
    // an invalid variant.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Only the edit role: stores the value (as int) in the row, without a change signal.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    std::vector<std::uint64_t> list;
};
