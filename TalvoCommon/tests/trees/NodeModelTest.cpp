// The node model shared by every tree: static names and paths, ranges, value constructors,
// comparisons and the plain-value layout of leaves and containers.

#include "TreeTestSupport.h"

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/Settings.h>

#include <chrono>
#include <limits>
#include <type_traits>

using namespace Talvo;
using namespace std::chrono_literals;

namespace {

// Checks the node model at compile time and at run time: the static name, path and kind of a node,
// the range of a leaf, comparison, default values and memory layout. Statics and staticsOf copy
// the static members of a node type into a plain struct, so that nodes of different types fit into
// one table. The tests after that work on leaves and whole containers, and the static assertions
// at the end fail the build when a node grows beyond its value or gains an implicit conversion.
struct Statics {
    const char* name;
    const char* path;
    bool isContainer;
};

template <typename Node> Statics staticsOf() { return {Node::name, Node::path, Node::isContainer}; }

TEST(NodeModel, NamesAndPathsCountFromTheTreeRoot)
{
    // A root has an empty path and its name does not appear in the paths below it: Threshold is
    // "Filters/Outlier/Threshold", without "Settings" in front. SettingsInternal is a root of its
    // own, so Driver starts at "Camera".
    const struct {
        Statics actual;
        Statics expected;
    } cases[] = {
        {staticsOf<Settings>(), {"Settings", "", true}},
        {staticsOf<Settings::Filters>(), {"Filters", "Filters", true}},
        {staticsOf<Settings::Filters::Outlier::Threshold>(), {"Threshold", "Filters/Outlier/Threshold", false}},
        {staticsOf<Settings::Iris>(), {"Iris", "Iris", false}},
        {staticsOf<SettingsInternal>(), {"SettingsInternal", "", true}},
        {staticsOf<SettingsInternal::Camera::Driver>(), {"Driver", "Camera/Driver", false}},
        {staticsOf<SettingsInternal::Lens>(), {"Lens", "Lens", true}},
        {staticsOf<CameraState>(), {"CameraState", "", true}},
        {staticsOf<CameraState::Temperature::DMD>(), {"DMD", "Temperature/DMD", false}},
        {staticsOf<FrameInfo>(), {"FrameInfo", "", true}},
        {staticsOf<FrameInfo::SoftwareVersion::TalvoAPI::FileVersion>(),
            {"FileVersion", "SoftwareVersion/TalvoAPI/FileVersion", false}},
        {staticsOf<FrameInfo::SoftwareVersion::TalvoCameraToshibaTeli>(),
            {"TalvoCameraToshibaTeli", "SoftwareVersion/TalvoCameraToshibaTeli", true}},
        {staticsOf<Configuration>(), {"Configuration", "", true}},
        {staticsOf<Configuration::Logging::File::WriteInterval>(),
            {"WriteInterval", "Logging/File/WriteInterval", false}},
        {staticsOf<Configuration::Logging::WindowsDebugger::Enabled>(),
            {"Enabled", "Logging/WindowsDebugger/Enabled", false}},
    };
    for (const auto& c : cases) {
        // The names are C strings, so their characters are compared; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(c.actual.name, c.expected.name);
        EXPECT_STREQ(c.actual.path, c.expected.path);
        EXPECT_EQ(c.actual.isContainer, c.expected.isContainer) << c.expected.path;
    }
}

TEST(NodeModel, RangesAreDeclaredOrFull)
{
    const double lowest = std::numeric_limits<double>::lowest();
    const double largest = std::numeric_limits<double>::max();
    // A leaf without declared bounds spans the finite values of its type. For doubles that leaves
    // both infinities outside the range.
    EXPECT_EQ(Settings::BlueBalance().range().min(), lowest);
    EXPECT_EQ(Settings::BlueBalance().range().max(), largest);
    EXPECT_EQ(Settings::Brightness().range().min(), 0.0);
    EXPECT_EQ(Settings::Brightness().range().max(), 1.0);
    EXPECT_EQ(Settings::ExposureTime().range().min(), 8333us);
    EXPECT_EQ(Settings::ExposureTime().range().max(), 100000us);
    EXPECT_EQ(Settings::Iris().range().max(), 72u);
    EXPECT_EQ(SettingsInternal::Camera::Gain().range().min(), -6.0);
    EXPECT_EQ(SettingsInternal::Camera::Gamma().range().min(), 0.45);
    EXPECT_EQ(SettingsInternal::Projector::MaxTemperature().range().max(), 80.0);
    // MaxIris takes the full count range, while Settings::Iris stops at 72.
    EXPECT_EQ(SettingsInternal::Lens::MaxIris().range().max(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(CameraState::Temperature::LED().range().min(), lowest);

    using File = Configuration::Logging::File;
    // Days are unsigned, so the full range starts at 0 and not at a negative number as it does for
    // WriteInterval.
    EXPECT_EQ(File::HistorySize().range().min(), TypedTree::Days(0));
    EXPECT_EQ(File::HistorySize().range().max().count(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(File::HistorySize() < File::HistorySize(File::HistorySize().range().min()));
    EXPECT_EQ(File::WriteInterval().range().min().count(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(File::WriteInterval().range().max().count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(
        FrameInfo::TimeStamp().range().min().time_since_epoch().count(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(
        FrameInfo::TimeStamp().range().max().time_since_epoch().count(), std::numeric_limits<std::int64_t>::max());
}

TEST(NodeModel, EnumerationRangesListEveryValueInOrder)
{
    using ColorMode = SettingsInternal::Camera::ColorMode;
    using BayerLayout = SettingsInternal::Camera::BayerLayout;
    // For an enumeration the range is a list of leaves instead of a minimum and a maximum. The
    // comparison of vectors also fixes the order.
    EXPECT_EQ(ColorMode().range(), (std::vector<ColorMode>{ColorMode::gray, ColorMode::color, ColorMode::raw}));
    EXPECT_EQ(BayerLayout().range(),
        (std::vector<BayerLayout>{BayerLayout::grbg, BayerLayout::rggb, BayerLayout::bggr, BayerLayout::gbrg}));
    EXPECT_EQ(SettingsInternal::Global::ProductRevision().range().size(), 4u);
    // The default need not be the first entry of the list: bggr is third in the range of
    // BayerLayout.
    EXPECT_EQ(BayerLayout(), BayerLayout::bggr);
    EXPECT_EQ(ColorMode(), ColorMode::raw);
    EXPECT_EQ(SettingsInternal::Camera::TriggerPolarity(), SettingsInternal::Camera::TriggerPolarity::fallingEdge);
    EXPECT_EQ(SettingsInternal::Global::ProductRevision(), SettingsInternal::Global::ProductRevision::rev3);
}

TEST(NodeModel, LeavesCompareByValue)
{
    using Driver = SettingsInternal::Camera::Driver;
    // Enumerations are ordered by their numeric value and not by their text; by text "IDS" would
    // come before "ToshibaTeli".
    EXPECT_TRUE(Driver::toshibaTeli < Driver::ids);
    EXPECT_TRUE(Driver::netCDF > Driver::ptGrey);
    EXPECT_FALSE(Driver::ids < Driver::ids);

    using Gain = SettingsInternal::Camera::Gain;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles keep the floating-point rules: NaN is unequal to itself and neither below nor above
    // another value, and the two zeros are equal.
    EXPECT_NE(Gain(nan), Gain(nan));
    EXPECT_FALSE(Gain(nan) < Gain(1.0));
    EXPECT_FALSE(Gain(nan) > Gain(1.0));
    EXPECT_EQ(Gain(0.0), Gain(-0.0));
    EXPECT_TRUE(Gain(-1.0) < Gain(0.0));

    using Exposure = Settings::ExposureTime;
    EXPECT_TRUE(Exposure(-1us) < Exposure(0us));
    using History = Configuration::Logging::File::HistorySize;
    EXPECT_TRUE(History(TypedTree::Days(1)) < History(TypedTree::Days::max()));

    using Comments = FrameInfo::SoftwareVersion::TalvoAPI::Comments;
    EXPECT_TRUE(Comments("ab") < Comments("abc"));
    EXPECT_TRUE(Comments("\xff") > Comments("a")); // bytes compare unsigned
    // The length takes part in the comparison, so a zero byte at the end makes "a\0" differ from
    // "a".
    EXPECT_EQ(Comments(std::string("a\0", 2)), Comments(std::string("a\0", 2)));
    EXPECT_NE(Comments(std::string("a\0", 2)), Comments("a"));

    EXPECT_TRUE(Settings::Bidirectional::yes);
    EXPECT_FALSE(Settings::Bidirectional::no);
    EXPECT_NE(Settings::Bidirectional::yes, Settings::Bidirectional::no);
}

TEST(NodeModel, ContainersCompareEveryLeaf)
{
    CameraState state;
    EXPECT_EQ(state, CameraState());
    // One NaN leaf makes the whole container unequal to itself and to its copy, so equality cannot
    // serve as a check that such a tree is unchanged.
    state.set("Temperature/Lens", "nan");
    const CameraState copy = state;
    EXPECT_NE(state, state);
    EXPECT_NE(copy, state);
    // Negative zero equals the default 0.0, which makes the tree equal to a fresh one again.
    state.set("Temperature/Lens", "-0.0");
    EXPECT_EQ(state, CameraState());

    FrameInfo info;
    // A change in one group shows in the root but leaves the sibling group equal to its default.
    info.set("SoftwareVersion/TalvoCameraFile/Comments", "x");
    EXPECT_NE(info, FrameInfo());
    EXPECT_EQ(info.softwareVersion().talvoAPI(), FrameInfo().softwareVersion().talvoAPI());
}

TEST(NodeModel, DefaultsAndValueConstructorsStoreAsGiven)
{
    // Constructors do not check the range: 100 is kept although Iris ends at 72. The check belongs
    // to set and validate.
    EXPECT_EQ(Settings::Iris(100).value(), 100u);
    EXPECT_EQ(Settings::Brightness(7.5).value(), 7.5);
    EXPECT_EQ(FrameInfo().softwareVersion().talvoStudio().fileDescription().value(), "NA");
    EXPECT_EQ(FrameInfo().timeStamp().value().time_since_epoch().count(), 0);
    EXPECT_EQ(Configuration().logging().file().historySize().value(), TypedTree::Days(7));
    EXPECT_EQ(Configuration().logging().file().writeInterval().value(), 0ms);
    EXPECT_TRUE(Configuration().logging().asynchronous());
    EXPECT_FALSE(Configuration().logging().windowsDebugger().isEnabled());
    EXPECT_EQ(SettingsInternal().projector().maxLEDCurrents().value(), "90 90 90");
    EXPECT_EQ(SettingsInternal().measurement().calibrationFile().value(), "");
}

// Leaves are exactly their value and containers the aggregate of their children.
static_assert(sizeof(Settings::Iris) == sizeof(std::uint64_t));
static_assert(sizeof(Settings::Bidirectional) == sizeof(bool));
static_assert(sizeof(SettingsInternal::Camera::Driver) == sizeof(std::int32_t));
static_assert(sizeof(FrameInfo::TimeStamp) == sizeof(std::int64_t));
// Five doubles and nothing else: a further member or a pointer to virtual functions would change
// the size.
static_assert(sizeof(CameraState::Temperature) == 5 * sizeof(double));
// This holds as long as the leaves below CameraState are plain values; a text leaf holding a
// std::string would break it.
static_assert(std::is_trivially_copyable_v<CameraState>);
static_assert(!std::is_polymorphic_v<Settings> && !std::is_polymorphic_v<Settings::Filters::Outlier::Threshold>);
// A bare number must be wrapped in its leaf type, because set by object finds the place to store a
// value from that type alone.
static_assert(!std::is_convertible_v<double, Settings::Brightness>);
static_assert(!std::is_convertible_v<std::string, Settings>);

} // namespace
