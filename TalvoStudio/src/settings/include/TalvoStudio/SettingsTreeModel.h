#pragma once

// A read-only tree of one Settings value: a row per node (its name, empty text), and below every
// leaf row one row with the leaf's name and its text form.

#include <TalvoCommon/Settings.h>

#include <QAbstractItemModel>
#include <QList>
#include <QVariant>

class SettingsTreeItem {
public:
    SettingsTreeItem(QList<QVariant> data, SettingsTreeItem* parent);
    virtual ~SettingsTreeItem();
    SettingsTreeItem(const SettingsTreeItem&) = delete;
    SettingsTreeItem& operator=(const SettingsTreeItem&) = delete;

    // Takes ownership.
    SettingsTreeItem* appendChild(SettingsTreeItem* child);
    SettingsTreeItem* child(int row) const;
    int childCount() const;
    int columnCount() const;
    // Invalid for a column the item has no value for.
    QVariant data(int column) const;
    // The position among the parent's children: 0 without a parent, -1 when missing there.
    int row() const;
    SettingsTreeItem* parent() const { return parentItem; }

private:
    SettingsTreeItem* parentItem;
    QList<SettingsTreeItem*> childItems;
    QList<QVariant> itemData;
};

class SettingsTreeModel : public QAbstractItemModel {
public:
    SettingsTreeModel(const Talvo::Settings& settings, QObject* parent);
    ~SettingsTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    SettingsTreeItem* itemOf(const QModelIndex& index) const;

    SettingsTreeItem* rootItem;
};
