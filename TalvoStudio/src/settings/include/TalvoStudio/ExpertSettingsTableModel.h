#pragma once

// The two-column table (path, value text) of the Preferences dialog's expert tab. Every
// change is one full model reset.

#include <TalvoStudio/ExpertSettings.h>

#include <QAbstractTableModel>
#include <QStringList>

namespace TalvoQt {

class ExpertSettingsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ExpertSettingsTableModel(QObject* parent);
    ~ExpertSettingsTableModel() override;

    // A new key is appended as the last row; a known key keeps its row and gets the value.
    void addSetting(const QString& key, const QString& value);
    void removeSetting(const QModelIndex& index);
    void clear();
    // Rows sorted by key.
    void setSettings(const Talvo::ExpertSettingsMap& settings);

    // Empty text for an index that names no row.
    QString keyAt(const QModelIndex& index) const;
    QString valueAt(const QModelIndex& index) const;
    const Talvo::ExpertSettingsMap& settings() const { return values; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void settingAdded(const QString& key, const QString& value);

private:
    // Whether the index names one of the rows (an index may outlive a reset).
    bool isRow(const QModelIndex& index) const;

    QStringList keys;
    Talvo::ExpertSettingsMap values;
};

} // namespace TalvoQt
