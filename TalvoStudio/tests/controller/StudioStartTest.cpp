// The application object's start: the stored log threshold becomes the camera API's log level,
// and the settings store's warnings reach the log window whatever that level.

#include <TalvoStudio/LogHandler.h>
#include <TalvoStudio/Studio.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace Talvo {
namespace {

// A home of its own: the program's data and settings folders, and its settings store.
class StudioStart : public ::testing::Test {
protected:
    StudioStart() { std::filesystem::create_directories(store.parent_path()); }

    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    Application application;
    const std::filesystem::path store = home.path() / "config" / "Talvo Labs" / "Talvo Studio.conf";
};

TEST_F(StudioStart, StoredLogThresholdSetsTheLogLevel)
{

    struct Case {
        const char* name;
        // The stored text; nothing for no entry.
        std::optional<std::string> threshold;
        Log::Severity expected;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, Log::Severity::Warning, false},
        {"empty", "", Log::Severity::Warning, false},
        {"Debug", "Debug", Log::Severity::Debug, false},
        {"Trace", "Trace", Log::Severity::Trace, false},
        {"no severity", "verbose", Log::Severity::Warning, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application.getImpl().setLogLevel(Log::Severity::Warning);
        {
            std::ofstream file(store);
            if (c.threshold)
                file << "[GUI]\nLogThreshold=" << *c.threshold << "\n";
        }
        int argc = 1;
        char name[] = "TalvoStudioStartTests";
        char* argv[] = {name, nullptr};
        std::optional<Studio> studio;
        try {
            studio.emplace(&application, argc, argv);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(Studio::instance(), &*studio);
        } catch (const ArgumentException& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(std::string(e.what()).rfind("Invalid log level", 0), 0u) << e.what();
        }
        EXPECT_EQ(application.getImpl().getLogLevel(), c.expected);
        studio.reset();
        EXPECT_EQ(Studio::instance(), nullptr);
    }
}

TEST_F(StudioStart, StoredValuesTheStoreRefusesReachTheLogWindowAboveTheThreshold)
{
    std::ofstream(store) << "[GUI]\nLogThreshold=Error\n[Settings]\nIris=500\n";
    // Qt takes the settings folder from the environment once per process.
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((home.path() / "config").string()));

    int argc = 1;
    char name[] = "TalvoStudioStartTests";
    char* argv[] = {name, nullptr};
    std::vector<TalvoQt::LogEvent> events;
    {
        Studio studio(&application, argc, argv);
        ASSERT_EQ(application.getImpl().getLogLevel(), Log::Severity::Error);
        QObject::connect(studio.logHandler(), &TalvoQt::LogHandler::logEvent,
            [&events](const TalvoQt::LogEvent& event) { events.push_back(event); });
        // Events wait in the handler until someone listens; the next one brings them along.
        studio.logHandler()->log(Log::Severity::Info, "listening");
    }
    const auto warning = std::find_if(events.begin(), events.end(),
        [](const TalvoQt::LogEvent& event) { return event.message().endsWith(" - defaulting to 22"); });
    ASSERT_NE(warning, events.end()) << events.size() << " events, none about the stored iris";
    EXPECT_EQ(warning->severity(), Log::Severity::Warning);
    EXPECT_EQ(warning->message().toStdString(), "Settings: 500, is out of range: {0, 72} - defaulting to 22");
}

} // namespace
} // namespace Talvo
