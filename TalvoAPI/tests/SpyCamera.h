/*
 * Replaces a real camera behind the CameraImpl interface: each operation notes its name first,
 * then returns a default or fixed value, and neither settings nor callbacks are kept. The journal
 * is shared both ways: a test sets the serial, availability and failure flag at any time, and the
 * spy reads them on the next call.
 */
#pragma once

// A camera implementation for tests: records the operations it receives in a journal that
// outlives it, reports a state the test sets, and notes its own destruction.

#include <TalvoAPI/Camera.h>

#include <TalvoCommon/Exception.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvo::Testing {

// Held by shared_ptr from both the spy and the test, so the test can still read it once the spy is
// gone.
struct SpyJournal {
    // In call order, repeats included.
    std::vector<std::string> calls;
    std::string serial = "SPY-1";
    bool connected = false;
    bool available = true;
    bool stateThrows = false;
    bool destroyed = false;
};

class SpyCamera final : public CameraImpl::Interface {
public:
    // The parameter hides the member of the same name, and the move takes from the parameter. The
    // journal must not be null, as it is dereferenced without a check.
    explicit SpyCamera(std::shared_ptr<SpyJournal> journal) : journal(std::move(journal)) {}
    ~SpyCamera() override { journal->destroyed = true; }

    // The comma operator notes the call, then yields the right-hand value.
    DeviceCloud allocateDeviceCloud() override { return note("allocateDeviceCloud"), DeviceCloud(); }
    void setSettings(Settings) override { note("setSettings"); }
    void connect() override
    {
        note("connect");
        journal->connected = true;
    }
    // Leaves connected set, so code that asks whether a unit is in use must look at destroyed too.
    void disconnect() override { note("disconnect"); }
    Settings settings() override { return note("settings"), Settings(); }
    CameraState state() override
    {
        // Noted before the throw, so a failed query appears in the journal as well.
        note("state");
        if (journal->stateThrows)
            throw RuntimeException("Could not load TalvoCameraToshibaTeli, error code 2");
        CameraState state;
        state.set(CameraState::Connected(journal->connected));
        state.set(CameraState::Available(journal->available));
        return state;
    }
    void setComputeDevice(ComputeDevice) override { note("setComputeDevice"); }
    void setFrameCallback(FrameCallback) override { note("setFrameCallback"); }
    // A text of its own tells this overload apart from the plain capture.
    Frame capture(DeviceCloud&) override { return note("capture into a cloud"), Frame(); }
    Frame capture() override { return note("capture"), Frame(); }
    void startLive() override { note("startLive"); }
    void stopLive() override { note("stopLive"); }
    std::string modelName() override { return note("modelName"), "Spy"; }
    CameraRevision revision() override { return note("revision"), CameraRevision(); }
    SerialNumber serialNumber() override { return note("serialNumber"), SerialNumber(journal->serial); }
    std::string firmwareVersion() override { return note("firmwareVersion"), "TALVO 0.9.21"; }
    std::string toString() override { return note("toString"), "CameraInfo: {Serial: " + journal->serial + "}"; }
    ComputeDevice computeDevice() override { return note("computeDevice"), ComputeDevice(); }
    void setStateChangedCallback(StateChangedCallback) override { note("setStateChangedCallback"); }
    void setProgressCallback(ProgressCallback) override { note("setProgressCallback"); }

private:
    void note(const std::string& call) { journal->calls.push_back(call); }

    std::shared_ptr<SpyJournal> journal;
};

// A client handle over a new spy.
inline Camera spyCamera(const std::shared_ptr<SpyJournal>& journal)
{
    // The handle owns the spy; the caller keeps just the journal.
    return Camera(CameraImpl(std::make_unique<SpyCamera>(journal)));
}

} // namespace Talvo::Testing
