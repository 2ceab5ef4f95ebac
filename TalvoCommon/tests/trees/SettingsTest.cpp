// Settings owns one SettingsInternal: copies get their own, moves hand it over, and a
// moved-from object is left at its defaults.

#include "TreeTestSupport.h"

#include <TalvoCommon/Settings.h>

#include <utility>
#include <vector>

using namespace Talvo;

namespace {

// Builds settings that differ from the defaults in one public leaf, Iris, and in one internal
// leaf, the camera driver, so a comparison with them covers both parts. The tests copy, assign,
// move, save and reload such objects and compare them with a fresh result of this call, because a
// moved-from source can no longer serve as the expected value. Addresses of the internal part tell
// a copy from a handover where equal values could not.
Settings changed()
{
    Settings settings;
    settings.set(Settings::Iris(40));
    settings.getSettingsInternal().set(SettingsInternal::Camera::Driver::netCDF);
    return settings;
}

TEST(Settings, CopiesOwnTheirInternalSettings)
{
    const Settings source = changed();
    Settings copy = source;
    EXPECT_EQ(copy, source);
    EXPECT_NE(&copy.getSettingsInternal(), &source.getSettingsInternal());

    // A change made after the copy shows sharing: if both used one internal object, source would
    // change too.
    copy.getSettingsInternal().set(SettingsInternal::Global::Validate::yes);
    EXPECT_NE(copy, source);
    EXPECT_FALSE(source.getSettingsInternal().global().validate());

    Settings assigned;
    assigned = source;
    EXPECT_EQ(assigned, source);
    assigned = assigned;
    EXPECT_EQ(assigned, source);
}

TEST(Settings, InternalSettingsTakePartInEquality)
{
    Settings a, b;
    // The path leads into the internal tree, whose leaves toString() leaves out, so the texts
    // match while the objects differ.
    b.set("Calibration/Method", "Polynomial");
    EXPECT_EQ(a.toString(), b.toString());
    EXPECT_NE(a, b);
}

TEST(Settings, MovesHandOverTheInternalSettings)
{
    Settings source = changed();
    const SettingsInternal* internal = &source.getSettingsInternal();
    Settings moved = std::move(source);
    EXPECT_EQ(&moved.getSettingsInternal(), internal);
    EXPECT_EQ(moved, changed());

    // The moved-from object is a usable default object.
    EXPECT_EQ(source, Settings());
    EXPECT_EQ(source.getString("Camera/Driver"), "ToshibaTeli");
    EXPECT_EQ(source.toString(), Settings().toString());

    Settings target = changed();
    // Brightness 0.5 occurs nowhere in moved, so the equality below proves that the old value is
    // replaced.
    target.set(Settings::Brightness(0.5));
    target = std::move(moved);
    EXPECT_EQ(target, changed());
    EXPECT_EQ(moved, Settings());

    target = std::move(target);
    EXPECT_EQ(target, changed());

    std::vector<Settings> many(3, changed());
    many.resize(40);
    EXPECT_EQ(many.front(), changed());
    EXPECT_EQ(many.back(), Settings());
}

TEST(Settings, SetIsChainedAndChecksOwnLeavesOnly)
{
    Settings settings;
    settings.set(Settings::Iris(0))
        .set(Settings::Filters::Outlier::Enabled::no)
        .set(Settings::Filters::Saturated())
        .set(Settings::Brightness(0.25));
    EXPECT_EQ(settings.getString("Iris"), "0");
    EXPECT_EQ(settings.getString("Filters/Outlier/Enabled"), "no");
    EXPECT_EQ(settings.getString("Brightness"), "0.250000");

    Settings::Filters filters;
    filters.set(Settings::Filters::Outlier::Threshold(2.0));
    // The whole group is replaced, so Enabled goes from the no set above to the default yes held
    // by filters.
    settings.set(filters);
    EXPECT_EQ(settings.filters(), filters);
    EXPECT_EQ(settings.getString("Filters/Outlier/Enabled"), "yes");
}

TEST(Settings, FileConstructorStartsFromDefaults)
{
    Testing::TemporaryFolder folder;
    Settings saved = changed();
    saved.save(folder.file("s.yml"));
    const Settings loaded(folder.file("s.yml"));
    EXPECT_EQ(loaded.iris(), Settings::Iris(40));
    EXPECT_EQ(loaded.getSettingsInternal(), SettingsInternal());
}

} // namespace
