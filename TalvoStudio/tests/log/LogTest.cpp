// The log handler between the camera API's logger and the program, and the log window: order
// of delivery, the single handler, severity texts, rows, following the bottom and copying.

#include <TalvoStudio/LogHandler.h>
#include <TalvoStudio/LogWidget.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace TalvoQt {
namespace {

using Talvo::Log::Severity;

// Made on first use and shared by the tests, since a process can have just one QApplication. It
// keeps references to argc and argv, so these are static too, and it is never deleted. The
// metatype must be registered before LogEvent can cross a queued connection.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "TalvoStudioLogTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        qRegisterMetaType<TalvoQt::LogEvent>("TalvoQt::LogEvent");
        return created;
    }();
    return *app;
}

// A camera API application whose configuration and log files live in a folder of their own.
class WithApplication : public ::testing::Test {
protected:
    // The order matters: the QApplication comes before any widget a test makes, and the variables
    // are set before the camera API's application, so that it finds the temporary folder when it
    // starts. Trace lets messages of every severity through until a test raises the level.
    void SetUp() override
    {
        application();
        environment = std::make_unique<Talvo::Testing::ScopedEnvironment>(
            std::initializer_list<Talvo::Testing::ScopedEnvironment::Entry>{
                {"LOCALAPPDATA", folder.path().string()}, {"HOME", folder.path().string()}});
        api = std::make_unique<Talvo::Application>();
        api->getImpl().setLogLevel(Severity::Trace);
    }

    // The reverse of SetUp: the application goes while the variables still name the temporary
    // folder. The folder itself is a member and outlives both.
    void TearDown() override
    {
        api.reset();
        environment.reset();
    }

    // Logs through the global logger, as the camera API does, and not through the handler. Tests
    // use LogHandler::log for the program's own messages. The level is one of Log::Level, not a
    // Severity.
    static void apiLog(const std::string& text, int level = Talvo::Log::Level::Warning)
    {
        Talvo::Log::GlobalLogger::get().addMessage(level, __FILE__, __LINE__, text);
    }

    Talvo::Testing::TemporaryFolder folder;
    std::unique_ptr<Talvo::Testing::ScopedEnvironment> environment;
    std::unique_ptr<Talvo::Application> api;
};

// The spy keeps one argument list per emission; the event is its first argument.
QStringList messagesOf(const QSignalSpy& spy)
{
    QStringList messages;
    for (const QList<QVariant>& arguments : spy)
        messages << arguments.at(0).value<LogEvent>().message();
    return messages;
}

// Each row must have an item in this column, since QTableWidget returns null for a cell that was
// never set.
QStringList column(const QTableWidget& table, int c)
{
    QStringList texts;
    for (int r = 0; r < table.rowCount(); ++r)
        texts << table.item(r, c)->text();
    return texts;
}

TEST(SeverityFromString, ExactNamesOnly)
{
    EXPECT_EQ(severityFromString("Debug"), Severity::Debug);
    EXPECT_EQ(severityFromString("Info"), Severity::Info);
    EXPECT_EQ(severityFromString("Warning"), Severity::Warning);
    EXPECT_EQ(severityFromString("Error"), Severity::Error);
    EXPECT_EQ(severityFromString("Trace"), Severity::Trace);
    // Wrong case or a trailing blank is refused, and the message ends with the text as it was
    // given.
    for (const char* text : {"warning", "Warning ", "", "WARNING"}) {
        SCOPED_TRACE(text);
        Talvo::Testing::expectThrowWithText<Talvo::ArgumentInvalidException>([&] { severityFromString(text); },
            std::string("Invalid log level. Invalid parameter: severity: ") + text);
    }
}

TEST_F(WithApplication, OneHandlerAtATime)
{
    Talvo::Testing::expectThrowWithText<Talvo::RuntimeException>(
        [] { LogHandler::instance(); }, "LogHandler == nullptr");
    {
        LogHandler handler(api.get(), "Studio");
        EXPECT_EQ(&LogHandler::instance(), &handler);
        // The second constructor must throw without touching the registration: the destructor of a
        // half-made object does not run, so nothing would put the first handler back. The check
        // after it confirms that the first is still the instance.
        Talvo::Testing::expectThrowWithText<Talvo::RuntimeException>(
            [&] { LogHandler second(api.get(), "Studio"); }, "LogHandler is singleton. A log handler exists already.");
        EXPECT_EQ(&LogHandler::instance(), &handler);
    }
    Talvo::Testing::expectThrowWithText<Talvo::RuntimeException>(
        [] { LogHandler::instance(); }, "LogHandler == nullptr");
    // A new handler may follow the old one.
    LogHandler again(api.get(), "Studio");
    EXPECT_EQ(&LogHandler::instance(), &again);
}

TEST_F(WithApplication, EventsWaitForAReceiverAndArriveInOrder)
{
    LogHandler handler(api.get(), "Studio");
    handler.log(Severity::Info, "first");
    handler.log(Severity::Error, "second");
    QSignalSpy spy(&handler, &LogHandler::logEvent);
    // Connecting delivers nothing by itself. The two waiting events come with the next call of
    // log, ahead of the new one, so the count goes from 0 to 3.
    EXPECT_EQ(spy.count(), 0);
    handler.log(Severity::Debug, "third \xc2\xb0"); // UTF-8
    EXPECT_EQ(messagesOf(spy), (QStringList{"first", "second", QString("third ") + QChar(0x00B0)}));
    EXPECT_EQ(spy.at(1).at(0).value<LogEvent>().severity(), Severity::Error);
    // With the backlog gone, an event is emitted within the call, without an event loop.
    handler.log(Severity::Info, "fourth");
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(WithApplication, CameraApiLogReachesTheWindowThroughTheGuiThread)
{
    LogWidget window;
    LogHandler handler(api.get(), "Studio");
    apiLog("before the window was connected");
    // The connection is queued because the logger delivers on its own thread, while widgets may be
    // touched only on the GUI thread. Rows therefore appear once events are processed, which
    // qWaitFor does.
    QObject::connect(&handler, &LogHandler::logEvent, &window, &LogWidget::addToLog, Qt::QueuedConnection);
    QTableWidget& table = *window.findChild<QTableWidget*>("tableWidget");
    apiLog("after");
    // The logger's thread delivers in its own time; order across threads is the order of arrival.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 2; }, 10000)) << table.rowCount();
    // Sent only after both earlier rows have arrived. Otherwise this message, logged from the
    // test's thread, could overtake those still with the logger.
    handler.log(Severity::Error, "from the program");
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 3; }, 10000)) << table.rowCount();
    EXPECT_EQ(column(table, 2), (QStringList{"before the window was connected", "after", "from the program"}));
    EXPECT_EQ(column(table, 1), (QStringList{"Warning", "Warning", "Error"}));
    EXPECT_FALSE(table.item(0, 0)->text().isEmpty());
    for (int c = 0; c < 3; ++c)
        EXPECT_FALSE(table.item(0, c)->flags() & Qt::ItemIsEditable) << c;
}

TEST_F(WithApplication, WindowShowsOnlyTheChosenSeverityAndAbove)
{
    LogWidget window;
    LogHandler handler(api.get(), "Studio");
    QObject::connect(&handler, &LogHandler::logEvent, &window, &LogWidget::addToLog, Qt::QueuedConnection);
    // Replaces the Trace level of SetUp. The filter sits in the API's logger; the window shows
    // whatever reaches it.
    api->getImpl().setLogLevel(severityFromString("Warning"));
    apiLog("detail", Talvo::Log::Level::Debug);
    apiLog("note", Talvo::Log::Level::Info);
    apiLog("careful", Talvo::Log::Level::Warning);
    apiLog("failed", Talvo::Log::Level::Error);
    QTableWidget& table = *window.findChild<QTableWidget*>("tableWidget");
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 2; }, 10000)) << table.rowCount();
    // Two rows alone do not prove that the lower severities were dropped, as one could still be on
    // its way. Emptying the logger and then the event queue gives it the chance to appear before
    // the rows are compared.
    Talvo::Log::GlobalLogger::get().flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(column(table, 2), (QStringList{"careful", "failed"}));
    EXPECT_EQ(column(table, 1), (QStringList{"Warning", "Error"}));
}

TEST_F(WithApplication, HandlerGoneLeavesTheApiLoggingSafely)
{
    LogWidget window;
    {
        LogHandler handler(api.get(), "Studio");
        QObject::connect(&handler, &LogHandler::logEvent, &window, &LogWidget::addToLog, Qt::QueuedConnection);
    }
    // The handler is gone but the API still logs, so the handler must have detached itself from
    // the logger when it was destroyed. The window lives on and must stay without rows.
    apiLog("nobody listens");
    Talvo::Log::GlobalLogger::get().flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
}

// Makes the application before any widget of the fixture.
struct ApplicationFirst {
    ApplicationFirst() { application(); }
};

class LogWindow : public ::testing::Test {
protected:
    // The window is kept low so that the 60 rows added by the scrolling test do not fit. The table
    // belongs to the window; the fixture just points to it.
    void SetUp() override
    {
        window.resize(600, 200);
        table = window.findChild<QTableWidget*>("tableWidget");
    }

    // Calls the slot directly, so rows exist on return without a handler or event loop. Numbering
    // starts at 0 in each call: add(3) gives line0 to line2.
    void add(int count, const QString& prefix = "line")
    {
        for (int i = 0; i < count; ++i)
            window.addToLog(LogEvent(Severity::Info, prefix + QString::number(i)));
    }

    // Must stay before the window: members are built in this order and before SetUp runs, and a
    // widget cannot be made without a QApplication.
    ApplicationFirst first;
    LogWidget window;
    QTableWidget* table = nullptr;
};

TEST_F(LogWindow, FormAndColumns)
{
    EXPECT_EQ(window.windowTitle(), "Log");
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Time");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Type");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "Message");
    EXPECT_EQ(table->columnWidth(0), 200);
    EXPECT_EQ(table->columnWidth(1), 100);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(LogWindow, FollowsNewRowsOnlyFromTheBottom)
{
    // The scroll range depends on the layout, which needs a window that is really shown.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = table->verticalScrollBar();
    add(60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));

    bar->setValue(0);
    add(20, "more");
    // Leaves time for a delayed scroll to happen, so that a position still at 0 means the view was
    // left alone.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(table->rowCount(), 80);

    bar->setValue(bar->maximum());
    add(1, "last");
    // Rows count from 0, so after 60 + 20 + 1 rows the last is 80. It must lie at the lowest pixel
    // of the viewport; rowAt gives -1 where there is no row.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowAt(table->viewport()->height() - 1) == 80; }, 5000))
        << table->rowAt(table->viewport()->height() - 1);
}

TEST_F(LogWindow, CopyWritesSelectedCellsUnderTheirHeaders)
{
    add(3);
    table->clearSelection();
    QItemSelectionModel* selection = table->selectionModel();
    // Selects single cells through the model, although a click would select whole rows. That
    // leaves row 1 and the Time column without a selected cell.
    for (auto [r, c] : {std::pair{0, 1}, {0, 2}, {2, 2}})
        selection->select(table->model()->index(r, c), QItemSelectionModel::Select);
    QApplication::clipboard()->clear();
    // The keys reach the table, which has the focus.
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // Columns and rows without a selected cell are left out. In row 2 the Type cell is not
    // selected but its column is in use, so its place stays blank before the tab and line2 remains
    // under Message.
    EXPECT_EQ(QApplication::clipboard()->text(), "Type\tMessage\nInfo\tline0\n\tline2\n");

    table->clearSelection();
    // With nothing selected, copying must leave the clipboard as it was rather than empty it.
    QApplication::clipboard()->setText("kept");
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

} // namespace
} // namespace TalvoQt
