/*
 * Exercises the functions that carry expert settings between a Settings object and a map from path
 * to text: reading out what differs from the defaults, writing such a map in, and putting named
 * leaves back to their defaults. Public leaves such as "Iris" have no part in this, in either
 * direction. The last test pins which product revisions count as earlier than Rev3.
 */
#include <TalvoStudio/ExpertSettings.h>

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo {
namespace {

TEST(ExpertSettings, ChangedAreTheLeavesWhoseTextDiffersFromTheDefault)
{
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        ExpertSettingsMap expected;
    };
    // The value -0.1000001 is written with six decimals as -0.100000, the same text as the
    // default, so that change does not reach the map.
    const std::vector<Case> cases{
        {"nothing", [](Settings&) {}, {}},
        {"driver", [](Settings& s) { s.set("Camera/Driver", "NetCDF"); }, {{"Camera/Driver", "NetCDF"}}},
        {"public leaves are no expert settings", [](Settings& s) { s.set("Iris", "30"); }, {}},
        {"below the sixth decimal", [](Settings& s) { s.set("Measurement/MinZ", "-0.1000001"); }, {}},
        {"first and last leaf",
            [](Settings& s) {
                s.set("Lens/MaxIris", "60");
                s.set("Measurement/CalibrationFile", "/calib/a.yml");
            },
            {{"Lens/MaxIris", "60"}, {"Measurement/CalibrationFile", "/calib/a.yml"}}},
    };
    for (const Case& c : cases) {
        Settings settings;
        c.change(settings);
        EXPECT_EQ(changedExpertSettings(settings), c.expected) << c.name;
    }
}

TEST(ExpertSettings, AppliedMapGivesTheSameMapBack)
{
    // The texts have the form in which Settings writes them. A gain given as "2.5" would come back
    // as "2.500000", and the maps would differ.
    const ExpertSettingsMap map{
        {"Camera/Driver", "NetCDF"}, {"Global/ProductRevision", "Rev2"}, {"Camera/Gain", "2.500000"}};
    Settings settings;
    setExpertSettings(settings, map);
    EXPECT_EQ(changedExpertSettings(settings), map);
}

TEST(ExpertSettings, UnknownKeysAreIgnoredAndRejectedTextsRaise)
{
    Settings settings;
    // A leaf that does not exist, a path in the wrong case and a public leaf: none of them raises
    // or changes a value.
    setExpertSettings(settings, {{"Camera/NoSuchLeaf", "1"}, {"camera/driver", "NetCDF"}, {"Iris", "30"}});
    EXPECT_EQ(settings, Settings());

    // Entries before the refused one (in path order) stay applied.
    Testing::expectThrowWithText<std::out_of_range>(
        [&] {
            // "Calibration/Method" sorts before "Camera/Driver", so it is already set when "Foo"
            // is refused.
            setExpertSettings(settings, {{"Calibration/Method", "Polynomial"}, {"Camera/Driver", "Foo"}});
        },
        "Invalid value: Driver{ Foo }");
    EXPECT_EQ(settings.getString("Calibration/Method"), "Polynomial");
}

TEST(ExpertSettings, ResetRestoresDefaultsOfNamedLeavesOnly)
{
    Settings settings;
    settings.set("Lens/MaxIris", "10");
    settings.set("Camera/Driver", "NetCDF");
    // The unknown and the public name are passed over without an exception; the driver is not
    // named and keeps its value.
    resetExpertSettings(settings, {"Lens/MaxIris", "Lens/NoSuchLeaf", "Iris"});
    EXPECT_EQ(settings.getString("Lens/MaxIris"), "72");
    EXPECT_EQ(settings.getString("Camera/Driver"), "NetCDF");
}

TEST(ExpertSettings, RevisionsBeforeRev3)
{
    using Revision = SettingsInternal::Global::ProductRevision;
    EXPECT_TRUE(isPreRev3(Revision::rev0));
    EXPECT_TRUE(isPreRev3(Revision::rev1));
    EXPECT_TRUE(isPreRev3(Revision::rev2));
    EXPECT_FALSE(isPreRev3(Revision::rev3));
}

} // namespace
} // namespace Talvo
