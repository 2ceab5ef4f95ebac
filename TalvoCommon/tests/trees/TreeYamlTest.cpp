// The YAML documents and files of the typed trees: exact texts, round trips, the reading
// rules for partial and malformed documents, and atomic saving.

#include "TreeTestSupport.h"

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/SettingsInternal.h>
#include <TalvoCommon/TreeFile.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Talvo;
using namespace Talvo::Testing;
using namespace std::chrono_literals;

namespace {

// Holds the YAML form of the trees to exact texts, reads partial and broken documents, and checks
// what saving does to the file system. The default documents serve as expected output, as sources
// for sub-container texts through excerpt(), and as templates in which one value is swapped for a
// bad one. A tree read with setFromString(), load() or its file constructor lets yaml-cpp and
// conversion exceptions through, whereas TypedTree::fromFile() reports the same trouble as an
// IOException with a worded cause. Table rows carry functions, so trees are built and checked
// inside the running test.
struct GoldenCase {
    const char* name;
    std::function<std::string()> text;
    std::string expected;
};

// gtest prints a parameter with this operator, so a failing row shows its short name instead of
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GoldenCase& c) { return os << c.name; }

const std::string defaultSettings = "Settings:\n"
                                    "  BlueBalance: 1.081000\n"
                                    "  RedBalance: 1.709000\n"
                                    "  ExposureTime: 8333\n"
                                    "  Iris: 22\n"
                                    "  Brightness: 1.000000\n"
                                    "  Bidirectional: no\n"
                                    "  Filters:\n"
                                    "    Contrast:\n"
                                    "      Threshold: 5.000000\n"
                                    "    Outlier:\n"
                                    "      Enabled: yes\n"
                                    "      Threshold: 5.000000\n"
                                    "    Saturated:\n"
                                    "      Enabled: yes\n"
                                    "    Reflection:\n"
                                    "      Enabled: no";

// An empty text is written as a pair of quotes, since a bare key would read as null, while 90 90
// 90 stays unquoted. Enumerations are written by name and doubles with six decimals.
const std::string defaultSettingsInternal = "SettingsInternal:\n"
                                            "  Measurement:\n"
                                            "    CalibrationFile: \"\"\n"
                                            "    ApplyCalibration: yes\n"
                                            "    AdvancedPattern: Diamond\n"
                                            "    InversePatterns: no\n"
                                            "    InvalidateBottom: 0\n"
                                            "    InvalidateLeft: 0\n"
                                            "    InvalidateRight: 0\n"
                                            "    InvalidateTop: 0\n"
                                            "    MinZ: -0.100000\n"
                                            "    MaxZ: 3000.000000\n"
                                            "  Camera:\n"
                                            "    Driver: ToshibaTeli\n"
                                            "    Group: 0\n"
                                            "    MeasurementFile: \"\"\n"
                                            "    BayerLayout: BGGR\n"
                                            "    ColorMode: Raw\n"
                                            "    BlackLevel: 0.000000\n"
                                            "    Gain: 0.000000\n"
                                            "    Gamma: 1.000000\n"
                                            "    FrameRate: 0.000000\n"
                                            "    PixelClock: 0\n"
                                            "    TriggerType: Hardware\n"
                                            "    TriggerPolarity: FallingEdge\n"
                                            "    SaveImages: no\n"
                                            "    SaveChildMeasurements: no\n"
                                            "  Projector:\n"
                                            "    ToggleRGB: RGB\n"
                                            "    VirtualTemperature: 25.000000\n"
                                            "    EnableTemperatureRegulator: yes\n"
                                            "    MaxLEDCurrents: 90 90 90\n"
                                            "    MaxTemperature: 60.000000\n"
                                            "  Calibration:\n"
                                            "    Method: ProjectorCameraMultiTemp\n"
                                            "  Global:\n"
                                            "    ProductRevision: Rev3\n"
                                            "    Validate: no\n"
                                            "    DebugMessages: no\n"
                                            "  Lens:\n"
                                            "    MaxIris: 72";

const std::string defaultFrameInfo = "FrameInfo:\n"
                                     "  TimeStamp: 1970-01-01 00:00:00\n"
                                     "  SoftwareVersion:\n"
                                     "    TalvoStudio:\n"
                                     "      FileDescription: NA\n"
                                     "      FileVersion: NA\n"
                                     "      ProductVersion: NA\n"
                                     "      Comments: NA\n"
                                     "    TalvoAPI:\n"
                                     "      FileDescription: NA\n"
                                     "      FileVersion: NA\n"
                                     "      ProductVersion: NA\n"
                                     "      Comments: NA\n"
                                     "    TalvoCameraToshibaTeli:\n"
                                     "      FileDescription: NA\n"
                                     "      FileVersion: NA\n"
                                     "      ProductVersion: NA\n"
                                     "      Comments: NA\n"
                                     "    TalvoCameraFile:\n"
                                     "      FileDescription: NA\n"
                                     "      FileVersion: NA\n"
                                     "      ProductVersion: NA\n"
                                     "      Comments: NA";

const std::string defaultCameraState = "CameraState:\n"
                                       "  Connected: no\n"
                                       "  Available: no\n"
                                       "  Live: no\n"
                                       "  Temperature:\n"
                                       "    General: 0.000000\n"
                                       "    Lens: 0.000000\n"
                                       "    LED: 0.000000\n"
                                       "    PCB: 0.000000\n"
                                       "    DMD: 0.000000";

// Durations appear as bare counts, so the unit is fixed by the leaf: HistorySize is in days and
// WriteInterval in milliseconds.
const std::string defaultConfiguration = "Configuration:\n"
                                         "  Logging:\n"
                                         "    Asynchronous: yes\n"
                                         "    FlushOnExit: yes\n"
                                         "    CrashHandler: yes\n"
                                         "    Console:\n"
                                         "      Enabled: no\n"
                                         "    File:\n"
                                         "      Enabled: yes\n"
                                         "      Directory: \"\"\n"
                                         "      MaxFileSizeMB: 10\n"
                                         "      MaxTotalSizeMB: 100\n"
                                         "      HistorySize: 7\n"
                                         "      RotationCount: 2\n"
                                         "      WriteInterval: 0\n"
                                         "    WindowsDebugger:\n"
                                         "      Enabled: no";

// Lines first to last (counted from 1) of a document, moved left by `spaces`: the document
// of a sub-container within its root's.
std::string excerpt(const std::string& document, int first, int last, std::size_t spaces)
{
    std::istringstream lines(document);
    std::string text;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // The counter sits left of the && and so advances for lines before the range as well. A
        // newline goes before a line only when text already holds something, which leaves none at
        // the end. With 11, 13 and 4 on the default settings, the result is Outlier at the margin
        // and its two leaves indented by two. A line in the range that is shorter than spaces
        // would make substr throw.
        if (++number >= first && number <= last)
            text += (text.empty() ? "" : "\n") + line.substr(spaces);
    }
    return text;
}

template <typename Tree> std::function<std::string()> textOf()
{
    return [] { return Tree().toString(); };
}

// Names must be unique and made of letters, digits or underscores, because they become gtest test
// names. Apart from Lens, the rows for sub-containers cut their expected text out of the root's
// document, so a changed default there is edited in the root's text.
std::vector<GoldenCase> goldenCases()
{
    return {
        {"Settings", textOf<Settings>(), defaultSettings},
        {"Filters", textOf<Settings::Filters>(), excerpt(defaultSettings, 8, 17, 2)},
        {"Outlier", textOf<Settings::Filters::Outlier>(), excerpt(defaultSettings, 11, 13, 4)},
        {"SettingsInternal", textOf<SettingsInternal>(), defaultSettingsInternal},
        {"Lens", textOf<SettingsInternal::Lens>(), "Lens:\n  MaxIris: 72"},
        {"FrameInfo", textOf<FrameInfo>(), defaultFrameInfo},
        {"SoftwareVersion", textOf<FrameInfo::SoftwareVersion>(), excerpt(defaultFrameInfo, 3, 23, 2)},
        {"TalvoAPI", textOf<FrameInfo::SoftwareVersion::TalvoAPI>(), excerpt(defaultFrameInfo, 9, 13, 4)},
        {"CameraState", textOf<CameraState>(), defaultCameraState},
        {"Temperature", textOf<CameraState::Temperature>(), excerpt(defaultCameraState, 5, 10, 2)},
        {"Configuration", textOf<Configuration>(), defaultConfiguration},
        {"Logging", textOf<Configuration::Logging>(), excerpt(defaultConfiguration, 2, 17, 2)},
        {"File", textOf<Configuration::Logging::File>(), excerpt(defaultConfiguration, 8, 15, 4)},
        {"Console", textOf<Configuration::Logging::Console>(), excerpt(defaultConfiguration, 6, 7, 4)},
        {"SettingsWithTexts",
            [] {
                Settings settings;
                settings.set(Settings::Brightness(0.1234567)).set(Settings::Bidirectional::yes);
                // This path leads to an internal setting, which must not show up in the text, so
                // the expected document has no trace of it.
                settings.set("Camera/Driver", "NetCDF");
                return settings.toString();
            },
            [] {
                std::string text = defaultSettings;
                // The first 1.000000 is Brightness, as both balances have other digits. Its new
                // value 0.1234567 rounds to 0.123457, again eight characters. The replacement
                // after it covers the 17 characters of the Bidirectional entry.
                text.replace(text.find("1.000000"), 8, "0.123457");
                text.replace(text.find("Bidirectional: no"), 17, "Bidirectional: yes");
                return text;
            }()},
    };
}

class TreeYamlGolden : public testing::TestWithParam<GoldenCase> {};

// Sub-container documents are their lines of the root's document moved left.
TEST_P(TreeYamlGolden, WritesTheExactDocument) { EXPECT_EQ(GetParam().text(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(AllTrees, TreeYamlGolden, testing::ValuesIn(goldenCases()),
    [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// Saves the tree, checks that the file holds exactly toString() and that nothing else was left in
// the folder, then builds a new tree from the file for the caller to compare. The checks are
// EXPECT and not ASSERT because gtest's ASSERT macros return without a value and do not compile in
// a function that returns one.
template <typename Tree> Tree throughFile(const Tree& tree)
{
    TemporaryFolder folder;
    const std::string file = folder.file("tree.yml");
    tree.save(file);
    EXPECT_EQ(readFile(file), tree.toString());
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"tree.yml"});
    return Tree(file);
}

TEST(TreeYaml, EveryTreeComesBackEqualThroughAFile)
{
    Settings settings;
    // Equality after a trip through text needs doubles that six decimals hold exactly, such as
    // -2.25 and 0.5; a value like 0.1234567 would come back changed.
    settings.set(Settings::BlueBalance(-2.25))
        .set(Settings::ExposureTime(20000us))
        .set(Settings::Iris(40))
        .set(Settings::Bidirectional::yes)
        .set(Settings::Filters::Reflection::Enabled::yes)
        .set(Settings::Filters::Contrast::Threshold(0.5));
    EXPECT_EQ(throughFile(settings), settings);

    SettingsInternal internal;
    // The colon, the quotes and the # mean something in YAML, and spaces at the ends of a bare
    // value are dropped, so these two texts come back only if the writer quotes them.
    internal.set("Measurement/CalibrationFile", "/data/calib: \"lab\" #1.yml");
    internal.set("Camera/MeasurementFile", "  leading and trailing  ");
    // InvalidateTop gets 2^64-1, which neither a signed 64-bit integer nor a double can hold. The
    // texts null and ~ would be read as no value if written bare, and the leaves would then keep
    // their defaults.
    internal.set(SettingsInternal::Camera::Driver::netCDF)
        .set(SettingsInternal::Camera::ColorMode::gray)
        .set(SettingsInternal::Measurement::InvalidateTop(18446744073709551615u))
        .set(SettingsInternal::Projector::ToggleRGB("null"))
        .set(SettingsInternal::Projector::MaxLEDCurrents("~"))
        .set(SettingsInternal::Global::ProductRevision::rev0);
    EXPECT_EQ(throughFile(internal), internal);

    CameraState state;
    state.set(CameraState::Connected::yes).set(CameraState::Live::yes).set(CameraState::Temperature::LED(45.25));
    EXPECT_EQ(throughFile(state), state);

    FrameInfo info;
    info.set("TimeStamp", "3000-12-31 23:59:59");
    info.set(FrameInfo::SoftwareVersion::TalvoAPI::FileVersion("1.0.1+3607.8a7510c4"));
    info.set(FrameInfo::SoftwareVersion::TalvoStudio::Comments("line one\nline two"));
    // The default here is NA, so an empty text has to be written as a value of its own; taken for
    // a missing one, it would come back as NA.
    info.set(FrameInfo::SoftwareVersion::TalvoCameraFile::ProductVersion(""));
    EXPECT_EQ(throughFile(info), info);

    Configuration configuration;
    // WriteInterval may be negative. HistorySize takes 2^63-1 days, the largest signed 64-bit
    // count, so a conversion to a finer unit on the way would overflow.
    configuration.set(Configuration::Logging::File::Directory("/var/log/talvo"))
        .set(Configuration::Logging::File::WriteInterval(-250ms))
        .set(Configuration::Logging::File::HistorySize(TypedTree::Days(9223372036854775807u)))
        .set(Configuration::Logging::Console::Enabled::yes);
    EXPECT_EQ(throughFile(configuration), configuration);
    EXPECT_EQ(throughFile(configuration.logging().file()), configuration.logging().file());
}

// The internal settings are neither written nor read with the public ones.
TEST(TreeYaml, SettingsFilesLeaveTheInternalSettingsOut)
{
    Settings settings;
    settings.set(Settings::Iris(10));
    settings.set("Camera/Gain", "3");
    const Settings reread = throughFile(settings);
    EXPECT_EQ(reread.iris(), Settings::Iris(10));
    EXPECT_EQ(reread.getSettingsInternal(), SettingsInternal());
    EXPECT_EQ(settings.toString().find("SettingsInternal"), std::string::npos);

    Settings target = settings;
    // Reading a full public document over settings with Gain 3 sets Iris back to 22 but must not
    // reset the internal part as a side effect.
    target.setFromString(Settings().toString());
    EXPECT_EQ(target.iris(), Settings::Iris(22));
    EXPECT_EQ(target.getSettingsInternal().camera().gain().value(), 3.0);
}

// Six decimals on the way out; the full value on the way in.
TEST(TreeYaml, DoublesKeepSixDecimals)
{
    Settings settings;
    // The groups with no content keep their values. The number is parsed in full and rounded only
    // when it is printed, so the value test and the text test below see different digits.
    settings.setFromString("Settings:\n  Brightness: 0.1234567\n  Filters:\n    Contrast:\n    Outlier:\n"
                           "    Saturated:\n    Reflection:");
    EXPECT_EQ(settings.brightness().value(), 0.1234567);
    EXPECT_NE(settings.toString().find("Brightness: 0.123457\n"), std::string::npos);

    SettingsInternal internal;
    // -0.1 prints as -0.100000 and parses to the very same double. 25.0000004 prints as 25.000000,
    // so this one leaf makes the reread tree unequal to the first.
    internal.set(SettingsInternal::Measurement::MinZ(-0.1))
        .set(SettingsInternal::Projector::VirtualTemperature(25.0000004));
    SettingsInternal reread;
    reread.setFromString(internal.toString());
    EXPECT_EQ(reread.measurement().minZ().value(), -0.1);
    EXPECT_EQ(reread.projector().virtualTemperature().value(), 25.0);
    EXPECT_NE(reread, internal);

    CameraState state;
    state.set(CameraState::Temperature::PCB(0.0000004));
    CameraState rereadState;
    rereadState.setFromString(state.toString());
    EXPECT_EQ(rereadState.temperature().pcb().value(), 0.0);
}

const std::string emptySettingsFilters = "\n  Filters:\n    Contrast:\n    Outlier:\n    Saturated:\n    Reflection:";

TEST(TreeYaml, ReadsOnlyTheLeavesThatTheDocumentNames)
{
    Settings settings;
    settings.set(Settings::Iris(5));
    // Iris and the outlier threshold are null here, one blank and one ~, and both keep what the
    // tree held. Unknown is skipped without an error.
    settings.setFromString("Settings:\n  Iris:\n  ExposureTime: 100\n  Unknown: 7\n  Filters:\n    Contrast:\n"
                           "    Outlier:\n      Enabled: true\n      Threshold: ~\n    Saturated:\n      Enabled: Yes\n"
                           "    Reflection:\n      enabled: yes");
    EXPECT_EQ(settings.iris(), Settings::Iris(5));
    EXPECT_EQ(settings.exposureTime(), Settings::ExposureTime(100us)); // stored as read, outside the range
    // Neither true nor Yes counts as yes: both turn a default of yes into no, without an
    // exception.
    EXPECT_FALSE(settings.filters().outlier().isEnabled());
    EXPECT_EQ(settings.filters().outlier().threshold(), Settings::Filters::Outlier::Threshold(5.0));
    EXPECT_FALSE(settings.filters().saturated().isEnabled());
    EXPECT_FALSE(settings.filters().reflection().isEnabled()); // keys match with their case

    Configuration configuration;
    configuration.setFromString("Configuration:\n  Logging:\n    Console:\n    File:\n      Directory:\n"
                                "      WriteInterval: 1000\n    WindowsDebugger:");
    Configuration expected;
    expected.set(Configuration::Logging::File::WriteInterval(1000ms));
    EXPECT_EQ(configuration, expected);
    configuration.setFromString("Configuration:\n  Logging:\n    Console:\n    File:\n      Directory: \"\"\n"
                                "    WindowsDebugger:");
    EXPECT_EQ(configuration.logging().file().directory().value(), "");

    FrameInfo info;
    info.set("TimeStamp", "2020-02-29 23:59:59");
    const FrameInfo stamped = info;
    // A null time stamp is skipped, not parsed; as a text it would be refused as a bad date.
    info.setFromString("FrameInfo:\n  TimeStamp: null\n  SoftwareVersion:\n    TalvoStudio:\n    TalvoAPI:\n"
                       "    TalvoCameraToshibaTeli:\n    TalvoCameraFile:");
    EXPECT_EQ(info, stamped);

    CameraState state;
    state.set(CameraState::Temperature::PCB(30.0));
    state.setFromString("CameraState:\n  Temperature:\n    General: 41\n    Lens: 42\n    LED: 43\n    DMD: 45");
    EXPECT_EQ(state.temperature().pcb().value(), 30.0);
    EXPECT_EQ(state.temperature().dmd().value(), 45.0);

    SettingsInternal internal;
    internal.set(SettingsInternal::Lens::MaxIris(60));
    // A group written as ~ counts as empty, like the bare ones before it, so MaxIris keeps 60.
    internal.setFromString(
        "SettingsInternal:\n  Measurement:\n  Camera:\n  Projector:\n  Calibration:\n  Global:\n  Lens: ~");
    EXPECT_EQ(internal.lens().maxIris().value(), 60u);
}

// A document holds what it changes: groups that it leaves out or leaves empty keep their values
// as leaves do, at every depth and in every tree. A root that holds nothing is still refused.
TEST(TreeYaml, GroupsThatTheDocumentLeavesOutKeepTheirValues)
{
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"settings of one value",
            [] {
                Settings settings;
                settings.set(Settings::Iris(30)).set(Settings::Filters::Outlier::Threshold(2.5));
                // The copy is taken before the read and then given only the leaf that the document
                // names. Iris 30 and threshold 2.5 differ from the defaults 22 and 5, so a read
                // that reset unnamed leaves would break the equality.
                Settings expected = settings;
                settings.setFromString("Settings:\n  ExposureTime: 20000\n");
                EXPECT_EQ(settings, expected.set(Settings::ExposureTime(20000us)));
            }},
        {"settings of one filter",
            [] {
                Settings settings;
                settings.set(Settings::Iris(30)).set(Settings::Filters::Reflection::Enabled::yes);
                Settings expected = settings;
                settings.setFromString("Settings:\n  Filters:\n    Outlier:\n      Threshold: 2\n    Saturated:\n");
                EXPECT_EQ(settings, expected.set(Settings::Filters::Outlier::Threshold(2.0)));
            }},
        {"settings whose filters are empty",
            [] {
                Settings settings;
                settings.set(Settings::Filters::Contrast::Threshold(1.5));
                const Settings expected = settings;
                settings.setFromString("Settings:\n  Filters:\n  Iris: ~\n");
                EXPECT_EQ(settings, expected);
            }},
        {"a configuration of the log file alone",
            [] {
                Configuration configuration;
                // Console and WindowsDebugger stand beside File and are absent, as are the plain
                // leaves of Logging, so the result has to equal the defaults plus one directory.
                configuration.setFromString("Configuration:\n  Logging:\n    File:\n      Directory: /var/log/talvo\n");
                EXPECT_EQ(
                    configuration, Configuration().set(Configuration::Logging::File::Directory("/var/log/talvo")));
            }},
        {"internal settings of one group",
            [] {
                SettingsInternal internal;
                internal.set(SettingsInternal::Lens::MaxIris(60));
                SettingsInternal expected = internal;
                // MaxIris lies in a group that the document does not mention; its 60 survives
                // instead of going back to 72.
                internal.setFromString("SettingsInternal:\n  Measurement:\n    MinZ: 5\n");
                EXPECT_EQ(internal, expected.set(SettingsInternal::Measurement::MinZ(5.0)));
            }},
        {"a camera state without temperatures",
            [] {
                CameraState state;
                state.set(CameraState::Temperature::PCB(30.0));
                CameraState expected = state;
                state.setFromString("CameraState:\n  Connected: yes");
                EXPECT_EQ(state, expected.set(CameraState::Connected::yes));
            }},
        {"frame information without one program's versions",
            [] {
                FrameInfo info;
                info.set(FrameInfo::SoftwareVersion::TalvoCameraFile::Comments("kept"));
                FrameInfo expected = info;
                info.setFromString("FrameInfo:\n  SoftwareVersion:\n    TalvoAPI:\n      Comments: b\n");
                EXPECT_EQ(info, expected.set(FrameInfo::SoftwareVersion::TalvoAPI::Comments("b")));
            }},
        {"roots that hold nothing",
            [] {
                // An empty root is refused although an empty group below it is accepted. The third
                // document is valid YAML and has a root with an entry, but not the root that
                // Settings looks up.
                EXPECT_THROW(CameraState().setFromString("CameraState:"), YAML::InvalidNode);
                EXPECT_THROW(Configuration().setFromString("Configuration:"), YAML::InvalidNode);
                EXPECT_THROW(Settings().setFromString("Configuration:\n  Logging:\n"), YAML::InvalidNode);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(c.check());
    }
}

// Malformed, foreign or hostile documents are refused with yaml-cpp's exceptions or the
// leaf's conversion error, never crash, and leave nothing worse than a partial read. Read from a
// file a user named, the refusal says in words what is wrong: which entry, what it holds, what
// it is to hold.
struct BadDocument {
    const char* name;
    std::string text;
    // Takes the action and expects it to throw. The exception type is fixed inside the function,
    // so rows with different types fit in one table.
    std::function<void(const std::function<void()>&)> expectThrown;
    // After "Cannot load settings from <file>: ".
    std::string cause;
};

std::ostream& operator<<(std::ostream& os, const BadDocument& c) { return os << c.name; }

template <typename Exception> std::function<void(const std::function<void()>&)> throws()
{
    // EXPECT_THROW also accepts classes derived from Exception, so a row with YAML::Exception
    // stands for whichever yaml-cpp error the reading raises.
    return [](const std::function<void()>& action) { EXPECT_THROW(action(), Exception); };
}

// The default settings with one line's value replaced.
std::string settingsWith(const std::string& line, const std::string& replacement)
{
    std::string text = defaultSettings;
    // Replaces the first match only, so line must contain enough context to hit the right entry.
    // If it is not found, find gives npos and replace throws std::out_of_range.
    text.replace(text.find(line), line.size(), replacement);
    return text;
}

const std::string notSettings
    = "it is not a file of settings of this program: such a file holds its entries below an entry \"Settings\", and ";

// The exception type depends on what stands where a group should be. yaml-cpp throws BadSubscript
// when a key is looked up in a scalar, but gives an invalid node for a key in a list, so Filters:
// 5 and Filters: [on] differ in type. A word in a number leaf gives std::invalid_argument, too
// many digits give std::out_of_range, and a list or group in a leaf gives a TypedBadConversion.
std::vector<BadDocument> badDocuments()
{
    // The binary text passes its length of 14, as construction from a plain literal would stop at
    // the zero byte. The 100000 open brackets must end in an exception rather than exhaust the
    // stack. LongWord shows the limit for quoted values: 100 letters are cut to 57 plus three
    // dots, 60 characters in all. WordDeepDown needs both lines of Outlier as its search text,
    // because the threshold alone would hit Contrast first.
    return {
        {"Empty", "", throws<YAML::InvalidNode>(), "the file is empty"},
        {"OnlyComments", "# nothing here\n", throws<YAML::InvalidNode>(), notSettings + "this one has none"},
        {"NotYaml", "Settings: [1, 2", throws<YAML::ParserException>(),
            "the text is not valid YAML: line 1, column 1: end of sequence flow not found"},
        {"UnknownAlias", "Settings: *nowhere", throws<YAML::ParserException>(),
            "the text is not valid YAML: line 1, column 11: the referenced anchor is not defined"},
        {"TabIndentation", "Settings:\n\tIris: 3", throws<YAML::ParserException>(),
            "the text is not valid YAML: line 2, column 6: illegal map value"},
        {"Binary", std::string("\xff\xfe\x00\x01Settings:\x80", 14), throws<YAML::Exception>(),
            notSettings + "this one has none"},
        {"DeeplyNested", std::string(100000, '['), throws<YAML::ParserException>(),
            "the text is not valid YAML: line 1, column 1: bad file"},
        {"SingleScalar", "5", throws<YAML::BadSubscript>(), notSettings + "this one has none"},
        {"ScalarRoot", "Settings: 5", throws<YAML::BadSubscript>(), notSettings + "in this one \"Settings\" is \"5\""},
        {"ListRoot", "Settings: [1, 2]", throws<YAML::InvalidNode>(),
            notSettings + "in this one \"Settings\" is a list"},
        {"EmptyRoot", "Settings:\n", throws<YAML::InvalidNode>(), notSettings + "in this one \"Settings\" is empty"},
        {"ScalarFilters", "Settings:\n  Filters: 5", throws<YAML::BadSubscript>(),
            "the entry \"Settings/Filters\" is \"5\", not a group of entries"},
        {"ListFilters", "Settings:\n  Filters: [on]", throws<YAML::InvalidNode>(),
            "the entry \"Settings/Filters\" is a list, not a group of entries"},
        {"ListOfLeaves", "Settings:\n  Filters:\n    Contrast: [1, 2]", throws<YAML::InvalidNode>(),
            "the entry \"Settings/Filters/Contrast\" is a list, not a group of entries"},
        {"ScalarOfLeaves", "Settings:\n  Filters:\n    Outlier: off", throws<YAML::BadSubscript>(),
            "the entry \"Settings/Filters/Outlier\" is \"off\", not a group of entries"},
        {"SequenceDocument", "- Settings", throws<YAML::InvalidNode>(), notSettings + "this one has none"},
        {"MapLeaf", "Settings:\n  Iris:\n    a: 1", throws<YAML::TypedBadConversion<std::string>>(),
            "the entry \"Settings/Iris\" is a group of entries, not a whole number (0 or more)"},
        {"SequenceLeaf", "Settings:\n  Brightness: [1, 2]", throws<YAML::TypedBadConversion<std::string>>(),
            "the entry \"Settings/Brightness\" is a list, not a number"},
        {"WordForDouble", "Settings:\n  Brightness: bright", throws<std::invalid_argument>(),
            "the entry \"Settings/Brightness\" is \"bright\", not a number"},
        {"WordForDuration", "Settings:\n  ExposureTime: x", throws<std::invalid_argument>(),
            "the entry \"Settings/ExposureTime\" is \"x\", not a whole number of microseconds"},
        {"WordForCount", "Settings:\n  Iris: wide", throws<std::invalid_argument>(),
            "the entry \"Settings/Iris\" is \"wide\", not a whole number (0 or more)"},
        {"CountBeyondItsRange", "Settings:\n  Iris: 123456789012345678901234567890", throws<std::out_of_range>(),
            "the entry \"Settings/Iris\" is \"123456789012345678901234567890\", beyond the range of a whole number (0 "
            "or more)"},
        {"WordDeepDown", settingsWith("Enabled: yes\n      Threshold: 5.000000", "Enabled: yes\n      Threshold: far"),
            throws<std::invalid_argument>(),
            "the entry \"Settings/Filters/Outlier/Threshold\" is \"far\", not a number"},
        {"LongWord", "Settings:\n  Brightness: " + std::string(100, 'x'), throws<std::invalid_argument>(),
            "the entry \"Settings/Brightness\" is \"" + std::string(57, 'x') + "...\", not a number"},
        {"ForeignConfiguration", defaultConfiguration, throws<YAML::InvalidNode>(), notSettings + "this one has none"},
        {"FiltersDocument", excerpt(defaultSettings, 8, 17, 2), throws<YAML::InvalidNode>(),
            notSettings + "this one has none"},
        {"SettingsDescription", "SettingsSettingsInternal:\n  name: x\n  children: []", throws<YAML::InvalidNode>(),
            notSettings + "this one has none"},
    };
}

class TreeYamlBadDocument : public testing::TestWithParam<BadDocument> {};

TEST_P(TreeYamlBadDocument, IsRefused)
{
    Settings settings;
    // The same row goes through a string and through a file, and both ways must give the expected
    // type of exception, since the file constructor does not translate it.
    GetParam().expectThrown([&] { settings.setFromString(GetParam().text); });

    TemporaryFolder folder;
    writeFile(folder.file("bad.yml"), GetParam().text);
    GetParam().expectThrown([&] { Settings fromFile(folder.file("bad.yml")); });
}

TEST_P(TreeYamlBadDocument, IsSaidInWordsWhenAUserNamedTheFile)
{
    TemporaryFolder folder;
    const std::string file = folder.file("bad.yml");
    writeFile(file, GetParam().text);
    try {
        // The second argument is the noun in the message, which then reads "Cannot load settings
        // from" and the file. An exception of a type other than IOException would pass the handler
        // below and fail the test.
        TypedTree::fromFile<Settings>(file, "settings");
        ADD_FAILURE() << "loaded";
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot load settings from " + file + ": " + GetParam().cause);
        // The cause is said once: no refusal of the reading below it repeats it.
        EXPECT_EQ(Talvo::toString(e), e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, TreeYamlBadDocument, testing::ValuesIn(badDocuments()),
    [](const testing::TestParamInfo<BadDocument>& info) { return info.param.name; });

// The other kinds of leaf, in the trees that have them, say what they are to hold.
TEST(TreeFile, EveryKindOfValueSaysWhatItIsToHold)
{
    const auto replaced = [](std::string text, const std::string& line, const std::string& replacement) {
        text.replace(text.find(line), line.size(), replacement);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const std::string& file)> load;
        std::string cause;
    };
    // Each row spoils one leaf of an otherwise complete default document, so that leaf is the one
    // reported. The cause names the unit or lists the accepted words: the four names for Driver,
    // days for HistorySize, milliseconds for WriteInterval.
    const std::vector<Case> cases = {
        {"a value of an enumeration", replaced(defaultSettingsInternal, "Driver: ToshibaTeli", "Driver: Webcam"),
            [](const std::string& file) { TypedTree::fromFile<SettingsInternal>(file, "internal settings"); },
            "the entry \"SettingsInternal/Camera/Driver\" is \"Webcam\", not one of ToshibaTeli, IDS, PtGrey, NetCDF"},
        {"a time", replaced(defaultFrameInfo, "1970-01-01 00:00:00", "yesterday"),
            [](const std::string& file) { TypedTree::fromFile<FrameInfo>(file, "frame information"); },
            "the entry \"FrameInfo/TimeStamp\" is \"yesterday\", not a date and time from 1970-01-01 00:00:00 to "
            "3000-12-31 23:59:59 (UTC)"},
        {"days", replaced(defaultConfiguration, "HistorySize: 7", "HistorySize: a week"),
            [](const std::string& file) { TypedTree::fromFile<Configuration>(file, "the configuration"); },
            "the entry \"Configuration/Logging/File/HistorySize\" is \"a week\", not a whole number of days"},
        {"milliseconds", replaced(defaultConfiguration, "WriteInterval: 0", "WriteInterval: soon"),
            [](const std::string& file) { TypedTree::fromFile<Configuration>(file, "the configuration"); },
            "the entry \"Configuration/Logging/File/WriteInterval\" is \"soon\", not a whole number of milliseconds"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.file("tree.yml");
        writeFile(file, c.text);
        try {
            c.load(file);
            ADD_FAILURE() << "loaded";
        } catch (const IOException& e) {
            const std::string text = e.what();
            // The cause begins right after the first colon and blank, hence the + 2, so the path
            // of the file must not contain that pair.
            EXPECT_EQ(text.substr(text.find(": ") + 2), c.cause);
        }
    }
}

// What cannot be read says so before what it holds; a pipe is refused, not waited on for a writer.
TEST(TreeFile, WhatKeepsTheFileFromBeingReadIsSaid)
{
    TemporaryFolder folder;
    const std::string pipe = folder.file("pipe.yml");
    // A FIFO with no writer blocks a plain open for reading, which is how a reader that does not
    // look at the file type first would show itself.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the read wait for a writer, one comes after a while and ends it with no text.
    std::mutex mutex;
    std::condition_variable condition;
    bool read = false;
    // If fromFile() returns in time, read becomes true and the thread ends without touching the
    // pipe. Otherwise opening and closing the write end after five seconds gives the reader an end
    // of file, so the test can fail instead of hanging.
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting as well, so a notification sent before this
        // thread gets here is not lost.
        if (!condition.wait_for(lock, std::chrono::seconds(5), [&] { return read; })) {
            // Without O_NONBLOCK this open would itself wait for a reader. With it, the call fails
            // when nobody has the pipe open for reading, hence the test of fd.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    try {
        TypedTree::fromFile<Settings>(pipe, "settings");
        ADD_FAILURE() << "loaded";
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot load settings from " + pipe + ": it is not a regular file");
    }
    {
        const std::lock_guard lock(mutex);
        read = true;
    }
    condition.notify_one();
    // The thread uses the mutex, the condition and the flag by reference, so it has to end before
    // they go out of scope.
    writer.join();

    const std::string empty = folder.file("empty.yml");
    writeFile(empty, "");
    const std::string full = folder.file("full.yml");
    writeFile(full, defaultSettings);
    // With no error number the contents decide, and an empty file is a problem; with one, the
    // error is reported even though the file is empty too.
    EXPECT_EQ(Filesystem::fileProblem(empty), "the file is empty");
    EXPECT_EQ(Filesystem::fileProblem(empty, EACCES), "permission denied");
    EXPECT_EQ(Filesystem::fileProblem(empty, EIO), "input/output error");
    EXPECT_EQ(Filesystem::fileProblem(full, EACCES), "permission denied");
    EXPECT_EQ(Filesystem::fileProblem(full), "");
    EXPECT_EQ(Filesystem::fileProblem(folder.file("missing.yml"), ENOENT), "the file does not exist");
    EXPECT_EQ(Filesystem::fileProblem(folder.path().string(), EISDIR), "it is a folder, not a file");
}

TEST(TreeYaml, TextsThatLookLikeOtherValuesComeBackAsTexts)
{
    SettingsInternal internal;
    // Written bare, several of these would be read as null, a list item, a group, a comment or a
    // broken quotation. The leaf would then keep its old value or the reading would fail, so the
    // writer has to quote them.
    for (const std::string text :
        {"", "90 90 90", "yes", "null", "~", "- item", "a: b", "#", "'", "\"", "\t", "1e999"}) {
        internal.set(SettingsInternal::Projector::MaxLEDCurrents(text));
        SettingsInternal reread;
        reread.setFromString(internal.toString());
        EXPECT_EQ(reread.projector().maxLEDCurrents().value(), text);
    }
    // Quoting everything would pass the loop too; this line pins that an ordinary text stays
    // unquoted.
    EXPECT_NE(SettingsInternal().toString().find("MaxLEDCurrents: 90 90 90\n"), std::string::npos);
}

TEST(TreeYaml, LoadOfAFileThatIsNotThereFailsAndChangesNothing)
{
    TemporaryFolder folder;
    Settings settings;
    settings.set(Settings::Iris(3));
    const Settings before = settings;
    // load() reports a missing file like a document without a root, as YAML::InvalidNode and not
    // as IOException, and a folder is treated the same way.
    EXPECT_THROW(settings.load(folder.file("missing.yml")), YAML::InvalidNode);
    EXPECT_THROW(settings.load(folder.path().string()), YAML::InvalidNode);
    EXPECT_EQ(settings, before);
    EXPECT_THROW(FrameInfo(folder.file("missing.yml")), YAML::InvalidNode);

    Settings().save(folder.file("settings.yml"));
    // The file has a Filters group, but below Settings; a sub-container looks for its own name as
    // the root.
    EXPECT_THROW(Settings::Filters(folder.file("settings.yml")), YAML::InvalidNode);
}

class TreeYamlSave : public testing::Test {
protected:
    // Declared before file, whose initializer calls folder.file(); members are initialized in the
    // order of their declaration.
    TemporaryFolder folder;
    const std::string file = folder.file("settings.yml");
};

TEST_F(TreeYamlSave, ReplacesTheFileAndKeepsItsPermissions)
{
    writeFile(file,
        "old text that is longer than the new document ......................................."
        "..........................................................................................."
        "...........................................................................................");
    ::chmod(file.c_str(), 0640);
    // The mode 0640 differs from the 0644 that a new file gets under a umask of 022, so losing the
    // old permissions in the replacement would show.
    Settings().save(file);
    EXPECT_EQ(readFile(file), defaultSettings);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings.yml"});
}

TEST_F(TreeYamlSave, CreatesNewFilesWithTheUsualMode)
{
    // The umask belongs to the whole process, so it is put back right after the save, before an
    // ASSERT can leave the test. With 022 a request for 0666 yields 0644.
    const mode_t previous = ::umask(022);
    Settings().save(file);
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(TreeYamlSave, WritesThroughASymbolicLink)
{
    const std::string link = folder.file("link.yml");
    writeFile(file, "old");
    std::filesystem::create_symlink(file, link);
    // Renaming a new file onto the link would replace the link and leave the old text in its
    // target; the target itself has to change.
    Settings().save(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(file), defaultSettings);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"link.yml", "settings.yml"}));
}

// A save that cannot be done says so and leaves no trace.
TEST_F(TreeYamlSave, ThrowsWhenItCannotWrite)
{
    const std::string missing = folder.file("no/such/folder/settings.yml");
    try {
        Settings().save(missing);
        ADD_FAILURE() << "no exception";
    } catch (const IOException& e) {
        // rfind() with position 0 matches only at the start, so this is a prefix test; the reason
        // that follows the prefix is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not write file: " + Filesystem::quoted(missing) + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no"));

    // A folder now holds the target's name. The file inside makes it non-empty and shows that the
    // failed save neither replaced nor emptied it.
    std::filesystem::create_directory(file);
    std::filesystem::path inside = std::filesystem::path(file) / "keep";
    writeFile(inside.string(), "kept");
    EXPECT_THROW(Settings().save(file), IOException);
    EXPECT_EQ(readFile(inside.string()), "kept");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings.yml"});
}

// A pipe (or a device) stays what it is and receives the text.
TEST_F(TreeYamlSave, WritesIntoAPipeInPlace)
{
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The read end must exist before save() opens the pipe to write, or a blocking open there
    // would wait for it. O_NONBLOCK lets this open return although there is no writer yet.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Nobody reads until save() returns, so the whole document has to fit into the pipe's buffer.
    Configuration().save(pipe);
    std::string received(4096, '\0');
    // One read is enough because the text is already complete in the pipe and shorter than the
    // 4096 bytes offered.
    const ssize_t size = ::read(reader, received.data(), received.size());
    ::close(reader);
    ASSERT_GT(size, 0);
    received.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(received, defaultConfiguration);
    // Saving by rename would have put a regular file in the pipe's place.
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pipe"});
}

// The text is made before the file is touched.
TEST_F(TreeYamlSave, LeavesTheFileWhenTheTextCannotBeMade)
{
    const std::string infoFile = folder.file("info.yml");
    FrameInfo().save(infoFile);
    FrameInfo unprintable;
    // These ticks are one full second before 1970, a time that has no text form, so toString()
    // throws for this tree.
    unprintable.set(FrameInfo::TimeStamp(TypedTree::TimePoint(TypedTree::Ticks(-10'000'000))));
    EXPECT_THROW(unprintable.save(infoFile), RuntimeException);
    // The old document is still complete, which it would not be had the file been truncated for
    // writing first.
    EXPECT_EQ(readFile(infoFile), defaultFrameInfo);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"info.yml"});
}

} // namespace
