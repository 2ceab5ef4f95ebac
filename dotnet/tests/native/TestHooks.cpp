// Test hooks of the .NET bindings: chosen failure chains, frames over given clouds, and a
// scripted camera that delivers frames on a thread of its own.

#include "Callbacks.h"
#include "Errors.h"
#include "Handles.h"

#include <TalvoAPI/Camera.h>
#include <TalvoCommon/InternalExceptions.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Talvo;
using namespace Talvo::NET;

namespace {

#define HOOK extern "C" __attribute__((visibility("default")))

struct NotStandard {};

class PlainTalvoException : public Exception {
public:
    explicit PlainTalvoException(const std::string& message) : Exception(message) {}
};

void throwScenario(int scenario)
{
    switch (scenario) {
    case 1: // a runtime failure caused by an I/O failure
        try {
            throw IOException("disk gone");
        } catch (...) {
            std::throw_with_nested(RuntimeException("capture failed"));
        }
    case 2: // three levels: argument, logic, runtime
        try {
            try {
                throw RuntimeException("level 3");
            } catch (...) {
                std::throw_with_nested(LogicException("level 2"));
            }
        } catch (...) {
            std::throw_with_nested(ArgumentInvalidException("level 1", "value"));
        }
    case 3: // a cause that is no standard exception
        try {
            throw NotStandard{};
        } catch (...) {
            std::throw_with_nested(IOException("outer"));
        }
    case 4:
        throw NotStandard{};
    case 5:
        throw MissingApplicationException();
    case 6:
        throw std::out_of_range("Iris out of range");
    case 7:
        throw PlainTalvoException("plain");
    case 8:
        throw DLPCException("projector refused");
    case 9:
        throw ArgumentOutOfRangeException("index", 9, 0, 3);
    case 10:
        throw ArgumentNullException("frame");
    default:
        return;
    }
}

// What a scripted camera keeps; the hooks reach it through the camera's handle address.
struct Script {
    std::mutex mutex;
    Settings current;
    FrameCallback callback;

    // Each frame carries a cloud of 1 x (index + 1) points so that the receiver can tell them
    // apart. The frames come from a thread of their own, as a camera's callback thread.
    void emit(int count)
    {
        emitWith(count, [](int i) { return DeviceCloud(PointCloud(1, std::size_t(i) + 1)); });
    }

    // Every frame over one cloud of the given size, made before the first frame: the cost of
    // a delivery without the cost of making points.
    void emitShared(int count, std::size_t rows, std::size_t cols)
    {
        const DeviceCloud cloud{PointCloud(rows, cols)};
        emitWith(count, [&](int) { return cloud; });
    }

    template <class MakeCloud> void emitWith(int count, MakeCloud makeCloud)
    {
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) {
                FrameCallback call;
                {
                    const std::lock_guard lock(mutex);
                    call = callback;
                }
                Frame frame;
                frame.getImpl().setDeviceCloud(makeCloud(i));
                if (call)
                    call(std::move(frame));
            }
        });
        producer.join();
    }
};

class ScriptedCamera final : public CameraImpl::Interface {
public:
    explicit ScriptedCamera(std::shared_ptr<Script> script) : script(std::move(script)) {}

    DeviceCloud allocateDeviceCloud() override { return DeviceCloud(PointCloud(2, 2)); }
    void setSettings(Settings next) override
    {
        const std::lock_guard lock(script->mutex);
        script->current = std::move(next);
    }
    void connect() override {}
    void disconnect() override {}
    Settings settings() override
    {
        const std::lock_guard lock(script->mutex);
        return script->current;
    }
    CameraState state() override { return CameraState(); }
    void setComputeDevice(ComputeDevice) override {}
    void setFrameCallback(FrameCallback next) override
    {
        const std::lock_guard lock(script->mutex);
        script->callback = std::move(next);
    }
    Frame capture(DeviceCloud&) override { return Frame(); }
    Frame capture() override { return Frame(); }
    void startLive() override {}
    void stopLive() override {}
    std::string modelName() override { return "Scripted"; }
    CameraRevision revision() override { return CameraRevision(3, 1); }
    SerialNumber serialNumber() override { return SerialNumber("SCRIPT-1"); }
    std::string firmwareVersion() override { return "TALVO 0.9.21"; }
    std::string toString() override { return "Scripted camera"; }
    ComputeDevice computeDevice() override { return ComputeDevice(); }
    void setStateChangedCallback(StateChangedCallback) override {}
    void setProgressCallback(ProgressCallback) override {}

private:
    std::shared_ptr<Script> script;
};

std::mutex scriptsMutex;
std::map<const void*, std::weak_ptr<Script>> scripts;

std::shared_ptr<Script> scriptOf(const void* camera)
{
    unbox<Camera>(camera);
    const std::lock_guard lock(scriptsMutex);
    const auto found = scripts.find(camera);
    std::shared_ptr<Script> script = found == scripts.end() ? nullptr : found->second.lock();
    if (!script)
        throw LogicException("not a scripted camera");
    return script;
}

} // namespace

HOOK Error* talvo_net_test_throw(int scenario)
{
    return guard([&] { throwScenario(scenario); });
}

// A frame whose device cloud holds the points of the given cloud.
HOOK Error* talvo_net_test_frame(void* cloud, void** out)
{
    return guard([&] {
        Frame frame;
        frame.getImpl().setDeviceCloud(DeviceCloud(unbox<PointCloud>(cloud)));
        *out = makeHandle(std::move(frame));
    });
}

// The same with the frame's time stamp at the given whole seconds since 1970 UTC.
HOOK Error* talvo_net_test_frame_taken_at(void* cloud, std::int64_t seconds, void** out)
{
    return guard([&] {
        Frame frame;
        frame.getImpl().setDeviceCloud(DeviceCloud(unbox<PointCloud>(cloud)));
        FrameInfo info = frame.info();
        info.set(FrameInfo::TimeStamp(TypedTree::TimePoint(std::chrono::seconds(seconds))));
        frame.getImpl().setInfo(info);
        *out = makeHandle(std::move(frame));
    });
}

HOOK Error* talvo_net_test_scripted_camera(void** out)
{
    return guard([&] {
        auto script = std::make_shared<Script>();
        void* handle = makeHandle(Camera(CameraImpl(std::make_unique<ScriptedCamera>(script))));
        const std::lock_guard lock(scriptsMutex);
        scripts[handle] = script;
        *out = handle;
    });
}

HOOK Error* talvo_net_test_emit(void* camera, int count)
{
    return guard([&] { scriptOf(camera)->emit(count); });
}

HOOK Error* talvo_net_test_emit_shared(void* camera, int count, std::int32_t rows, std::int32_t cols)
{
    return guard([&] { scriptOf(camera)->emitShared(count, std::size_t(rows), std::size_t(cols)); });
}

HOOK Error* talvo_net_test_set_setting(void* camera, const char* path, const char* text)
{
    return guard([&] {
        Camera& native = unbox<Camera>(camera);
        Settings settings = native.settings();
        settings.getSettingsInternal().set(path, text);
        native.setSettings(settings);
    });
}

HOOK Error* talvo_net_test_get_setting(void* camera, const char* path, char** out)
{
    return guard([&] { *out = copyString(unbox<Camera>(camera).settings().getSettingsInternal().getString(path)); });
}
