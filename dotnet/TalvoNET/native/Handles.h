#pragma once

// The objects behind the handles that libTalvoNETNative.so hands to managed code, and the
// helpers the other native libraries of the .NET bindings use to reach them. Not for clients.

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>
#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <memory>
#include <string>
#include <utility>

#define TALVO_NET_API __attribute__((visibility("default")))

namespace Talvo::NET {

enum class Kind : int {
    Application = 1,
    Camera,
    Frame,
    PointCloud,
    DeviceCloud,
    ComputeDevice,
    SerialNumber,
    CameraRevision,
    FrameInfo,
};

// One native object owned by one managed wrapper. While an application object exists, every
// handle made holds a share of it, so the application goes only with the last object that may
// still need its logger and camera machinery, whatever order the finalisers run in.
struct TALVO_NET_API Handle {
    explicit Handle(Kind kind);
    virtual ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const Kind kind;
    std::shared_ptr<Application> application;
};

template <class T> struct Boxed final : Handle {
    static constexpr Kind kindOf();
    template <class... Args> explicit Boxed(Args&&... args) : Handle(kindOf()), value(std::forward<Args>(args)...) {}
    // Destroyed before the base, so before the application share goes.
    T value;
};

template <> constexpr Kind Boxed<Camera>::kindOf() { return Kind::Camera; }
template <> constexpr Kind Boxed<Frame>::kindOf() { return Kind::Frame; }
template <> constexpr Kind Boxed<PointCloud>::kindOf() { return Kind::PointCloud; }
template <> constexpr Kind Boxed<DeviceCloud>::kindOf() { return Kind::DeviceCloud; }
template <> constexpr Kind Boxed<ComputeDevice>::kindOf() { return Kind::ComputeDevice; }
template <> constexpr Kind Boxed<SerialNumber>::kindOf() { return Kind::SerialNumber; }
template <> constexpr Kind Boxed<CameraRevision>::kindOf() { return Kind::CameraRevision; }
template <> constexpr Kind Boxed<FrameInfo>::kindOf() { return Kind::FrameInfo; }

// Registers the handle as live and hands out its address.
TALVO_NET_API Handle* registerHandle(std::unique_ptr<Handle> handle);

template <class T> Handle* makeHandle(T value)
{
    return registerHandle(std::make_unique<Boxed<T>>(std::move(value)));
}

// The object behind a live handle of that kind; ArgumentInvalidException for any other address,
// so that a stray pointer from managed code is refused instead of followed.
TALVO_NET_API Handle& checkedHandle(const void* address, Kind kind);

template <class T> T& unbox(const void* address)
{
    return static_cast<Boxed<T>&>(checkedHandle(address, Boxed<T>::kindOf())).value;
}

// A failure chain as managed code rebuilds it: one record per level, outermost first.
struct Error;

// Runs the body; any exception becomes the returned chain, null on success. Never throws.
template <class Body> Error* guard(Body&& body) noexcept;

TALVO_NET_API Error* errorFromCurrentException() noexcept;

template <class Body> Error* guard(Body&& body) noexcept
{
    try {
        body();
        return nullptr;
    } catch (...) {
        return errorFromCurrentException();
    }
}

// A copy of the text in memory that managed code frees with talvo_net_string_free.
TALVO_NET_API char* copyString(const std::string& text);

} // namespace Talvo::NET

// Releases a handle once; an address that is not live is counted and left alone.
extern "C" TALVO_NET_API void talvo_net_release(void* address) noexcept;
