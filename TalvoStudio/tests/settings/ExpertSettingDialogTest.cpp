/*
 * Checks which path, name and value the dialog accepts before a setting can be added. Each test
 * fills a dialog through its setters, without showing it, and reads the outcome from the Ok button
 * or the getters. Acceptance depends on the leaf that path and name select together, since its
 * type and range decide whether the text is valid.
 */
#include <TalvoStudio/ExpertSettingDialog.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <vector>

namespace TalvoQt {
namespace {

// Finds the button box by its object name, so renaming it in the dialog breaks this helper.
bool okEnabled(const ExpertSettingDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->isEnabled();
}

TEST(ExpertSettingDialog, FreshDialog)
{
    ExpertSettingDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Add Expert Setting");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    auto* groups = dialog.findChild<QComboBox*>("pathComboBox");
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->currentText(), "Calibration");
    EXPECT_EQ(groups->count(), 6);
    EXPECT_EQ(groups->itemText(5), "Projector");
    EXPECT_FALSE(okEnabled(dialog));
}

TEST(ExpertSettingDialog, OkOnlyForAValueTheLeafTakesAsWritten)
{
    struct Case {
        const char* path;
        const char* name;
        const char* value;
        bool ok;
    };
    // Text must be valid as a whole: "5abc" and "0.5mm" are refused despite their leading numbers,
    // while "1e-3" is a complete number. Driver names are case-sensitive, and surrounding spaces
    // do not count.
    const std::vector<Case> cases{
        {"Camera", "Driver", "NetCDF", true},
        {" Camera ", " Driver ", " NetCDF ", true},
        {"Camera", "Driver", "netcdf", false},
        {"Camera", "NoSuchLeaf", "1", false},
        {"Camera", "", "NetCDF", false},
        {"Measurement", "CalibrationFile", "any text at all", true},
        {"Camera", "SaveImages", "yes", true},
        // The boolean parser reads every other text as no.
        {"Camera", "SaveImages", "true", false},
        {"Lens", "MaxIris", "60", true},
        {"Lens", "MaxIris", "5abc", false},
        {"Lens", "MaxIris", "-3", false},
        {"Measurement", "MinZ", "-0.5", true},
        {"Measurement", "MinZ", "1e-3", true},
        {"Measurement", "MinZ", "0.5mm", false},
        {"Measurement", "MinZ", "nan", false},
        // The range of the leaf: above the maximum temperature the overheat refusal would be off.
        {"Projector", "MaxTemperature", "70", true},
        {"Projector", "MaxTemperature", "500", false},
        {"Camera", "Gain", "-7", false},
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps the Ok state of one from carrying over to the next.
        ExpertSettingDialog dialog(nullptr);
        dialog.setPath(c.path);
        dialog.setName(c.name);
        dialog.setValue(c.value);
        // Read straight after the setters with no event loop run, so the button must already be up
        // to date.
        EXPECT_EQ(okEnabled(dialog), c.ok) << c.path << "/" << c.name << " = " << c.value;
    }
}

TEST(ExpertSettingDialog, PathAndValueAreTrimmed)
{
    ExpertSettingDialog dialog(nullptr);
    dialog.setPath("  Camera ");
    dialog.setName(" Driver  ");
    dialog.setValue(" NetCDF ");
    // Group and leaf are trimmed separately and then joined with a slash, giving the path form
    // that Settings::getString() takes.
    EXPECT_EQ(dialog.fullPath(), "Camera/Driver");
    EXPECT_EQ(dialog.value(), "NetCDF");
}

} // namespace
} // namespace TalvoQt
