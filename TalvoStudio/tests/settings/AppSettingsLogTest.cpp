// The store's warnings reach the program's log window as the program connects them: through
// the log handler, on the GUI thread, in order.

#include "StudioTestSupport.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/LogHandler.h>

#include <TalvoAPI/Application.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace TalvoQt {
namespace {

// Installs a warning handler that forwards to the handler member and collects the events it emits,
// so a test can compare them after one load.
class AppSettingsLogTest : public Testing::StoreTest {
protected:
    AppSettingsLogTest()
        : environment({{"LOCALAPPDATA", folder.file("local")}, {"HOME", folder.path().string()}}),
          handler(&api, "Talvo Studio")
    {
        // No receiver object is given, so the lambda runs directly in the emitting call and events
        // is filled without an event loop.
        QObject::connect(&handler, &LogHandler::logEvent, [this](const LogEvent& event) { events.push_back(event); });
        setSettingsWarningHandler(
            [](const std::string& message) { LogHandler::instance().log(Talvo::Log::Severity::Warning, message); });
    }
    // Runs before the members are destroyed, so no later warning is forwarded to a LogHandler that
    // is gone.
    ~AppSettingsLogTest() override { setSettingsWarningHandler({}); }

    Talvo::Testing::ScopedEnvironment environment;
    // Declared before handler, which takes its address on construction.
    Talvo::Application api;
    LogHandler handler;
    std::vector<LogEvent> events;
};

TEST_F(AppSettingsLogTest, RejectedStoredValuesArriveAsWarningsInStoreOrder)
{
    // Each of the three values fails differently: abc is no number, 500 lies outside 0 to 72, and
    // Foo names no driver.
    writeStoreFile("[Settings]\nBrightness=abc\nIris=500\n[Internal]\nCamera\\Driver=Foo\n");
    AppSettings store(qApp);
    Talvo::Settings loaded;
    store.loadSettings(loaded);

    ASSERT_EQ(events.size(), 3u);
    for (const LogEvent& event : events)
        EXPECT_EQ(event.severity(), Talvo::Log::Severity::Warning);
    EXPECT_EQ(events[0].message(), "invalid stod argument - defaulting to 1.000000");
    EXPECT_EQ(events[1].message(), "Settings: 500, is out of range: {0, 72} - defaulting to 22");
    EXPECT_EQ(events[2].message(), "Invalid value: Driver{ Foo } - defaulting to ToshibaTeli");
    // Every refused value fell back to its default, so the result equals untouched settings.
    EXPECT_EQ(loaded, Talvo::Settings());
}

} // namespace
} // namespace TalvoQt
