/*
 * Checks the read-only tree that presents a Settings object: groups become nested rows, and each
 * leaf becomes a row with a value row of the same name below it. One test flattens the whole tree
 * into a map from path to text by recursion and compares it with the expected leaves. The other
 * covers flags, headers and indexes outside the tree.
 */
#include <TalvoStudio/SettingsTreeModel.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <map>
#include <string>

namespace {

using Talvo::Settings;

// Every row as "name/name/..." of the rows above it, with its second column.
void collect(const QAbstractItemModel& model, const QModelIndex& parent, const QString& prefix,
    std::map<QString, QString>& rows, int& count)
{
    // Children are looked up below the column 0 index, as the tree hangs on the first column.
    // `count` is kept beside the map because two rows with the same path would share one map
    // entry.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex name = model.index(row, 0, parent);
        const QString path = prefix + name.data().toString();
        rows[path] = model.index(row, 1, parent).data().toString();
        ++count;
        collect(model, name, path + "/", rows, count);
    }
}

TEST(SettingsTreeModel, EveryLeafHasOneValueRowBelowARowOfTheSameName)
{
    Settings settings;
    settings.set(Settings::Iris(40));
    settings.set(Settings::Filters::Outlier::Threshold(2.5));
    settings.set(Settings::Bidirectional(true));
    SettingsTreeModel model(settings, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Six leaves at the top level and the "Filters" group.
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.columnCount(), 2);
    std::map<QString, QString> rows;
    int count = 0;
    collect(model, QModelIndex(), "", rows, count);
    // Eleven leaves with two rows each make 22, and "Filters" with its four subgroups adds 5.
    EXPECT_EQ(count, 27);

    const std::map<QString, QString> values{
        {"BlueBalance/BlueBalance", "1.081000"},
        {"RedBalance/RedBalance", "1.709000"},
        {"ExposureTime/ExposureTime", "8333"},
        {"Iris/Iris", "40"},
        {"Brightness/Brightness", "1.000000"},
        {"Bidirectional/Bidirectional", "yes"},
        {"Filters/Contrast/Threshold/Threshold", "5.000000"},
        {"Filters/Outlier/Enabled/Enabled", "yes"},
        {"Filters/Outlier/Threshold/Threshold", "2.500000"},
        {"Filters/Saturated/Enabled/Enabled", "yes"},
        {"Filters/Reflection/Enabled/Enabled", "no"},
    };
    for (const auto& [path, text] : values) {
        ASSERT_TRUE(rows.count(path)) << path.toStdString();
        EXPECT_EQ(rows[path], text) << path.toStdString();
        // The leaf row above it shows no value.
        EXPECT_EQ(rows[path.left(path.lastIndexOf('/'))], "") << path.toStdString();
    }
    // Groups carry no value either; at() throws if one of them is missing from the tree.
    for (const char* container :
        {"Filters", "Filters/Contrast", "Filters/Outlier", "Filters/Saturated", "Filters/Reflection"})
        EXPECT_EQ(rows.at(container), "");
}

TEST(SettingsTreeModel, RowsAreSelectableButNotEditable)
{
    SettingsTreeModel model(Settings(), nullptr);
    // The value column of the row below the first leaf, where an edit would be most plausible.
    const QModelIndex value = model.index(0, 1, model.index(0, 0));
    EXPECT_EQ(model.flags(value), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_FALSE(model.setData(value, "2"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Value");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.index(0, 2).isValid());
    // The top-level rows run from 0 to 6.
    EXPECT_FALSE(model.index(7, 0).isValid());
}

} // namespace
