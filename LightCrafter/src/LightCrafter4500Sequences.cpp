#include <LightCrafter/LightCrafter4500.h>

#include "DLPC350Commands.h"
#include "DLPC350MultiUSB.h"
#include "PatternSequences.h"
#include "ProjectorLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace Talvo {

namespace {

std::string durationText(std::chrono::microseconds duration)
{
    std::ostringstream text;
    using Serialization::operator<<;
    text << duration;
    return text.str();
}

constexpr std::uint32_t minimumFramePeriodMargin = 230; // microseconds beyond the exposure
constexpr int exposureAdjustments = 21;
constexpr std::uint32_t exposureAdjustmentStep = 5;

} // namespace

void LightCrafter4500::setupPatternSequence(int sequence)
{
    const auto entries = Projector::patternLutFor(sequence, ledSelection);
    std::lock_guard lock(mutex);
    bool sent = false;
    try {
        configureSequence(sequence, entries, sent);
    } catch (...) {
        // A half-written configuration must not pass for the sequence stored before it.
        if (sent) {
            currentSequence = Projector::noPatternSequence;
            patterns = 0;
        }
        throw;
    }
}

void LightCrafter4500::configureSequence(
    int sequence, const std::vector<Projector::PatternLutEntry>& entries, bool& sent)
{
    const auto list = Projector::buildImageList(entries);
    // Each controller command: the device check, then the command, then its failure text.
    const auto command = [&](auto&& send, const char* failure) {
        requireDevice();
        sent = true;
        if (send() < 0)
            throw DLPCException(failure);
    };

    command([&] { return DLPC350::setPowerMode(*context, 0); }, "Failed to set the power mode of the projector.");
    command([&] { return DLPC350::setDisplayMode(*context, 1); }, "Failed to set display mode of the projector.");
    const int count = static_cast<int>(entries.size());
    if (count < 1 || count > 128)
        throw ArgumentOutOfRangeException("numLutEntries", count, 1, 128);
    if (count > 64)
        throw ArgumentOutOfRangeException("numPatsForTrigOut2", count, 1, 64);
    command([&] { return DLPC350::setPatternConfiguration(*context, count, 1, count, unsigned(list.images.size())); },
        "Failed to set pattern configuration on the projector.");
    command([&] { return DLPC350::setPatternDisplayMode(*context, false); },
        "Failed to set the pattern display mode of the projector.");
    applyExposure(exposure, framePeriod);
    command([&] { return DLPC350::setPatternTriggerMode(*context, 1); },
        "Failed to update the pattern trigger mode of the projector.");
    if (list.images.empty())
        throw ArgumentNullException("lutEntries");
    command([&] { return DLPC350::sendImageLut(*context, list.images.data(), int(list.images.size())); },
        "Failed to send image LUT to the projector.");
    command([&] { return DLPC350::clearPatternLut(*context); }, "Failed to clear the pattern LUT from the projector.");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.bitDepth < 1 || entry.bitDepth > 8)
            throw ArgumentOutOfRangeException("bitDepth", entry.bitDepth, 1, 8);
        // No LED at all would project black patterns that decode to nothing.
        if (entry.ledSelect < 1 || entry.ledSelect > 7)
            throw ArgumentOutOfRangeException("LEDSelect", std::uint32_t(entry.ledSelect), 1u, 7u);
        command(
            [&] {
                return DLPC350::addPatternLutEntry(*context, 0, entry.patternNumber, entry.bitDepth, entry.ledSelect,
                    false, true, list.bufferSwap[i], false);
            },
            "Failed to add the specified pattern LUT entry to the projector's pattern LUT data.");
    }
    command(
        [&] { return DLPC350::sendPatternLut(*context); }, "Failed to send the current pattern LUT to the projector.");
    const int status = validatePatternLutData();
    if (status != 0)
        throw RuntimeException(Projector::patternLutStatusText(status));
    currentSequence = sequence;
    patterns = count;
}

void LightCrafter4500::applyExposure(std::uint32_t exposureTime, std::uint32_t period)
{
    const auto minimum = std::uint32_t(minimumExposureTime.count());
    if (exposureTime < minimum)
        throw ArgumentInvalidException(
            Projector::format("Invalid exposure time was specified for the projector. The exposure time must be at "
                              "least %s.",
                durationText(minimumExposureTime)),
            "exposureTime", exposureTime);
    if (period != exposureTime) {
        if (period < exposureTime)
            throw ArgumentInvalidException("Invalid frame period was specified for the projector. The frame period "
                                           "cannot be less than the exposure time.",
                "framePeriod", period);
        if (period - exposureTime < minimumFramePeriodMargin)
            throw ArgumentInvalidException(
                Projector::format("Invalid frame period was specified for the projector. The frame period must either "
                                  "be equal to the exposure time, or at least %s greater.",
                    durationText(std::chrono::microseconds(minimumFramePeriodMargin))),
                "framePeriod", period);
    }
    const char* const failure = "Failed to update the exposure time & frame period of the projector.";
    requireDevice();
    if (const int result = DLPC350::setExposureAndFramePeriod(*context, exposureTime, period); result < 0)
        throw DLPCException(failure, result);
    if (!(validatePatternLutData() & 1))
        return;

    // The controller refused the timing: run it a little shorter, never below the minimum.
    for (int k = 1; k <= exposureAdjustments; ++k) {
        const std::uint32_t step = exposureAdjustmentStep * std::uint32_t(k);
        if (exposureTime < minimum + step)
            throw DLPCException(failure);
        const std::uint32_t adjusted = exposureTime - step;
        requireDevice();
        const int result
            = DLPC350::setExposureAndFramePeriod(*context, adjusted, period == exposureTime ? adjusted : period);
        if (result < 0)
            throw DLPCException(failure, result);
        if (!(validatePatternLutData() & 1)) {
            Projector::log(Projector::Warning, __FILE__, __LINE__,
                Projector::format("The requested exposure time, %s, could not be set. The exposure time "
                                  "was set to %s instead.",
                    durationText(std::chrono::microseconds(exposureTime)),
                    durationText(std::chrono::microseconds(adjusted))));
            return;
        }
    }
    throw DLPCException(failure);
}

int LightCrafter4500::validatePatternLutData()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int status = 0x80;
    Clock::duration elapsed{};
    while ((status & 0x80) && elapsed < timing.validationLimit) {
        requireDevice();
        std::uint8_t reported = 0;
        if (DLPC350::validatePatternLut(*context, reported) < 0)
            throw DLPCException("Failed to validate the projector's pattern LUT data.");
        status = reported;
        elapsed = Clock::now() - start;
        std::this_thread::sleep_for(timing.validationPause);
    }
    return elapsed > timing.validationLimit ? 0x100 : status;
}

} // namespace Talvo
