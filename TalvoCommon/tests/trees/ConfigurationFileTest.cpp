// The library configuration from "Config.yml" in the per-user folder.

#include "TreeTestSupport.h"

#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace Talvo;
using namespace Talvo::Testing;
using namespace std::chrono_literals;

namespace {

class ConfigurationFile : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(userFolder); }

    TemporaryFolder folder;
    ScopedEnvironment localAppData{"LOCALAPPDATA", folder.path().string()};
    std::filesystem::path userFolder = folder.path() / "TalvoLabs";
    std::string configFile = (userFolder / "Config.yml").string();
};

TEST_F(ConfigurationFile, DefaultsWithoutAFile)
{
    EXPECT_EQ(loadConfiguration(), Configuration());
    std::filesystem::create_directory(configFile);
    EXPECT_EQ(loadConfiguration(), Configuration());
}

TEST_F(ConfigurationFile, ReadsTheFileOverTheDefaults)
{
    writeFile(configFile,
        "Configuration:\n  Logging:\n    Console:\n      Enabled: yes\n    File:\n"
        "      WriteInterval: 100\n      RotationCount: 0\n    WindowsDebugger:\n");
    Configuration expected;
    expected.set(Configuration::Logging::Console::Enabled::yes)
        .set(Configuration::Logging::File::WriteInterval(100ms))
        .set(Configuration::Logging::File::RotationCount(0));
    EXPECT_EQ(loadConfiguration(), expected);

    writeFile(configFile, Configuration().toString());
    EXPECT_EQ(loadConfiguration(), Configuration());
}

TEST_F(ConfigurationFile, AFileThatDoesNotReadIsAnError)
{
    writeFile(configFile, "Configuration:\n  Logging:\n    File:\n      WriteInterval: 1000\n");
    EXPECT_THROW(loadConfiguration(), YAML::InvalidNode);
    writeFile(configFile, "");
    EXPECT_THROW(loadConfiguration(), YAML::InvalidNode);
    writeFile(configFile, "Configuration: [");
    EXPECT_THROW(loadConfiguration(), YAML::ParserException);
}

} // namespace
