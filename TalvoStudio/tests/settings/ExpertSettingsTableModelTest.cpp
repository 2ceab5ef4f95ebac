/*
 * Checks a two-column table of setting keys and texts, both through the item-model interface that
 * views use and through its own calls for adding, replacing and removing entries. The fixture
 * attaches Qt's model tester to a fresh model for each test, so a change that breaks the
 * item-model protocol aborts the run even where no expectation looks at it. It also records the
 * signal for added settings, so that a test can count the announcements.
 */
#include <TalvoStudio/ExpertSettingsTableModel.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <utility>
#include <vector>

namespace TalvoQt {
namespace {

class ExpertSettingsTableModelTest : public ::testing::Test {
protected:
    ExpertSettingsTableModelTest()
    {
        QObject::connect(&model, &ExpertSettingsTableModel::settingAdded,
            [this](const QString& key, const QString& value) { added.emplace_back(key, value); });
    }

    QStringList column(int c) const
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts.append(model.data(model.index(row, c), Qt::DisplayRole).toString());
        return texts;
    }

    // Declared before the tester that watches it, so it is destroyed after the tester.
    ExpertSettingsTableModel model{nullptr};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<std::pair<QString, QString>> added;
};

TEST_F(ExpertSettingsTableModelTest, AddAppendsNewKeysAndReplacesKnownOnesInPlace)
{
    model.addSetting("Lens/MaxIris", "60");
    model.addSetting("Camera/Driver", "NetCDF");
    model.addSetting("Lens/MaxIris", "50");
    // Keys compare case-sensitively, so this makes a third row, while the second "Lens/MaxIris"
    // above overwrote row 0 and kept its place.
    model.addSetting("lens/maxiris", "40");
    EXPECT_EQ(column(0), (QStringList{"Lens/MaxIris", "Camera/Driver", "lens/maxiris"}));
    EXPECT_EQ(column(1), (QStringList{"50", "NetCDF", "40"}));
    // A replacement is announced like a new key: four adds, three rows.
    EXPECT_EQ(added.size(), 4u);
    EXPECT_EQ(added[2], std::make_pair(QString("Lens/MaxIris"), QString("50")));
    EXPECT_EQ(model.settings().size(), 3);
}

TEST_F(ExpertSettingsTableModelTest, SetSettingsSortsByKeyAndRemoveAndClearEmpty)
{
    model.addSetting("Z/Late", "1");
    // Replaces the whole content, so "Z/Late" is gone, and orders the rows by key, where
    // addSetting keeps the order of insertion.
    model.setSettings({{"Lens/MaxIris", "60"}, {"Camera/Driver", "NetCDF"}, {"Global/Validate", "yes"}});
    EXPECT_EQ(column(0), (QStringList{"Camera/Driver", "Global/Validate", "Lens/MaxIris"}));
    EXPECT_EQ(model.columnCount(), 2);

    model.removeSetting(model.index(1, 0));
    EXPECT_EQ(column(0), (QStringList{"Camera/Driver", "Lens/MaxIris"}));
    EXPECT_FALSE(model.settings().contains("Global/Validate"));
    model.removeSetting(QModelIndex());
    EXPECT_EQ(model.rowCount(), 2);

    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.settings().isEmpty());
}

TEST_F(ExpertSettingsTableModelTest, IndexThatNamesNoRowReadsEmptyAndRemovesNothing)
{
    model.addSetting("Lens/MaxIris", "60");
    model.addSetting("Camera/Driver", "NetCDF");
    // An index taken before a reset may name a row that is gone.
    const QModelIndex stale = model.index(1, 1);
    // A plain QModelIndex is not adjusted when rows move: `stale` still says row 1, but row 0 is
    // now the last one.
    model.removeSetting(model.index(0, 0));
    EXPECT_EQ(model.keyAt(stale), "");
    EXPECT_EQ(model.valueAt(stale), "");
    EXPECT_FALSE(model.data(stale, Qt::DisplayRole).isValid());
    model.removeSetting(stale);
    EXPECT_EQ(model.rowCount(), 1);
    // Both getters go by the row alone: an index in column 1 still yields the key, and one in
    // column 0 the value.
    EXPECT_EQ(model.keyAt(model.index(0, 1)), "Camera/Driver");
    EXPECT_EQ(model.valueAt(model.index(0, 0)), "NetCDF");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(model.index(0, 2).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

TEST_F(ExpertSettingsTableModelTest, Header)
{
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Value");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.headerData(3, Qt::Vertical, Qt::TextAlignmentRole).toInt(), 132);
}

} // namespace
} // namespace TalvoQt
