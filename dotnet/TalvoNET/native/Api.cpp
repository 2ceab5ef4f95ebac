// The C entry points of libTalvoNETNative.so. Each returns null on success or the failure chain
// (talvo_net_error_*); no exception ever leaves one. Texts are UTF-8; a text handed out is
// freed with talvo_net_free.

#include "Callbacks.h"
#include "Errors.h"
#include "Handles.h"
#include "Values.h"

#include <TalvoAPI/Application.h>
#include <TalvoAPI/FrameHdr.h>
#include <TalvoCommon/InternalExceptions.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace Talvo;
using namespace Talvo::NET;

namespace {

using Out = void**;

// T is deduced from the argument, so the type behind the new handle follows from what the caller
// passes, and later calls must unbox that same type. The slot is written only once makeHandle has
// returned, so a throw leaves it untouched.
template <class T> void put(Out out, T value) { *out = makeHandle(std::move(value)); }

// Hands out a copy, because the strings passed in are mostly temporaries that end with the
// statement.
void putText(char** out, const std::string& text) { *out = copyString(text); }

// Applications are kept in the handle's own application field and not unboxed like the other
// types. The kind is checked first, then that the field is set, so that the dereference never
// meets an empty pointer.
Application& applicationOf(void* handle)
{
    Handle& h = checkedHandle(handle, Kind::Application);
    if (!h.application)
        throw LogicException("No Application implementation");
    return *h.application;
}

// Null gives default-constructed settings; otherwise the record is laid over those defaults.
// talvo_camera_set_settings does not use this, since it has to start from the camera's current
// values.
Settings settingsFrom(const SettingsRecord* record)
{
    Settings settings;
    if (record)
        applyRecord(*record, settings);
    return settings;
}

// Turns a required C string into a std::string. Null must be caught first, because building a
// std::string from a null pointer is undefined; name is the argument the exception reports.
std::string textOf(const char* text, const char* name)
{
    if (!text)
        throw ArgumentNullException(name);
    return text;
}

// One colour channel: the value truncated to a whole number and reduced modulo 256. Values
// that have no whole number in 0 .. 2^32 - 1 are defined too: NaN, infinities and negative
// values give 0, larger values are first reduced modulo 2^32.
std::uint8_t colourByte(float value)
{
    // Worked example: 300.7 is truncated to 300, and 300 % 256 gives 44. The fmod keeps the value
    // below 2^32, so the conversion to an integer is always in range; converting an out-of-range
    // floating value would be undefined. Floats from 2^32 up are multiples of 512, so they all end
    // as 0.
    const double d = value;
    if (!std::isfinite(d) || d < 0.0)
        return 0;
    return std::uint8_t(std::uint64_t(std::fmod(std::trunc(d), 4294967296.0)) % 256u);
}

} // namespace

extern "C" {

// Application

TALVO_NET_API Error* talvo_application_create(Out out)
{
    return guard([&] {
        // Shared ownership: the handle and the call to setCurrentApplication below get the same
        // object.
        auto application = std::make_shared<Application>();
        auto handle = std::make_unique<Handle>(Kind::Application);
        // Filled in by hand instead of through put, because applicationOf looks for the
        // application in this field and for this kind.
        handle->application = application;
        *out = registerHandle(std::move(handle));
        // Comes last, so that a failure to register the handle leaves the current application as
        // it was.
        setCurrentApplication(application);
    });
}

// Null settings: the native defaults. Null serial: the first camera not yet connected.
TALVO_NET_API Error* talvo_application_connect_camera(
    void* app, const char* serial, const SettingsRecord* settings, Out out)
{
    return guard([&] {
        Application& application = applicationOf(app);
        // Converted before the serial is looked at, so both branches connect with the same
        // settings. Only a null serial selects the first free camera; an empty text is still
        // passed on as a serial number.
        const Settings native = settingsFrom(settings);
        if (serial)
            put(out, application.connectCamera(SerialNumber(serial), native));
        else
            put(out, application.connectCamera(native));
    });
}

TALVO_NET_API Error* talvo_application_create_file_camera(
    void* app, const char* path, const SettingsRecord* settings, Out out)
{
    return guard([&] {
        Application& application = applicationOf(app);
        // A null path is refused under the name fileName, while null settings are accepted and
        // mean the defaults.
        put(out, application.createFileCamera(textOf(path, "fileName"), settingsFrom(settings)));
    });
}

// A malloc'd array of camera handles.
TALVO_NET_API Error* talvo_application_cameras(void* app, void*** out, std::int32_t* count)
{
    return guard([&] {
        std::vector<Camera> cameras = applicationOf(app).cameras();
        std::vector<void*> handles;
        // Until the array is handed over, this function owns the handles made so far, so any
        // failure on the way has to release them.
        try {
            // Each camera is moved into a handle of its own, which the caller releases separately
            // from the array.
            for (Camera& camera : cameras)
                handles.push_back(makeHandle(std::move(camera)));
            // Asks for at least one element: malloc(0) may return null, which the check below
            // would take for running out of memory. With no cameras the caller therefore still
            // gets a non-null array and a count of 0.
            auto* list = static_cast<void**>(std::malloc(std::max<std::size_t>(1, handles.size()) * sizeof(void*)));
            if (!list)
                throw std::bad_alloc();
            // The data pointer of an empty vector may be null, which memcpy does not accept even
            // for zero bytes.
            if (!handles.empty())
                std::memcpy(list, handles.data(), handles.size() * sizeof(void*));
            *out = list;
            *count = std::int32_t(handles.size());
        } catch (...) {
            // Reached when making a handle, growing the vector or the allocation fails. The
            // outputs have not been written by then, so the caller holds none of these handles.
            for (void* handle : handles)
                talvo_net_release(handle);
            throw;
        }
    });
}

TALVO_NET_API Error* talvo_application_default_compute_device(void* app, Out out)
{
    return guard([&] { put(out, applicationOf(app).defaultComputeDevice()); });
}

TALVO_NET_API Error* talvo_application_set_default_compute_device(void* app, void* device)
{
    // Both handles are resolved before the setter runs, so a wrong one changes nothing.
    return guard([&] { applicationOf(app).setDefaultComputeDevice(unbox<ComputeDevice>(device)); });
}

// Camera

TALVO_NET_API Error* talvo_camera_create(Out out)
{
    return guard([&] { put(out, Camera()); });
}

TALVO_NET_API Error* talvo_camera_connect(void* camera)
{
    // unbox yields a reference to the object behind the handle, so the call acts on that camera
    // and not on a copy. The other camera calls work the same way.
    return guard([&] { unbox<Camera>(camera).connect(); });
}

TALVO_NET_API Error* talvo_camera_disconnect(void* camera)
{
    return guard([&] { unbox<Camera>(camera).disconnect(); });
}

TALVO_NET_API Error* talvo_camera_start_live(void* camera)
{
    return guard([&] { unbox<Camera>(camera).startLive(); });
}

TALVO_NET_API Error* talvo_camera_stop_live(void* camera)
{
    return guard([&] { unbox<Camera>(camera).stopLive(); });
}

TALVO_NET_API Error* talvo_camera_capture(void* camera, Out out)
{
    // Every successful capture gives the caller a new frame handle; the camera handle stays valid
    // and separate from it.
    return guard([&] { put(out, unbox<Camera>(camera).capture()); });
}

TALVO_NET_API Error* talvo_camera_allocate_device_cloud(void* camera, Out out)
{
    return guard([&] { put(out, unbox<Camera>(camera).allocateDeviceCloud()); });
}

// Starts from the camera's own settings, so that only the public leaves change and the
// internal settings (calibration, depth limits, driver, ...) stay as they are.
TALVO_NET_API Error* talvo_camera_set_settings(void* camera, const SettingsRecord* record)
{
    return guard([&] {
        if (!record)
            throw ArgumentNullException("settings");
        Camera& native = unbox<Camera>(camera);
        // A working copy: if applying the record throws, the camera has not been touched. The
        // camera then gets the complete settings in one call.
        Settings settings = native.settings();
        applyRecord(*record, settings);
        native.setSettings(std::move(settings));
    });
}

TALVO_NET_API Error* talvo_camera_settings(void* camera, SettingsRecord* out)
{
    // The record is plain caller memory, so there is nothing to release afterwards, unlike the
    // calls that return a handle.
    return guard([&] { *out = toRecord(unbox<Camera>(camera).settings()); });
}

TALVO_NET_API Error* talvo_camera_state(void* camera, StateRecord* out)
{
    return guard([&] { *out = toRecord(unbox<Camera>(camera).state()); });
}

TALVO_NET_API Error* talvo_camera_set_frame_callback(
    void* camera, FrameThunk call, ReleaseThunk release, void* delegateRoot)
{
    return guard([&] {
        // Made first: from here on the callback owns the delegate's root, also when the camera refuses.
        FrameCallback callback = makeFrameCallback(call, release, delegateRoot);
        // Must stay after makeFrameCallback. If the handle were resolved first and refused, the
        // exception would leave before anything owned the delegate's root; this way unwinding
        // destroys the callback, which does own it.
        unbox<Camera>(camera).setFrameCallback(std::move(callback));
    });
}

TALVO_NET_API Error* talvo_camera_model_name(void* camera, char** out)
{
    return guard([&] { putText(out, unbox<Camera>(camera).modelName()); });
}

TALVO_NET_API Error* talvo_camera_firmware_version(void* camera, char** out)
{
    return guard([&] { putText(out, unbox<Camera>(camera).firmwareVersion()); });
}

TALVO_NET_API Error* talvo_camera_to_string(void* camera, char** out)
{
    return guard([&] { putText(out, unbox<Camera>(camera).toString()); });
}

TALVO_NET_API Error* talvo_camera_serial_number(void* camera, Out out)
{
    // Returned as a handle, not a text; talvo_serial_number_to_string turns it into one.
    return guard([&] { put(out, unbox<Camera>(camera).serialNumber()); });
}

TALVO_NET_API Error* talvo_camera_revision(void* camera, Out out)
{
    // Also a handle, to be read with talvo_camera_revision_parts or
    // talvo_camera_revision_to_string.
    return guard([&] { put(out, unbox<Camera>(camera).revision()); });
}

TALVO_NET_API Error* talvo_camera_compute_device(void* camera, Out out)
{
    return guard([&] { put(out, unbox<Camera>(camera).computeDevice()); });
}

TALVO_NET_API Error* talvo_camera_set_compute_device(void* camera, void* device)
{
    // Two handles of different types: swapping them makes unbox ask for the wrong type on both.
    return guard([&] { unbox<Camera>(camera).setComputeDevice(unbox<ComputeDevice>(device)); });
}

// Frame

TALVO_NET_API Error* talvo_frame_create(Out out)
{
    return guard([&] { put(out, Frame()); });
}

TALVO_NET_API Error* talvo_frame_read(const char* path, Out out)
{
    // Builds a new frame from the file and a new handle for it, whereas talvo_frame_load reads
    // into a frame the caller already has.
    return guard([&] { put(out, Frame(textOf(path, "fileName"))); });
}

TALVO_NET_API Error* talvo_frame_point_cloud(void* frame, Out out)
{
    // The cloud gets its own handle, which is released independently of the frame's.
    return guard([&] { put(out, unbox<Frame>(frame).getPointCloud()); });
}

TALVO_NET_API Error* talvo_frame_save(void* frame, const char* path)
{
    return guard([&] { unbox<Frame>(frame).save(textOf(path, "fileName")); });
}

TALVO_NET_API Error* talvo_frame_load(void* frame, const char* path)
{
    // Works on the existing object, so the frame handle stays the same and no new one is made.
    return guard([&] { unbox<Frame>(frame).load(textOf(path, "fileName")); });
}

TALVO_NET_API Error* talvo_frame_info(void* frame, Out out)
{
    return guard([&] { put(out, unbox<Frame>(frame).info()); });
}

TALVO_NET_API Error* talvo_frame_settings(void* frame, SettingsRecord* out)
{
    // Uses the same record type as the camera's settings, so the result can be passed on to
    // talvo_camera_set_settings or to a connect call.
    return guard([&] { *out = toRecord(unbox<Frame>(frame).settings()); });
}

TALVO_NET_API Error* talvo_frame_state(void* frame, StateRecord* out)
{
    return guard([&] { *out = toRecord(unbox<Frame>(frame).state()); });
}

TALVO_NET_API Error* talvo_frame_device_cloud(void* frame, Out out)
{
    return guard([&] { put(out, unbox<Frame>(frame).deviceCloud()); });
}

// Frame information

TALVO_NET_API Error* talvo_frame_info_seconds(void* info, std::int64_t* out)
{
    // The time crosses the boundary as a whole number of seconds; talvo_frame_info_to_string takes
    // the same number back through setSeconds.
    return guard([&] { *out = secondsOf(unbox<FrameInfo>(info)); });
}

TALVO_NET_API Error* talvo_frame_info_text(void* info, std::int32_t index, char** out)
{
    // The index follows the order that setFrameInfoText uses, so texts read here for 0 up to
    // frameInfoTextCount - 1 can be passed back as the array of talvo_frame_info_to_string.
    return guard([&] { putText(out, frameInfoText(unbox<FrameInfo>(info), index)); });
}

// texts: the sixteen version texts in the order of frameInfoText.
TALVO_NET_API Error* talvo_frame_info_to_string(std::int64_t seconds, const char* const* texts, char** out)
{
    return guard([&] {
        if (!texts)
            throw ArgumentNullException("texts");
        // Rebuilds a native FrameInfo from plain values, so the text comes from the native
        // toString and the caller needs no frame information handle.
        FrameInfo info;
        setSeconds(info, seconds);
        // Reads exactly frameInfoTextCount entries, so a shorter array would be read past its end.
        // A null entry is refused like a null array, under the same argument name.
        for (int i = 0; i < frameInfoTextCount; ++i)
            setFrameInfoText(info, i, textOf(texts[i], "texts"));
        putText(out, info.toString());
    });
}

TALVO_NET_API Error* talvo_settings_to_string(const SettingsRecord* record, char** out)
{
    return guard([&] {
        // Needed although settingsFrom accepts null: without it a null record would silently print
        // the default settings.
        if (!record)
            throw ArgumentNullException("settings");
        putText(out, settingsFrom(record).toString());
    });
}

TALVO_NET_API Error* talvo_state_to_string(const StateRecord* record, char** out)
{
    return guard([&] {
        if (!record)
            throw ArgumentNullException("state");
        // The record is turned back into a native state only to be printed; no handle is involved.
        putText(out, fromRecord(*record).toString());
    });
}

// Point cloud

TALVO_NET_API Error* talvo_point_cloud_create(Out out)
{
    return guard([&] { put(out, PointCloud()); });
}

// values: rows x cols x 7 floats, row-major (x, y, z, contrast, red, green, blue).
TALVO_NET_API Error* talvo_point_cloud_from_array(const float* values, std::int64_t rows, std::int64_t cols, Out out)
{
    return guard([&] {
        // Checked before the casts below, because -1 as a std::size_t would become a huge size.
        // The smaller of the two is reported, so for 4 rows and -2 columns the message carries -2.
        if (rows < 0 || cols < 0)
            throw ArgumentOutOfRangeException("rows", std::min(rows, cols), std::int64_t(0),
                std::int64_t(std::numeric_limits<std::int32_t>::max()));
        PointCloud cloud(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
        // An empty cloud, such as 0 x 5, reads no floats, so a null array is accepted for it.
        if (cloud.size() != 0 && !values)
            throw ArgumentNullException("values");
        Point* points = cloud.dataPtr();
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            // Point i starts at float i * 7. In a cloud of 2 rows and 3 columns, row 1, column 2
            // is point 5 and takes floats 35 to 41.
            const float* v = values + i * 7;
            points[i].x = v[0];
            points[i].y = v[1];
            points[i].z = v[2];
            points[i].contrast = v[3];
            // Colours arrive as floats but are stored as bytes; colourByte gives every float a
            // defined result, NaN included.
            points[i].setRgb(colourByte(v[4]), colourByte(v[5]), colourByte(v[6]));
        }
        put(out, std::move(cloud));
    });
}

TALVO_NET_API Error* talvo_point_cloud_shape(void* cloud, std::uint64_t* height, std::uint64_t* width)
{
    return guard([&] {
        const PointCloud& native = unbox<PointCloud>(cloud);
        *height = native.height();
        *width = native.width();
    });
}

// Fills height x width x 7 floats; capacity is the number of floats the buffer holds.
TALVO_NET_API Error* talvo_point_cloud_to_array(void* cloud, float* values, std::int64_t capacity)
{
    return guard([&] {
        const PointCloud& native = unbox<PointCloud>(cloud);
        const std::size_t n = native.size();
        // Dividing the capacity avoids computing n * 7, which could overflow. For 3 points a
        // capacity of 20 gives 20 / 7 = 2 and is refused, while 21 gives 3 and fits. The sign is
        // tested first because a negative capacity would turn into a huge unsigned number.
        if (capacity < 0 || std::uint64_t(capacity) / 7 < n)
            throw ArgumentInvalidException("The array is smaller than the cloud", "values");
        const Point* points = native.dataPtr();
        for (std::size_t i = 0; i < n; ++i) {
            // Same layout as talvo_point_cloud_from_array, so the filled buffer can be passed back
            // to it; the colour bytes widen to floats without loss.
            float* v = values + i * 7;
            const Point& p = points[i];
            v[0] = p.x;
            v[1] = p.y;
            v[2] = p.z;
            v[3] = p.contrast;
            v[4] = p.red();
            v[5] = p.green();
            v[6] = p.blue();
        }
    });
}

TALVO_NET_API Error* talvo_point_cloud_clone(void* cloud, Out out)
{
    // The clone gets a handle of its own, so both clouds are released separately.
    return guard([&] { put(out, unbox<PointCloud>(cloud).clone()); });
}

// Device cloud

TALVO_NET_API Error* talvo_device_cloud_create(Out out)
{
    return guard([&] { put(out, DeviceCloud()); });
}

TALVO_NET_API Error* talvo_device_cloud_shape(void* cloud, std::uint64_t* rows, std::uint64_t* cols)
{
    return guard([&] {
        // Bound by reference, so asking for the shape does not copy the cloud.
        const DeviceCloud& native = unbox<DeviceCloud>(cloud);
        *rows = native.rows();
        *cols = native.cols();
    });
}

TALVO_NET_API Error* talvo_device_cloud_clone(void* cloud, Out out)
{
    return guard([&] { put(out, unbox<DeviceCloud>(cloud).clone()); });
}

TALVO_NET_API Error* talvo_device_cloud_copy_to_cpu(void* cloud, Out out)
{
    // The device cloud's handle stays valid; the CPU copy comes back under a second handle.
    return guard([&] { put(out, unbox<DeviceCloud>(cloud).copyToCPU()); });
}

// Compute device

TALVO_NET_API Error* talvo_compute_device_create(Out out)
{
    return guard([&] { put(out, ComputeDevice()); });
}

// A copy of the device behind a live compute-device handle; any other address is refused.
TALVO_NET_API Error* talvo_compute_device_copy(const void* device, Out out)
{
    // put takes its argument by value, so the new handle holds its own ComputeDevice and does not
    // refer to the one behind the source handle.
    return guard([&] { put(out, ComputeDevice(unbox<ComputeDevice>(device))); });
}

// Serial number and revision

TALVO_NET_API Error* talvo_serial_number_create(const char* text, Out out)
{
    // Null is allowed here and gives a default-constructed serial number, unlike the paths and
    // texts that go through textOf.
    return guard([&] { put(out, text ? SerialNumber(text) : SerialNumber()); });
}

TALVO_NET_API Error* talvo_serial_number_to_string(void* serial, char** out)
{
    return guard([&] { putText(out, unbox<SerialNumber>(serial).toString()); });
}

TALVO_NET_API Error* talvo_camera_revision_create(Out out)
{
    return guard([&] { put(out, CameraRevision()); });
}

TALVO_NET_API Error* talvo_camera_revision_parts(void* revision, std::int32_t* major, std::int32_t* minor)
{
    return guard([&] {
        // Both numbers are read from the same object in one call, so the caller cannot pair parts
        // of different revisions.
        const CameraRevision& native = unbox<CameraRevision>(revision);
        *major = native.majorRevision();
        *minor = native.minorRevision();
    });
}

TALVO_NET_API Error* talvo_camera_revision_to_string(void* revision, char** out)
{
    return guard([&] { putText(out, unbox<CameraRevision>(revision).toString()); });
}

// HDR

// frames: count frame handles in the order they were taken.
TALVO_NET_API Error* talvo_hdr_combine_frames(void* const* frames, std::int32_t count, Out out)
{
    return guard([&] {
        // Null is accepted when count is 0 or less; the loop then does not run and combineFrames
        // gets an empty list.
        if (count > 0 && !frames)
            throw ArgumentNullException("frames");
        // Holds references, so no frame is copied. The frame handles must therefore stay
        // unreleased until this call returns.
        std::vector<std::reference_wrapper<const Frame>> inputs;
        // Keeps the caller's order. A bad handle anywhere in the array throws here, before any
        // combining starts.
        for (std::int32_t i = 0; i < count; ++i)
            inputs.emplace_back(unbox<Frame>(frames[i]));
        put(out, HDR::Detail::combineFrames(inputs));
    });
}

// Environment

TALVO_NET_API Error* talvo_environment_data_path(char** out)
{
    // Needs no handle, so it can be called without creating an application first.
    return guard([&] { putText(out, Talvo::Environment::dataPath()); });
}

} // extern "C"
