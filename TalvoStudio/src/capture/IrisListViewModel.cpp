/*
 * Exposes a flat list of iris values as a one-column table, with setValues as the way to replace
 * it and tell the views. Rows are checked in data and setData, not in index.
 */
#include <TalvoStudio/IrisListViewModel.h>

IrisListViewModel::IrisListViewModel(QObject* parent) : QAbstractTableModel(parent) {}

void IrisListViewModel::setValues(std::vector<std::uint64_t> values)
{
    beginResetModel();
    list = std::move(values);
    endResetModel();
}

// Rows have no children, so a valid parent has none.
int IrisListViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(list.size());
}

int IrisListViewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

// Any row is accepted here, so an index may name a row the list lacks.
QModelIndex IrisListViewModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid())
        return {};
    return createIndex(row, column);
}

QVariant IrisListViewModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || index.row() < 0 || std::size_t(index.row()) >= list.size())
        return {};
    // The explicit type matters where std::uint64_t is unsigned long, which QVariant treats as
    // another type than qulonglong.
    return QVariant::fromValue<qulonglong>(list[std::size_t(index.row())]);
}

bool IrisListViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || index.row() < 0 || std::size_t(index.row()) >= list.size())
        return false;
    list[std::size_t(index.row())] = std::uint64_t(value.toInt());
    return true;
}
