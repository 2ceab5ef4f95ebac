// Every refusal of the typed trees, by exception class and exact text: range and value-list
// checks of set by object, text conversions, paths that name no leaf, and the whole-tree
// validation of each root.

#include "TreeTestSupport.h"

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Settings.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Talvo;
using namespace Talvo::Testing;
using namespace std::chrono_literals;

namespace {

// Checks what the typed trees refuse and, as the counterpart, what they accept. Two tables drive
// most of it: refusalCases pairs an action with the exception it must throw, pathCases pairs one
// with the text it must return, and each row runs as a test of its own. Setting a leaf by object
// checks its range or value list, whereas setting by path, from YAML text or by whole container
// lets numbers outside their range in. Calling validate on the root is the later step that finds
// them. The remaining tests look at the state of a tree after such calls.
const double infinity = std::numeric_limits<double>::infinity();
// The range text of doubles without declared bounds. The bounds are the largest finite values, so
// infinity fails against this range.
const std::string fullDoubleRange = "{-" + maxDoubleText + ", " + maxDoubleText + "}";

Refusal outOfRange(const std::string& message) { return refusal<std::out_of_range>(message); }

// Builds the same exception the tree is expected to throw and takes its what(), so the layout of
// the message is not repeated here. The parameter name "fullPath" is part of the comparison.
Refusal invalidPath(const std::string& path)
{
    return refusal<ArgumentInvalidException>(ArgumentInvalidException("Invalid path", "fullPath", path).what());
}

// Works like invalidPath, but for the time stamp parser: the message tells a parse failure from a
// failed conversion, and the parameter name is "str".
Refusal invalidTimeStamp(const std::string& message, const std::string& text)
{
    return refusal<ArgumentInvalidException>(ArgumentInvalidException(message, "str", text).what());
}

// The cast skips the list of named values, which is the way to get a leaf holding a number such as
// 7 or -1 that no text could produce.
SettingsInternal::Camera::Driver driverNumber(int number)
{
    return SettingsInternal::Camera::Driver(static_cast<SettingsInternal::Camera::Driver::ValueType>(number));
}

// The action is stored rather than run, because it must throw inside the test body where
// expectRefusal can catch it. The name becomes part of the test name, so it has to be unique and
// made of letters, digits and underscores.
struct RefusalCase {
    const char* name;
    std::function<void()> action;
    Refusal expected;
};

// GoogleTest prints a parameter with this operator; without it the output would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

// Each action builds its own tree, so rows share no state and can run in any order or alone. A new
// row needs only a unique name, an action that throws and the expected class and text.
std::vector<RefusalCase> refusalCases()
{
    using Filters = Settings::Filters;
    using Camera = SettingsInternal::Camera;
    using Temperature = CameraState::Temperature;
    using File = Configuration::Logging::File;
    const Refusal parseDate = invalidTimeStamp("failed to parse input as 'datetime'", "2020-02-29");

    // In a range message the value and both bounds appear in the text form of the leaf: Brightness
    // 2.0 is shown as 2.000000 and its range as {0.000000, 1.000000}, while 5000us is shown as
    // 5000. The prefix changes with the container on which set is called, so one Threshold gives
    // "Settings", "Filters" or "Outlier".
    return {
        // Ranges of set by object, named after the container called.
        {"BrightnessAboveRange", [] { Settings().set(Settings::Brightness(2.0)); },
            outOfRange("Settings: 2.000000, is out of range: {0.000000, 1.000000}")},
        {"BrightnessOneAndAHalf", [] { Settings().set(Settings::Brightness(1.5)); },
            outOfRange("Settings: 1.500000, is out of range: {0.000000, 1.000000}")},
        {"ExposureTimeBelowRange", [] { Settings().set(Settings::ExposureTime(5000us)); },
            outOfRange("Settings: 5000, is out of range: {8333, 100000}")},
        {"ExposureTimeJustBelow", [] { Settings().set(Settings::ExposureTime(8332us)); },
            outOfRange("Settings: 8332, is out of range: {8333, 100000}")},
        {"ExposureTimeJustAbove", [] { Settings().set(Settings::ExposureTime(100001us)); },
            outOfRange("Settings: 100001, is out of range: {8333, 100000}")},
        {"ExposureTimeNegative", [] { Settings().set(Settings::ExposureTime(-1us)); },
            outOfRange("Settings: -1, is out of range: {8333, 100000}")},
        {"IrisAboveRange", [] { Settings().set(Settings::Iris(73)); },
            outOfRange("Settings: 73, is out of range: {0, 72}")},
        {"InfiniteThresholdOnSettings", [] { Settings().set(Filters::Outlier::Threshold(infinity)); },
            outOfRange("Settings: inf, is out of range: " + fullDoubleRange)},
        {"InfiniteThresholdOnFilters", [] { Filters().set(Filters::Outlier::Threshold(infinity)); },
            outOfRange("Filters: inf, is out of range: " + fullDoubleRange)},
        {"InfiniteThresholdOnOutlier", [] { Filters::Outlier().set(Filters::Outlier::Threshold(infinity)); },
            outOfRange("Outlier: inf, is out of range: " + fullDoubleRange)},
        {"InfiniteContrastOnContrast", [] { Filters::Contrast().set(Filters::Contrast::Threshold(infinity)); },
            outOfRange("Contrast: inf, is out of range: " + fullDoubleRange)},
        {"NegativeInfiniteBalance", [] { Settings().set(Settings::BlueBalance(-infinity)); },
            outOfRange("Settings: -inf, is out of range: " + fullDoubleRange)},
        {"GainOnRoot", [] { SettingsInternal().set(Camera::Gain(18.5)); },
            outOfRange("SettingsInternal: 18.500000, is out of range: {-6.000000, 18.000000}")},
        {"GainOnCamera", [] { Camera().set(Camera::Gain(18.5)); },
            outOfRange("Camera: 18.500000, is out of range: {-6.000000, 18.000000}")},
        {"GammaBelowRange", [] { SettingsInternal().set(Camera::Gamma(0.449)); },
            outOfRange("SettingsInternal: 0.449000, is out of range: {0.450000, 1.000000}")},
        {"MaxTemperatureOnProjector",
            [] { SettingsInternal::Projector().set(SettingsInternal::Projector::MaxTemperature(80.01)); },
            outOfRange("Projector: 80.010000, is out of range: {20.000000, 80.000000}")},
        {"InfiniteMinZOnMeasurement",
            [] { SettingsInternal::Measurement().set(SettingsInternal::Measurement::MinZ(infinity)); },
            outOfRange("Measurement: inf, is out of range: " + fullDoubleRange)},
        {"InfiniteDmdOnCameraState", [] { CameraState().set(Temperature::DMD(infinity)); },
            outOfRange("CameraState: inf, is out of range: " + fullDoubleRange)},
        {"InfiniteDmdOnTemperature", [] { Temperature().set(Temperature::DMD(infinity)); },
            outOfRange("Temperature: inf, is out of range: " + fullDoubleRange)},

        // Value lists of set by object, qualified from the container called.
        {"DriverSevenOnRoot", [] { SettingsInternal().set(driverNumber(7)); },
            outOfRange("Invalid value: Camera::Driver{ 7 }")},
        {"DriverSevenOnCamera", [] { Camera().set(driverNumber(7)); }, outOfRange("Invalid value: Driver{ 7 }")},
        {"DriverMinusOneOnCamera", [] { Camera().set(driverNumber(-1)); }, outOfRange("Invalid value: Driver{ -1 }")},
        {"PatternOnRoot",
            [] {
                using Pattern = SettingsInternal::Measurement::AdvancedPattern;
                // The name in the message runs from below the called container down to the leaf.
                // Called on the root it therefore includes "Measurement", where a call on
                // Measurement would leave it out, as the Driver rows show for Camera.
                SettingsInternal().set(Pattern(static_cast<Pattern::ValueType>(4)));
            },
            outOfRange("Invalid value: Measurement::AdvancedPattern{ 4 }")},
        {"RevisionOnRoot",
            [] {
                using Revision = SettingsInternal::Global::ProductRevision;
                // The range of ProductRevision has four entries and 9 is not among them. With no
                // name to print, the message shows the number.
                SettingsInternal().set(Revision(static_cast<Revision::ValueType>(9)));
            },
            outOfRange("Invalid value: Global::ProductRevision{ 9 }")},

        // Text conversions.
        {"DriverFromLowerCaseText", [] { Camera::Driver().setFromString("ids"); },
            outOfRange("Invalid value: Driver{ ids }")},
        {"DriverByPathFromLowerCaseText", [] { SettingsInternal().set("Camera/Driver", "ids"); },
            outOfRange("Invalid value: Driver{ ids }")},
        {"ColorModeFromUnknownText", [] { Camera::ColorMode().setFromString("Mono"); },
            outOfRange("Invalid value: ColorMode{ Mono }")},
        {"UnprintableDriver", [] { driverNumber(7).toString(); }, outOfRange("Invalid value: Driver{ 7 }")},
        {"DoubleFromWord", [] { Settings::Brightness().setFromString("abc"); },
            refusal<std::invalid_argument>("invalid stod argument")},
        {"DoubleOverflowing", [] { Settings::Brightness().setFromString("1e999"); },
            outOfRange("stod argument out of range")},
        {"TemperatureByPathFromWord", [] { CameraState().set("Temperature/PCB", "warm"); },
            refusal<std::invalid_argument>("invalid stod argument")},
        {"CountOverflowing", [] { Settings::Iris().setFromString("18446744073709551616"); },
            outOfRange("stoull argument out of range")},
        {"CountFromWord", [] { Configuration().set("Logging/File/RotationCount", "x"); },
            refusal<std::invalid_argument>("invalid stoull argument")},
        {"MillisecondsFromWord", [] { Configuration().set("Logging/File/WriteInterval", "x"); },
            refusal<std::invalid_argument>("invalid stoll argument")},
        {"MillisecondsOverflowing", [] { File::WriteInterval().setFromString("9223372036854775808"); },
            outOfRange("stoll argument out of range")},
        {"DaysAboveSignedRange", [] { Configuration().set("Logging/File/HistorySize", "18446744073709551615"); },
            outOfRange("stoll argument out of range")},
        {"MicrosecondsFromEmptyText", [] { Settings::ExposureTime().setFromString(""); },
            refusal<std::invalid_argument>("invalid stoll argument")},

        // Time stamps.
        {"DateWithoutTime", [] { FrameInfo::TimeStamp().setFromString("2020-02-29"); }, parseDate},
        {"MonthThirteen", [] { FrameInfo::TimeStamp().setFromString("2020-13-01 00:00:00"); },
            invalidTimeStamp("failed to parse input as 'datetime'", "2020-13-01 00:00:00")},
        {"TimeStampByPathBeforeEpoch", [] { FrameInfo().set("TimeStamp", "1969-12-31 23:59:59"); },
            invalidTimeStamp("failed to convert date to timestamp", "1969-12-31 23:59:59")},
        {"TimeStampAfter3000", [] { FrameInfo::TimeStamp().setFromString("3001-01-01 00:00:00"); },
            invalidTimeStamp("failed to convert date to timestamp", "3001-01-01 00:00:00")},
        {"TimeStampSecondBeforeEpochAsText",
            [] { FrameInfo::TimeStamp(TypedTree::TimePoint(TypedTree::Ticks(-10'000'000))).toString(); },
            refusal<RuntimeException>("failed to generate string for type 'datetime'")},
        {"TimeStampFarFutureByPath",
            [] {
                FrameInfo info;
                // Storing the largest time point succeeds, as set finds it within the full range.
                // The refusal comes from getString, which has to turn it into a date.
                info.set(FrameInfo::TimeStamp(TypedTree::TimePoint::max()));
                info.getString("TimeStamp");
            },
            refusal<RuntimeException>("failed to generate string for type 'datetime'")},

        // Paths that name no leaf of the container called.
        {"PathInLowerCase", [] { Settings().set("filters/outlier/enabled", "no"); },
            invalidPath("filters/outlier/enabled")},
        {"PathOfContainer", [] { Settings().set("Filters", "no"); }, invalidPath("Filters")},
        {"PathWithLeadingSlash", [] { Settings().set("/Iris", "1"); }, invalidPath("/Iris")},
        {"PathWithTrailingSlash", [] { Settings().getString("Iris/"); }, invalidPath("Iris/")},
        {"EmptyPath", [] { FrameInfo().getString(""); }, invalidPath("")},
        {"PathOutsideFilters", [] { Filters().set("Iris", "80"); }, invalidPath("Iris")},
        {"PathBelowFiltersWithoutRoot", [] { Filters().getString("Contrast/Threshold"); },
            invalidPath("Contrast/Threshold")},
        {"PathOfLeafNameOnly", [] { SettingsInternal().set("Driver", "IDS"); }, invalidPath("Driver")},
        {"PathOfInternalContainer", [] { Settings().getString("Camera"); }, invalidPath("Camera")},
        {"PathOnWrongContainer", [] { SettingsInternal::Calibration().getString("Method"); }, invalidPath("Method")},
        {"InternalPathOnInternalContainer", [] { SettingsInternal::Lens().getString("Camera/Driver"); },
            invalidPath("Camera/Driver")},
        {"PathWithWrongCase", [] { FrameInfo().set("softwareversion/TalvoAPI/Comments", ""); },
            invalidPath("softwareversion/TalvoAPI/Comments")},
        {"PathOfVersionGroup", [] { FrameInfo().set("SoftwareVersion/TalvoAPI", ""); },
            invalidPath("SoftwareVersion/TalvoAPI")},
        {"LeafNameOnGroup", [] { FrameInfo::SoftwareVersion::TalvoAPI().getString("FileVersion"); },
            invalidPath("FileVersion")},
        {"TimeStampOnSoftwareVersion", [] { FrameInfo::SoftwareVersion().getString("TimeStamp"); },
            invalidPath("TimeStamp")},
        {"StatePathInLowerCase", [] { CameraState().set("connected", "yes"); }, invalidPath("connected")},
        {"StatePathOfContainer", [] { CameraState().set("Temperature", "1"); }, invalidPath("Temperature")},
        {"TemperatureLeafName", [] { Temperature().getString("LED"); }, invalidPath("LED")},
        {"ConsoleLeafName", [] { Configuration::Logging::Console().set("Enabled", "yes"); }, invalidPath("Enabled")},
        {"FileLeafName", [] { File().getString("RotationCount"); }, invalidPath("RotationCount")},
        {"ConfigurationContainerPath", [] { Configuration().getString("Logging/File"); }, invalidPath("Logging/File")},
        {"PathWithEmbeddedZero", [] { Settings().set(std::string("Iris\0", 5), "1"); },
            invalidPath(std::string("Iris\0", 5))},

        // Whole-tree validation: the refusal that set by object on the root would give.
        {"ValidateIrisLoadedFromText",
            [] {
                Settings settings;
                // Setting by path converts the text but does not check the range, so 100 is stored
                // here and the exception has to come from validate.
                settings.set("Iris", "100");
                settings.validate();
            },
            outOfRange("Settings: 100, is out of range: {0, 72}")},
        {"ValidateExposureLoadedFromYaml",
            [] {
                Settings settings;
                // The number is read as microseconds, and 100 lies below the minimum of 8333.
                // Loading the YAML text accepts it, just as setting by path does.
                settings.setFromString("Settings:\n  ExposureTime: 100\n  Filters:\n    Contrast:\n    Outlier:\n"
                                       "    Saturated:\n    Reflection:\n");
                settings.validate();
            },
            outOfRange("Settings: 100, is out of range: {8333, 100000}")},
        {"ValidateReachesInternalSettings",
            [] {
                Settings settings;
                // Settings hands this path on to the internal settings it owns. validate follows
                // it there, and the message then names SettingsInternal, the root of the leaf, and
                // not Settings.
                settings.set("Projector/MaxTemperature", "1000");
                settings.validate();
            },
            outOfRange("SettingsInternal: 1000.000000, is out of range: {20.000000, 80.000000}")},
        {"ValidateFirstLeafInDeclarationOrder",
            [] {
                SettingsInternal internal;
                // Both values are out of range and the temperature is set first, yet the gain is
                // reported. The order of the leaves in the tree decides, not the order of the
                // calls, and validate stops at the first refusal.
                internal.set("Projector/MaxTemperature", "1000");
                internal.set("Camera/Gain", "100");
                internal.validate();
            },
            outOfRange("SettingsInternal: 100.000000, is out of range: {-6.000000, 18.000000}")},
        {"ValidateInfiniteTemperature",
            [] {
                CameraState state;
                // The text "inf" is a valid double and gets stored; it fails later because the
                // full range holds finite values only.
                state.set("Temperature/DMD", "inf");
                state.validate();
            },
            outOfRange("CameraState: inf, is out of range: " + fullDoubleRange)},
    };
}

// Carries the parameter and nothing else; the rows need no common setup.
class TypedTreeRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TypedTreeRefusal, ThrowsTheExactClassAndText) { expectRefusal(GetParam().action, GetParam().expected); }

// The last argument names each test after its row instead of its index, so a failure can be found
// by name. These tests run in the suite "AllTrees/TypedTreeRefusal", while the plain tests below
// belong to "TypedTreeRefusal"; a filter for one suite does not select the other.
INSTANTIATE_TEST_SUITE_P(AllTrees, TypedTreeRefusal, testing::ValuesIn(refusalCases()),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A refused call changes nothing.
TEST(TypedTreeRefusal, LeavesTheTreeAsItWas)
{
    Settings settings;
    settings.set("Iris", "30");
    // The copy is taken after the first change, so the comparison below also notices a refused
    // call that resets the tree to its defaults or to an earlier state.
    const Settings before = settings;
    // The calls fail at different stages: the range check, the number conversion, the path lookup,
    // the value list and the enumeration text. A new value must therefore be converted and checked
    // before the stored one is overwritten.
    EXPECT_THROW(settings.set(Settings::Iris(73)), std::out_of_range);
    EXPECT_THROW(settings.set("Iris", "abc"), std::invalid_argument);
    EXPECT_THROW(settings.set("iris", "40"), ArgumentInvalidException);
    EXPECT_THROW(settings.getSettingsInternal().set(driverNumber(7)), std::out_of_range);
    EXPECT_THROW(settings.set("Camera/Driver", "ids"), std::out_of_range);
    EXPECT_EQ(settings, before);

    FrameInfo info;
    info.set("TimeStamp", "2020-02-29 23:59:59");
    const FrameInfo stamped = info;
    // The first text parses but lies before 1970, the second has no time of day. Both must leave
    // the stamp set above in place.
    EXPECT_THROW(info.set("TimeStamp", "1969-12-31 23:59:59"), ArgumentInvalidException);
    EXPECT_THROW(info.set("TimeStamp", "2020-02-29"), ArgumentInvalidException);
    EXPECT_EQ(info, stamped);
}

// Values that the checks accept: both bounds, and NaN, which lies neither below nor above.
TEST(TypedTreeRefusal, AcceptsBoundsAndNan)
{
    Settings settings;
    // Bounds are inclusive: 8333 and 100000 pass here, while the table above refuses 8332 and
    // 100001.
    for (const auto exposure : {8333us, 100000us}) {
        settings.set(Settings::ExposureTime(exposure));
        EXPECT_EQ(settings.exposureTime().value(), exposure);
    }
    for (const std::uint64_t iris : {0, 72}) {
        settings.set(Settings::Iris(iris));
        EXPECT_EQ(settings.iris().value(), iris);
    }
    for (const double brightness : {0.0, 1.0}) {
        settings.set(Settings::Brightness(brightness));
        EXPECT_EQ(settings.brightness().value(), brightness);
    }
    // The check must be written so that a value is refused for being below or above a bound. A
    // test for "at least the minimum and at most the maximum" would turn NaN away, since every
    // ordered comparison with it is false.
    settings.set(Settings::Filters::Outlier::Threshold(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(settings.filters().outlier().threshold().value()));
    // The largest finite double is the bound itself and passes. validate then accepts the whole
    // tree, including the NaN stored before.
    settings.set(Settings::BlueBalance(std::numeric_limits<double>::max()));
    EXPECT_NO_THROW(settings.validate());

    SettingsInternal internal;
    // set returns the tree, so calls can be chained. The second gain replaces the first, and each
    // is checked on its own.
    internal.set(SettingsInternal::Camera::Gain(-6.0)).set(SettingsInternal::Camera::Gain(18.0));
    internal.set(SettingsInternal::Camera::Gamma(0.45));
    // MaxIris has no declared upper bound, so 1000 passes although Settings::Iris ends at 72.
    internal.set(SettingsInternal::Lens::MaxIris(1000));
    EXPECT_EQ(internal.lens().maxIris().value(), 1000u);

    Configuration configuration;
    // WriteInterval covers the full signed range, so the negative interval set last is stored and
    // later passes validate as well.
    configuration.set(Configuration::Logging::File::HistorySize(TypedTree::Days(30)))
        .set(Configuration::Logging::File::WriteInterval(500ms))
        .set(Configuration::Logging::File::WriteInterval(-1ms));
    EXPECT_EQ(configuration.logging().file().historySize().value(), TypedTree::Days(30));
    EXPECT_EQ(configuration.logging().file().writeInterval().value(), -1ms);
    EXPECT_NO_THROW(configuration.validate());

    FrameInfo info;
    // Range checks cover what can be stored and not what can be printed: this time point passes
    // set and validate, though the table above shows that a time stamp before the epoch has no
    // text form.
    info.set(FrameInfo::TimeStamp(TypedTree::TimePoint::min()));
    EXPECT_EQ(info.timeStamp().value(), TypedTree::TimePoint::min());
    EXPECT_NO_THROW(info.validate());
}

// Whole containers are stored unchecked; validation then finds what they carry.
TEST(TypedTreeRefusal, WholeContainersAreStoredUnchecked)
{
    SettingsInternal::Camera camera;
    // A container used on its own still takes paths counted from the root of its tree, so the path
    // is "Camera/Gain" and not "Gain". The text form lets 30 in although the range ends at 18.
    camera.set("Camera/Gain", "30");
    SettingsInternal internal;
    // Passing the container replaces the whole group without looking at its leaves. Passing the
    // gain as a leaf object would have thrown here.
    internal.set(camera);
    EXPECT_EQ(internal.camera().gain().value(), 30.0);
    // The message names the root, because validate was called there, and not the Camera that
    // brought the value in.
    expectRefusal([&] { internal.validate(); },
        outOfRange("SettingsInternal: 30.000000, is out of range: {-6.000000, 18.000000}"));

    // The same for Settings, with the leaf two levels below the container that is passed: the
    // infinity arrives unchanged and is found by validate on the root.
    Settings::Filters filters;
    filters.set("Filters/Outlier/Threshold", "inf");
    Settings settings;
    settings.set(filters);
    EXPECT_EQ(settings.filters().outlier().threshold().value(), infinity);
    expectRefusal([&] { settings.validate(); }, outOfRange("Settings: inf, is out of range: " + fullDoubleRange));
}

// Path access: the leaf by its full path and text form, without any range check.
struct PathCase {
    const char* name;
    // Returns the text instead of checking it, so one test body can compare all rows, whichever
    // tree they use.
    std::function<std::string()> action;
    std::string expected;
};

// Lets GoogleTest show the name of the row in its output, as for RefusalCase.
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

// The returned function runs long after this call has ended, so it must hold copies of both
// strings; capturing the parameters by reference would leave it with dangling ones. It builds a
// new tree on every run and reads back through the same path, so the result is the text as the
// tree writes it: "2x" goes in and "2" comes out.
template <typename Tree> std::function<std::string()> setThenGet(std::string path, std::string text)
{
    return [path, text] {
        Tree tree;
        tree.set(path, text);
        return tree.getString(path);
    };
}

// Reads a leaf of a default-built tree, which ties the default value and its text form together.
// The path is copied into the function for the same reason as in setThenGet.
template <typename Tree> std::function<std::string()> get(std::string path)
{
    return [path] { return Tree().getString(path); };
}

// Input and expected text differ wherever reading is lenient or writing uses a fixed form: "45.25"
// returns as "45.250000", "-1" wraps to the largest count, and "true" or "Yes" ends up as "no".
// The rows with a container as the tree still use the full path from the root.
std::vector<PathCase> pathCases()
{
    return {
        {"IrisAboveRange", setThenGet<Settings>("Iris", "100"), "100"},
        {"OutlierOff", setThenGet<Settings>("Filters/Outlier/Enabled", "no"), "no"},
        {"InternalDriverThroughSettings", setThenGet<Settings>("Camera/Driver", "NetCDF"), "NetCDF"},
        {"InternalMaxIrisThroughSettings", setThenGet<Settings>("Lens/MaxIris", "-1"), "18446744073709551615"},
        {"GainAboveRange", setThenGet<SettingsInternal>("Camera/Gain", "100"), "100.000000"},
        {"ValidateFromTrueText", setThenGet<SettingsInternal>("Global/Validate", "true"), "no"},
        {"CurrentsUnparsed", setThenGet<SettingsInternal>("Projector/MaxLEDCurrents", "300 x"), "300 x"},
        {"DriverIds", setThenGet<SettingsInternal::Camera>("Camera/Driver", "IDS"), "IDS"},
        {"ConnectedFromCapitalYes", setThenGet<CameraState>("Connected", "Yes"), "no"},
        {"InfiniteTemperature", setThenGet<CameraState>("Temperature/DMD", "inf"), "inf"},
        {"TemperatureOnContainer", setThenGet<CameraState::Temperature>("Temperature/LED", "45.25"), "45.250000"},
        {"RotationCountWithTrailingText", setThenGet<Configuration>("Logging/File/RotationCount", "2x"), "2"},
        {"MaxFileSizeWraps", setThenGet<Configuration>("Logging/File/MaxFileSizeMB", "-1"), "18446744073709551615"},
        {"HistorySizeWraps", setThenGet<Configuration>("Logging/File/HistorySize", "-1"), "18446744073709551615"},
        {"ConsoleOnContainer", setThenGet<Configuration::Logging::Console>("Logging/Console/Enabled", "yes"), "yes"},
        {"EmptyComments", setThenGet<FrameInfo>("SoftwareVersion/TalvoCameraFile/Comments", ""), ""},
        {"TimeStampLeapDay", setThenGet<FrameInfo>("TimeStamp", "2020-02-29 23:59:59"), "2020-02-29 23:59:59"},
        {"DefaultBlueBalance", get<Settings>("BlueBalance"), "1.081000"},
        {"DefaultContrastOnFilters", get<Settings::Filters>("Filters/Contrast/Threshold"), "5.000000"},
        {"DefaultDriverThroughSettings", get<Settings>("Camera/Driver"), "ToshibaTeli"},
        {"DefaultPolarityOnCamera", get<SettingsInternal::Camera>("Camera/TriggerPolarity"), "FallingEdge"},
        {"DefaultGeneralOnTemperature", get<CameraState::Temperature>("Temperature/General"), "0.000000"},
        {"DefaultVersionOnGroup", get<FrameInfo::SoftwareVersion::TalvoAPI>("SoftwareVersion/TalvoAPI/FileVersion"),
            "NA"},
        {"DefaultDirectory", get<Configuration>("Logging/File/Directory"), ""},
        {"DefaultWriteIntervalOnFile", get<Configuration::Logging::File>("Logging/File/WriteInterval"), "0"},
    };
}

class TypedTreePath : public testing::TestWithParam<PathCase> {};

// An exception from the action also fails the row, so the table holds only paths and texts that
// are accepted.
TEST_P(TypedTreePath, ReadsAndWritesTheLeafText) { EXPECT_EQ(GetParam().action(), GetParam().expected); }

// Names the tests after their rows, which again requires unique names within the table.
INSTANTIATE_TEST_SUITE_P(AllTrees, TypedTreePath, testing::ValuesIn(pathCases()),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// A path on Settings reaches the owned internal settings, and only them.
TEST(TypedTreePath, SettingsPathChangesOnlyTheInternalSettings)
{
    Settings settings;
    settings.set("Camera/Driver", "NetCDF");
    EXPECT_EQ(settings.getSettingsInternal().camera().driver(), SettingsInternal::Camera::Driver::netCDF);
    // Compares the complete text with that of a fresh tree in which the driver alone was changed,
    // so a side effect on another printed leaf would show up.
    EXPECT_EQ(settings.getSettingsInternal().toString(),
        SettingsInternal().set(SettingsInternal::Camera::Driver::netCDF).toString());
    // The text of Settings does not contain the internal settings, so it stays equal to the
    // default text even though the driver has changed. Whoever saves only this text loses the
    // change.
    EXPECT_EQ(settings.toString(), Settings().toString());
}

} // namespace
