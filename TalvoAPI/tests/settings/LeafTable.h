/*
 * Gives settings tests one shared table to loop over, so that they need not name the leaves
 * themselves. allLeaves hands out the rows, setLeaf writes a row's text by its path into Settings
 * or the SettingsInternal inside it, and getLeaf reads the text back from the same place. A test
 * can so change a Settings leaf by leaf and compare the texts afterwards.
 */
#pragma once

// Every leaf of Settings and SettingsInternal with a value other than its default (as its
// typed text) and the change mask a change of it yields.

#include <TalvoCommon/Settings.h>
#include <TalvoCommon/SettingsInternal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Talvo::Testing {

// Tests compare otherText as a string with what getString returns, so it must be in that exact
// form: 1.5 is written 1.500000, and a bool is yes or no.
struct LeafRow {
    std::string path;
    // Chooses the object the path is looked up in: SettingsInternal if true, else Settings itself.
    bool internal;
    std::string otherText;
    // The bridge turns these leaves into bool nodes with the text 1 or 0, the others into string
    // nodes.
    bool isBool;
    // Bits combine: 12 for ExposureTime is 4 + 8, the masks of BlueBalance and Brightness
    // together; 0 means no bit is set.
    std::int32_t mask;
};

inline const std::vector<LeafRow>& allLeaves()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A leaf without a row here is passed over by the loops.
    static const std::vector<LeafRow> rows = {
        {"BlueBalance", false, "1.500000", false, 4},
        {"RedBalance", false, "1.250000", false, 4},
        {"ExposureTime", false, "20000", false, 12},
        {"Iris", false, "30", false, 16},
        {"Brightness", false, "0.500000", false, 8},
        {"Bidirectional", false, "yes", true, 40},
        {"Filters/Contrast/Threshold", false, "7.500000", false, 32},
        {"Filters/Outlier/Enabled", false, "no", true, 32},
        {"Filters/Outlier/Threshold", false, "2.000000", false, 32},
        {"Filters/Saturated/Enabled", false, "no", true, 32},
        {"Filters/Reflection/Enabled", false, "yes", true, 32},
        {"Measurement/CalibrationFile", true, "calib.yml", false, 41},
        {"Measurement/ApplyCalibration", true, "no", true, 40},
        {"Measurement/AdvancedPattern", true, "Inverse", false, 40},
        {"Measurement/InversePatterns", true, "yes", true, 40},
        {"Measurement/InvalidateBottom", true, "4", false, 40},
        {"Measurement/InvalidateLeft", true, "5", false, 40},
        {"Measurement/InvalidateRight", true, "6", false, 40},
        {"Measurement/InvalidateTop", true, "7", false, 40},
        {"Measurement/MinZ", true, "1.000000", false, 40},
        {"Measurement/MaxZ", true, "2500.000000", false, 40},
        {"Camera/Driver", true, "NetCDF", false, 69},
        {"Camera/Group", true, "2", false, 4},
        {"Camera/MeasurementFile", true, "scan.tdf", false, 4},
        {"Camera/BayerLayout", true, "RGGB", false, 5},
        {"Camera/ColorMode", true, "Gray", false, 5},
        {"Camera/BlackLevel", true, "3.000000", false, 4},
        {"Camera/Gain", true, "1.500000", false, 4},
        {"Camera/Gamma", true, "0.700000", false, 4},
        {"Camera/FrameRate", true, "30.000000", false, 4},
        {"Camera/PixelClock", true, "40", false, 4},
        {"Camera/TriggerType", true, "Software", false, 4},
        {"Camera/TriggerPolarity", true, "RisingEdge", false, 4},
        {"Camera/SaveImages", true, "yes", true, 36},
        {"Camera/SaveChildMeasurements", true, "yes", true, 4},
        {"Projector/ToggleRGB", true, "GB", false, 8},
        {"Projector/VirtualTemperature", true, "30.000000", false, 8},
        {"Projector/EnableTemperatureRegulator", true, "no", true, 8},
        {"Projector/MaxLEDCurrents", true, "80 70 60", false, 8},
        {"Projector/MaxTemperature", true, "55.000000", false, 8},
        {"Calibration/Method", true, "ProjectorCamera", false, 1},
        {"Global/ProductRevision", true, "Rev2", false, 65},
        {"Global/Validate", true, "yes", true, 0},
        {"Global/DebugMessages", true, "yes", true, 0},
        {"Lens/MaxIris", true, "60", false, 0},
    };
    return rows;
}

inline void setLeaf(Settings& settings, const LeafRow& row)
{
    // Internal leaves are changed in place, so one Settings carries both kinds.
    if (row.internal)
        settings.getSettingsInternal().set(row.path, row.otherText);
    else
        settings.set(row.path, row.otherText);
}

inline std::string getLeaf(const Settings& settings, const LeafRow& row)
{
    return row.internal ? settings.getSettingsInternal().getString(row.path) : settings.getString(row.path);
}

} // namespace Talvo::Testing
