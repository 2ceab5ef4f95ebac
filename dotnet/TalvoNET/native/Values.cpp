/*
 * Converts settings, camera state and frame information between the library's typed trees and the
 * flat values that cross to managed code. Flags travel as 32-bit integers, where any nonzero value
 * reads back as true. The version texts share one running index, split into group and field by
 * dividing by four, and time stamps travel as whole seconds.
 */
#include "Values.h"

#include <TalvoCommon/InternalExceptions.h>

#include <chrono>

namespace Talvo::NET {

SettingsRecord toRecord(const Settings& s)
{
    SettingsRecord r{};
    r.blueBalance = s.blueBalance().value();
    r.redBalance = s.redBalance().value();
    // Only the bare count crosses; applyRecord wraps it in microseconds again, so the two must
    // agree on the unit.
    r.exposureMicroseconds = s.exposureTime().value().count();
    r.iris = s.iris().value();
    r.brightness = s.brightness().value();
    r.contrastThreshold = s.filters().contrast().threshold().value();
    r.outlierThreshold = s.filters().outlier().threshold().value();
    r.bidirectional = s.bidirectional().value();
    r.outlierEnabled = s.filters().outlier().isEnabled().value();
    r.saturatedEnabled = s.filters().saturated().isEnabled().value();
    r.reflectionEnabled = s.filters().reflection().isEnabled().value();
    return r;
}

void applyRecord(const SettingsRecord& r, Settings& s)
{
    using F = Settings::Filters;
    // Checked on a copy, so that a refused value leaves the caller's tree as it was.
    Settings next = s;
    // A setter that throws ends the chain here, before anything is written back to s.
    next.set(Settings::BlueBalance(r.blueBalance))
        .set(Settings::RedBalance(r.redBalance))
        .set(Settings::ExposureTime(std::chrono::microseconds(r.exposureMicroseconds)))
        .set(Settings::Iris(r.iris))
        .set(Settings::Brightness(r.brightness))
        .set(Settings::Bidirectional(r.bidirectional != 0))
        .set(F::Contrast::Threshold(r.contrastThreshold))
        .set(F::Outlier::Enabled(r.outlierEnabled != 0))
        .set(F::Outlier::Threshold(r.outlierThreshold))
        .set(F::Saturated::Enabled(r.saturatedEnabled != 0))
        .set(F::Reflection::Enabled(r.reflectionEnabled != 0));
    // Reached only once every value was accepted. As next began as a copy of s, the settings that
    // the record lacks carry over unchanged.
    s = std::move(next);
}

StateRecord toRecord(const CameraState& s)
{
    // Zeroed first, so that the reserved field, which nothing below assigns, crosses with a
    // defined value.
    StateRecord r{};
    r.general = s.temperature().general().value();
    r.lens = s.temperature().lens().value();
    r.led = s.temperature().led().value();
    r.pcb = s.temperature().pcb().value();
    r.dmd = s.temperature().dmd().value();
    r.connected = s.isConnected().value();
    r.available = s.isAvailable().value();
    r.live = s.live().value();
    return r;
}

// Builds on a default state rather than an existing one, and ignores the reserved field.
CameraState fromRecord(const StateRecord& r)
{
    using T = CameraState::Temperature;
    CameraState s;
    s.set(CameraState::Connected(r.connected != 0))
        .set(CameraState::Available(r.available != 0))
        .set(CameraState::Live(r.live != 0))
        .set(T::General(r.general))
        .set(T::Lens(r.lens))
        .set(T::LED(r.led))
        .set(T::PCB(r.pcb))
        .set(T::DMD(r.dmd));
    return s;
}

namespace {

using Versions = FrameInfo::SoftwareVersion;

// Callers pass index % 4 of a checked index, so the default case stands for field 3 alone.
template <class Group> std::string groupText(const Group& group, int field)
{
    switch (field) {
    case 0:
        return group.fileDescription().value();
    case 1:
        return group.fileVersion().value();
    case 2:
        return group.productVersion().value();
    default:
        return group.comments().value();
    }
}

// The leaf type nested in Group tells the tree which group the text belongs to. The field order
// must match groupText, or a text would be read back from another field than it was written to.
template <class Group> void setGroupText(FrameInfo& info, int field, const std::string& text)
{
    switch (field) {
    case 0:
        info.set(typename Group::FileDescription(text));
        break;
    case 1:
        info.set(typename Group::FileVersion(text));
        break;
    case 2:
        info.set(typename Group::ProductVersion(text));
        break;
    default:
        info.set(typename Group::Comments(text));
        break;
    }
}

// Has to run before the index is split, because the default cases would accept bad values: 16
// gives group 4 and would land in the last group, and -1 gives group 0, field -1 and would land in
// the comments of the first.
void checkIndex(int index)
{
    if (index < 0 || index >= frameInfoTextCount)
        throw ArgumentOutOfRangeException("index", index, 0, frameInfoTextCount - 1);
}

} // namespace

std::string frameInfoText(const FrameInfo& info, int index)
{
    checkIndex(index);
    const Versions& v = info.softwareVersion();
    // Index 6, for example, gives group 6 / 4 = 1 and field 6 % 4 = 2, the product version of
    // TalvoAPI.
    switch (index / 4) {
    case 0:
        return groupText(v.talvoStudio(), index % 4);
    case 1:
        return groupText(v.talvoAPI(), index % 4);
    case 2:
        return groupText(v.talvoCameraToshibaTeli(), index % 4);
    default:
        return groupText(v.talvoCameraFile(), index % 4);
    }
}

void setFrameInfoText(FrameInfo& info, int index, const std::string& text)
{
    checkIndex(index);
    // Same split and group order as frameInfoText: index 13 is group 3, field 1, the file version
    // of TalvoCameraFile.
    switch (index / 4) {
    case 0:
        setGroupText<Versions::TalvoStudio>(info, index % 4, text);
        break;
    case 1:
        setGroupText<Versions::TalvoAPI>(info, index % 4, text);
        break;
    case 2:
        setGroupText<Versions::TalvoCameraToshibaTeli>(info, index % 4, text);
        break;
    default:
        setGroupText<Versions::TalvoCameraFile>(info, index % 4, text);
        break;
    }
}

std::int64_t secondsOf(const FrameInfo& info)
{
    const auto since = info.timeStamp().value().time_since_epoch();
    // A plain duration_cast would truncate toward zero: 1.5 s before the epoch must give -2, not
    // -1.
    return std::chrono::floor<std::chrono::seconds>(since).count();
}

void setSeconds(FrameInfo& info, std::int64_t seconds)
{
    // Seconds that do not fit the 100 ns ticks of a time stamp are refused, not wrapped.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10000000;
    // Compared before the conversion multiplies by ten million. The limit is 922337203685; one
    // second more would exceed the 64-bit range.
    if (seconds > limit || seconds < -limit)
        throw std::runtime_error("failed to convert date to timestamp");
    // The stamp gets whole seconds, so writing back a value from secondsOf drops the fraction.
    info.set(FrameInfo::TimeStamp(TypedTree::TimePoint(std::chrono::seconds(seconds))));
}

} // namespace Talvo::NET
