#pragma once

// The flat records in which settings and camera state cross to managed code. Their layout is
// repeated in NativeMethods.cs: change both together.

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/Settings.h>

#include <cstdint>
#include <string>

namespace Talvo::NET {

struct SettingsRecord {
    double blueBalance;
    double redBalance;
    std::int64_t exposureMicroseconds;
    std::uint64_t iris;
    double brightness;
    double contrastThreshold;
    double outlierThreshold;
    std::int32_t bidirectional;
    std::int32_t outlierEnabled;
    std::int32_t saturatedEnabled;
    std::int32_t reflectionEnabled;
};

struct StateRecord {
    double general;
    double lens;
    double led;
    double pcb;
    double dmd;
    std::int32_t connected;
    std::int32_t available;
    std::int32_t live;
    std::int32_t reserved;
};

SettingsRecord toRecord(const Settings& settings);
// Sets the eleven public leaves of the given tree, each with its range check (std::out_of_range);
// the internal settings stay as they are.
void applyRecord(const SettingsRecord& record, Settings& settings);

StateRecord toRecord(const CameraState& state);
CameraState fromRecord(const StateRecord& record);

// The sixteen version texts of a frame's information, group by group (TalvoStudio, TalvoAPI,
// TalvoCameraToshibaTeli, TalvoCameraFile), each as FileDescription, FileVersion,
// ProductVersion, Comments.
inline constexpr int frameInfoTextCount = 16;
std::string frameInfoText(const FrameInfo& info, int index);
void setFrameInfoText(FrameInfo& info, int index, const std::string& text);

// Whole seconds since 1970-01-01 UTC, rounded down so that a time before 1970 keeps its date.
std::int64_t secondsOf(const FrameInfo& info);
void setSeconds(FrameInfo& info, std::int64_t seconds);

} // namespace Talvo::NET
