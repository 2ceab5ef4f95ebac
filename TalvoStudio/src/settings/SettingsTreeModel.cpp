/*
 * Copies the names and text values of a Settings object into a tree of items once, in the
 * constructor, and serves that tree to Qt views. Since nothing refers back to the settings
 * afterwards, a changed value needs a new model. Every valid index carries a raw pointer to its
 * item; the invalid index stands for the root, which is never shown as a row and whose two texts
 * are the column headers.
 */
#include <TalvoStudio/SettingsTreeModel.h>

#include <QCoreApplication>
#include <QString>

#include <utility>

SettingsTreeItem::SettingsTreeItem(QList<QVariant> data, SettingsTreeItem* parent)
    : parentItem(parent), itemData(std::move(data))
{
}

// Deletes the whole subtree but does not unlink the item from its parent, so deleting anything
// below the root directly would leave a dangling pointer there.
SettingsTreeItem::~SettingsTreeItem() { qDeleteAll(childItems); }

// Does not set the child's parent: the child must have been constructed with this item as parent,
// or row() and the model's parent() go wrong.
SettingsTreeItem* SettingsTreeItem::appendChild(SettingsTreeItem* child)
{
    childItems.append(child);
    return child;
}

// Gives null for a row out of range, because QList::value falls back to a default-constructed
// pointer.
SettingsTreeItem* SettingsTreeItem::child(int row) const { return childItems.value(row); }

int SettingsTreeItem::childCount() const { return childItems.size(); }

int SettingsTreeItem::columnCount() const { return itemData.size(); }

QVariant SettingsTreeItem::data(int column) const { return itemData.value(column); }

int SettingsTreeItem::row() const
{
    if (parentItem == nullptr)
        return 0;
    return parentItem->childItems.indexOf(const_cast<SettingsTreeItem*>(this));
}

namespace {

SettingsTreeItem* addNode(SettingsTreeItem* parent, const char* name)
{
    return parent->appendChild(new SettingsTreeItem({QString::fromUtf8(name), QString()}, parent));
}

template <class Leaf> void addLeaf(SettingsTreeItem* parent, const Leaf& leaf)
{
    SettingsTreeItem* node = addNode(parent, Leaf::name);
    node->appendChild(
        new SettingsTreeItem({QString::fromUtf8(Leaf::name), QString::fromStdString(leaf.toString())}, node));
}

} // namespace

SettingsTreeModel::SettingsTreeModel(const Talvo::Settings& settings, QObject* parent)
    : QAbstractItemModel(parent),
      rootItem(new SettingsTreeItem({QCoreApplication::translate("SettingsTreeModel", "Name"),
                                        QCoreApplication::translate("SettingsTreeModel", "Value")},
          nullptr))
{
    using Filters = Talvo::Settings::Filters;
    addLeaf(rootItem, settings.blueBalance());
    addLeaf(rootItem, settings.redBalance());
    addLeaf(rootItem, settings.exposureTime());
    addLeaf(rootItem, settings.iris());
    addLeaf(rootItem, settings.brightness());
    addLeaf(rootItem, settings.bidirectional());
    const Filters& filters = settings.filters();
    SettingsTreeItem* filtersItem = addNode(rootItem, Filters::name);
    addLeaf(addNode(filtersItem, Filters::Contrast::name), filters.contrast().threshold());
    // Kept in a variable because two leaves share this node; calling addNode for each would give
    // two rows of the same name.
    SettingsTreeItem* outlier = addNode(filtersItem, Filters::Outlier::name);
    addLeaf(outlier, filters.outlier().isEnabled());
    addLeaf(outlier, filters.outlier().threshold());
    addLeaf(addNode(filtersItem, Filters::Saturated::name), filters.saturated().isEnabled());
    addLeaf(addNode(filtersItem, Filters::Reflection::name), filters.reflection().isEnabled());
}

SettingsTreeModel::~SettingsTreeModel() { delete rootItem; }

SettingsTreeItem* SettingsTreeModel::itemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<SettingsTreeItem*>(index.internalPointer()) : rootItem;
}

QModelIndex SettingsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Rejects negative or too large positions by asking rowCount() and columnCount() for this
    // parent.
    if (!hasIndex(row, column, parent))
        return {};
    if (SettingsTreeItem* child = itemOf(parent)->child(row))
        return createIndex(row, column, child);
    return {};
}

QModelIndex SettingsTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    SettingsTreeItem* parentItem = itemOf(index)->parent();
    // Top-level items report no parent, since the root has no index of its own.
    if (parentItem == rootItem || parentItem == nullptr)
        return {};
    return createIndex(parentItem->row(), 0, parentItem);
}

int SettingsTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, which matches parent() building its indexes in column 0.
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int SettingsTreeModel::columnCount(const QModelIndex& parent) const { return itemOf(parent)->columnCount(); }

QVariant SettingsTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return itemOf(index)->data(index.column());
}

QVariant SettingsTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section);
    return {};
}

Qt::ItemFlags SettingsTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index);
}
