// The status bar, the recent files menu, the wait cursor and the signal blocker.

#include "WidgetsTestApplication.h"

#include <TalvoStudio/RecentFilesMenu.h>
#include <TalvoStudio/StatusBar.h>
#include <TalvoStudio/UiGuards.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

using Talvo::CameraStatus;

// The degree sign is given by code point, so the expected text does not depend on how this source
// is encoded: degrees("35.3") is 35.3, the sign 0x00B0, then the letter C.
QString degrees(const char* value) { return QString(value) + QChar(0x00B0) + QChar(0x0043); }

// Image equality also compares the pixel format, so both sides are brought to one format before
// their pixels are compared.
QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

struct StatusCase {
    const char* name;
    CameraStatus status;
    bool connected;
    QString temperature;
    QString toolTip;
};

CameraStatus status(bool available, float general, float led, float lens, float pcb, float dmd)
{
    CameraStatus s;
    s.available = available;
    s.generalTemperature = general;
    s.ledTemperature = led;
    s.lensTemperature = lens;
    s.pcbTemperature = pcb;
    s.dmdTemperature = dmd;
    return s;
}

TEST(StatusBar, ShowsConnectionTemperatureAndReadings)
{
    Talvo::Testing::widgetsApplication();
    // Marks a sensor without a value, whose part is expected to be left out. A very low number is
    // still a reading: -299.9 must appear in the tool tip.
    const float none = CameraStatus::noReading;
    // Readings are shown to one decimal: 35.27 becomes 35.3, but 45.55f becomes 45.5, because the
    // nearest float lies just below 45.55. An unavailable camera hides the general temperature,
    // even at 35.0, while the tool tip still lists the LED's.
    const StatusCase cases[] = {
        {"default", CameraStatus(), false, "", ""},
        {"usable", status(true, 35.27f, 40.04f, 30.0f, 45.55f, 50.0f), true, "Temperature: " + degrees("35.3"),
            "LED: " + degrees("40.0") + ", Lens: " + degrees("30.0") + ", PCB: " + degrees("45.5") + ", DMD: "
                + degrees("50.0")},
        {"not usable but read", status(false, 35.0f, 41.0f, none, none, none), false, "", "LED: " + degrees("41.0")},
        {"missing readings are left out", status(true, 20.0f, none, -299.9f, none, none), true,
            "Temperature: " + degrees("20.0"), "Lens: " + degrees("-299.9")},
        {"only PCB and DMD", status(true, -2.0f, none, none, 1.0f, 2.0f), true, "Temperature: " + degrees("-2.0"),
            "PCB: " + degrees("1.0") + ", DMD: " + degrees("2.0")},
    };
    const QImage green = imageOf(QPixmap(":/icons/camera_green.png"));
    const QImage red = imageOf(QPixmap(":/icons/camera_red.png"));
    ASSERT_FALSE(green.isNull());
    // Were the two icons alike, or both missing, the icon check in the loop could not tell
    // connected from disconnected.
    ASSERT_NE(green, red);
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ui::StatusBar bar;
        // The default case never calls the slot, so it checks what a newly built bar shows.
        if (std::string(c.name) != "default")
            bar.slotSetStatus(c.status);
        EXPECT_EQ(bar.connectionLabel()->text(),
            c.connected ? "<font color='green'>[Connected]</font>" : "<font color='red'>[NO CONNECTION]</font>");
        EXPECT_EQ(imageOf(bar.connectionIconLabel()->pixmap(Qt::ReturnByValue)), c.connected ? green : red);
        EXPECT_EQ(bar.temperatureLabel()->text(), c.temperature);
        EXPECT_EQ(bar.toolTip(), c.toolTip);
    }
}

TEST(StatusBar, LabelsStandInOrderAndTemporaryMessagesExpire)
{
    Talvo::Testing::widgetsApplication();
    Ui::StatusBar bar;
    // Only direct children are taken, in the order of the bar's child list, not by their position
    // on screen.
    const QList<QLabel*> labels = bar.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0], bar.temperatureLabel());
    EXPECT_EQ(labels[1], bar.connectionLabel());
    EXPECT_EQ(labels[2], bar.connectionIconLabel());

    bar.slotSetTemporaryStatus("first");
    EXPECT_EQ(bar.currentMessage(), "first");
    bar.slotSetTemporaryStatus("second");
    EXPECT_EQ(bar.currentMessage(), "second");
    // Waiting runs the event loop, which a timed message needs to expire. It ends as soon as the
    // message is empty; 20 seconds is only the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.currentMessage().isEmpty(); }, 20000));
}

QStringList entryTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << action->text();
    return texts;
}

TEST(RecentFilesMenu, KeepsNineNewestFirst)
{
    Talvo::Testing::widgetsApplication();
    TalvoQt::RecentFilesMenu menu;
    EXPECT_EQ(menu.title(), "&Recent Files");
    for (int i = 1; i <= 3; ++i)
        menu.addFile(QString("/data/f%1.tdf").arg(i));
    EXPECT_EQ(menu.files(), (QStringList{"/data/f3.tdf", "/data/f2.tdf", "/data/f1.tdf"}));
    // The third moves to the front; the length stays.
    menu.addFile("/data/f1.tdf");
    EXPECT_EQ(menu.files(), (QStringList{"/data/f1.tdf", "/data/f3.tdf", "/data/f2.tdf"}));
    // Comparison is exact.
    menu.addFile("/data/F1.tdf");
    // The path differs from an entry only in case, so it counts as new and three files become
    // four.
    EXPECT_EQ(menu.files().size(), 4);

    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QString("/f%1").arg(i);
    menu.setFiles(twelve);
    // Setting the list replaces the four earlier files and keeps the first nine given, /f0 to /f8.
    EXPECT_EQ(menu.files(), twelve.mid(0, 9));
    // A tenth distinct file drops the oldest.
    menu.addFile("/new");
    EXPECT_EQ(menu.files().size(), 9);
    EXPECT_EQ(menu.files().front(), "/new");
    // /new takes the front, which pushes out /f8 and leaves /f7 last.
    EXPECT_EQ(menu.files().back(), "/f7");
    const QStringList texts = entryTexts(menu);
    // Stops the test before the indexing below if entries are missing.
    ASSERT_EQ(texts.size(), 9);
    EXPECT_EQ(texts[0], "&1 /new");
    EXPECT_EQ(texts[8], "&9 /f7");
}

TEST(RecentFilesMenu, ChosenEntryGivesItsWholePath)
{
    Talvo::Testing::widgetsApplication();
    TalvoQt::RecentFilesMenu menu;
    menu.setFiles({"/data/my scans/frame 1.tdf", "/other.tdf"});
    QSignalSpy spy(&menu, &TalvoQt::RecentFilesMenu::fileSelected);
    menu.actions().at(0)->trigger();
    ASSERT_EQ(spy.count(), 1);
    // The signal must carry the path itself, space included, without the "&1 " that the entry's
    // text begins with.
    EXPECT_EQ(spy.at(0).at(0).toString(), "/data/my scans/frame 1.tdf");
}

TEST(UiGuards, NestedWaitCursorsShowItOnce)
{
    Talvo::Testing::widgetsApplication();
    // The override cursor belongs to the whole application, so one left set by earlier code would
    // spoil the checks below.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        TalvoQt::WaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        const QCursor* shown = QApplication::overrideCursor();
        {
            TalvoQt::WaitCursor inner;
            // The same pointer shows that the inner guard put no second cursor on top.
            EXPECT_EQ(QApplication::overrideCursor(), shown);
        }
        // The end of the inner guard must not remove the cursor while the outer one lives.
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(UiGuards, SignalBlockerUnblocksEvenWhatWasBlockedBefore)
{
    Talvo::Testing::widgetsApplication();
    QSpinBox a;
    QSpinBox b;
    // Blocked before the guard exists. Unlike QSignalBlocker, which restores the earlier state,
    // this guard is expected to leave b unblocked.
    b.blockSignals(true);
    QSignalSpy spy(&a, qOverload<int>(&QSpinBox::valueChanged));
    {
        TalvoQt::SignalBlocker blocker(QList<QObject*>{&a, &b});
        // Changes the value from 0 to 5, which would emit valueChanged if a were not blocked.
        a.setValue(5);
        EXPECT_TRUE(b.signalsBlocked());
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(a.signalsBlocked());
    EXPECT_FALSE(b.signalsBlocked());
    {
        TalvoQt::SignalBlocker one(&a);
        EXPECT_TRUE(a.signalsBlocked());
    }
    // The value must differ from the 5 set above, since setting an equal value emits nothing.
    a.setValue(6);
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
