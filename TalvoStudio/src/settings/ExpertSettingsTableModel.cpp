/*
 * Presents the expert settings as a two-column table, path then value, and tells listeners when
 * one is added. The row order lives in keys and the texts in values, so each change updates both
 * inside one model reset. A reset makes attached views drop their current row.
 */
#include <TalvoStudio/ExpertSettingsTableModel.h>

namespace TalvoQt {

ExpertSettingsTableModel::ExpertSettingsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ExpertSettingsTableModel::~ExpertSettingsTableModel() = default;

void ExpertSettingsTableModel::addSetting(const QString& key, const QString& value)
{
    beginResetModel();
    // An existing path keeps its row and only gets the new value; a new one goes to the end.
    if (!keys.contains(key, Qt::CaseSensitive))
        keys.append(key);
    values.insert(key, value);
    endResetModel();
    // Sent after the reset has ended, so a receiver finds the model consistent. Overwriting a
    // value sends it too; setSettings, clear and removeSetting do not.
    emit settingAdded(key, value);
}

void ExpertSettingsTableModel::removeSetting(const QModelIndex& index)
{
    if (!isRow(index))
        return;
    beginResetModel();
    // The value goes first: after removeAt this row number names the next key, or none.
    values.remove(keys[index.row()]);
    keys.removeAt(index.row());
    endResetModel();
}

void ExpertSettingsTableModel::clear()
{
    beginResetModel();
    keys.clear();
    values.clear();
    endResetModel();
}

void ExpertSettingsTableModel::setSettings(const Talvo::ExpertSettingsMap& settings)
{
    beginResetModel();
    keys = settings.keys();
    values = settings;
    endResetModel();
}

bool ExpertSettingsTableModel::isRow(const QModelIndex& index) const
{
    // The upper bound also refuses an index kept from before the table shrank.
    return index.isValid() && index.row() >= 0 && index.row() < keys.size();
}

QString ExpertSettingsTableModel::keyAt(const QModelIndex& index) const
{
    return isRow(index) ? keys[index.row()] : QString();
}

QString ExpertSettingsTableModel::valueAt(const QModelIndex& index) const
{
    return isRow(index) ? values.value(keys[index.row()]) : QString();
}

// The table is flat: a row has no children, and only existing cells have an index.
QModelIndex ExpertSettingsTableModel::index(int row, int column, const QModelIndex& parent) const
{
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

// A cell reports no rows below it, which also makes hasIndex refuse child positions.
int ExpertSettingsTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : keys.size(); }

int ExpertSettingsTableModel::columnCount(const QModelIndex&) const { return 2; }

QVariant ExpertSettingsTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !isRow(index))
        return {};
    if (index.column() == 0)
        return keyAt(index);
    if (index.column() == 1)
        return valueAt(index);
    return {};
}

QVariant ExpertSettingsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
        if (section == 0)
            return tr("Name");
        if (section == 1)
            return tr("Value");
    }
    return {};
}

} // namespace TalvoQt
