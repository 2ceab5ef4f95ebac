// The camera SDK over Aravis: GenICam cameras on GigE Vision and USB3 Vision, addressed by the
// standard feature names. Requests are Aravis buffers over the driver's payload slices.

#include "SdkSelection.h"

#include <TalvoCommon/GlobalLogger.h>

#include <arv.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvo::Teli {
namespace {

// Turns the driver's camera operations into Aravis calls and hands out plain integers as handles
// for the cameras, streams and requests it keeps in maps under one mutex. Calls run in order:
// initialise, count the devices, open a camera by index, open its stream, create and enqueue
// requests, start, then dequeue and enqueue again. A finished image travels from Aravis's thread
// through the "new-buffer" signal to the driver's event, and the woken driver fetches it with a
// dequeue that does not block. Closing goes inwards: closing a camera closes its streams, and
// closing a stream releases its requests.
void logDebug(const std::string& text)
{
    Log::GlobalLogger::get().addMessage(Log::Level::Debug, __FILE__, __LINE__, text);
}

// A GError as a status, its message logged: the driver logs its own words for the step.
Status failed(GError*& error, const char* step)
{
    logDebug(std::string("Aravis could not ") + step + ": " + (error ? error->message : "unknown error"));
    // Frees the error and, through the reference, sets the caller's pointer back to null, which
    // GLib needs before the same variable can take another error. A null error is harmless here
    // and still gives a failed status.
    g_clear_error(&error);
    return Result::Error;
}

// A camera entry owns one reference to its ArvCamera, a stream entry one to its ArvStream, and a
// request one to its ArvBuffer. While a buffer is with the stream it carries a second reference,
// so the count of a request's buffer runs 1 after creation, 2 after enqueue, 1 after dequeue and 0
// after release.
class AravisSdk final : public CameraSdk {
public:
    Status sdkInitialize(std::uint32_t) override
    {
        std::lock_guard lock(mutex);
        if (initialized)
            return Result::AlreadyInitialized;
        initialized = true;
        return Result::Success;
    }

    // Initialisations are not counted: a single call closes the streams and cameras of everyone
    // who shares this object. Handles given out before it no longer resolve afterwards.
    Status sdkTerminate() override
    {
        std::lock_guard lock(mutex);
        if (!initialized)
            return Result::NotInitialized;
        // Streams go first because closeStream looks up the stream's camera. It also erases the
        // entry, so the loop takes the first one again until the map is empty.
        while (!streams.empty())
            closeStream(streams.begin()->first);
        for (auto& [handle, camera] : cameras)
            g_object_unref(camera.arv);
        cameras.clear();
        arv_shutdown();
        initialized = false;
        return Result::Success;
    }

    Status sdkGetCameraCount(std::uint32_t& count) override
    {
        std::lock_guard lock(mutex);
        if (!initialized)
            return Result::NotInitialized;
        // Aravis answers index queries from the list it built at the last update. The indexes
        // passed to sdkGetCameraInfo and sdkOpenCamera therefore refer to this count, and a later
        // count may number the devices differently.
        arv_update_device_list();
        count = arv_get_n_devices();
        return Result::Success;
    }

    Status sdkGetCameraInfo(CameraHandle handle, std::uint32_t index, CameraInfoRecord& record) override
    {
        std::lock_guard lock(mutex);
        if (!initialized)
            return Result::NotInitialized;
        std::string vendor, model, serial;
        // Without a handle the answer comes from the device list, with no camera opened. With a
        // handle the index is ignored.
        if (handle == 0) {
            if (index >= arv_get_n_devices())
                return Result::NotFound;
            vendor = text(arv_get_device_vendor(index));
            model = text(arv_get_device_model(index));
            serial = text(arv_get_device_serial_nbr(index));
        } else {
            Camera* camera = cameraOf(handle);
            if (!camera)
                return Result::NotFound;
            // Read from the camera itself: this is how an open camera is seen to answer.
            GError* error = nullptr;
            vendor = text(arv_camera_get_vendor_name(camera->arv, &error));
            if (error) {
                failed(error, "read the camera's vendor name");
                return Result::NoResponse;
            }
            // Model and serial number were stored at opening, so the vendor name is the one text
            // requested from the camera here. The record is filled only after that succeeded, so
            // NoResponse leaves it as it was.
            model = camera->model;
            serial = camera->serial;
        }
        put(record, CameraInfoRecord::vendorOffset, vendor);
        put(record, CameraInfoRecord::modelOffset, model);
        put(record, CameraInfoRecord::serialOffset, serial);
        return Result::Success;
    }

    Status sdkOpenCamera(std::uint32_t index, CameraHandle& handle) override
    {
        std::lock_guard lock(mutex);
        if (!initialized)
            return Result::NotInitialized;
        // Aravis gives null for an index beyond its list, so this is also the range check.
        const char* id = arv_get_device_id(index);
        if (!id)
            return Result::NotFound;
        // Compared by device id, not by index, since an index can move when the list is updated.
        // The caller gets the existing handle together with AlreadyOpen, and no second ArvCamera
        // is made for the device.
        for (const auto& [open, camera] : cameras)
            if (camera.id == id) {
                handle = open;
                return Result::AlreadyOpen;
            }
        GError* error = nullptr;
        ArvCamera* arv = arv_camera_new(id, &error);
        if (!arv)
            return failed(error, "open the camera");
        Camera camera{arv, id, text(arv_get_device_model(index)), text(arv_get_device_serial_nbr(index))};
        // The trigger state as the camera holds it, in the driver's terms.
        const std::string source = text(arv_camera_get_trigger_source(arv, &error));
        // A camera that cannot report its trigger source or mode still opens: the text is then
        // empty, which counts as the line source and as trigger mode off. The error is cleared so
        // the next call starts with a null one.
        g_clear_error(&error);
        camera.triggerSource = source == "Software" ? TriggerSourceSoftware : TriggerSourceLine;
        const std::string mode = text(arv_device_get_string_feature_value(device(camera), "TriggerMode", &error));
        g_clear_error(&error);
        // Reverses the mapping of applyTrigger. A camera holding "On" with "Software" is read as
        // mode off with the software source, while "On" with "Line0" is read as mode on with the
        // line source.
        camera.triggerMode = mode == "On" && camera.triggerSource != TriggerSourceSoftware;
        handle = nextHandle++;
        cameras.emplace(handle, std::move(camera));
        return Result::Success;
    }

    Status sdkCloseCamera(CameraHandle handle) override
    {
        std::lock_guard lock(mutex);
        Camera* camera = cameraOf(handle);
        if (!camera)
            return initialized ? Result::NotFound : Result::NotInitialized;
        // The handles are collected first because closeStream erases from the map, which would
        // invalidate the iterator of a loop running over it.
        std::vector<StreamHandle> own;
        for (const auto& [stream, entry] : streams)
            if (entry->camera == handle)
                own.push_back(stream);
        for (StreamHandle stream : own)
            closeStream(stream);
        g_object_unref(camera->arv);
        cameras.erase(handle);
        return Result::Success;
    }

    Status sdkOpenStream(
        CameraHandle handle, AutoResetEvent* event, std::uint32_t& payloadSize, StreamHandle& stream) override
    {
        std::lock_guard lock(mutex);
        Camera* camera = cameraOf(handle);
        if (!camera)
            return initialized ? Result::NotFound : Result::NotInitialized;
        GError* error = nullptr;
        // The payload follows from the image size and pixel format set at this moment. Requests
        // are sized by it, so a later change that enlarges the image needs the stream opened
        // again.
        const guint payload = arv_camera_get_payload(camera->arv, &error);
        if (error)
            return failed(error, "read the payload size");
        auto entry = std::make_unique<Stream>();
        entry->camera = handle;
        entry->event = event;
        entry->arv = arv_camera_create_stream(camera->arv, nullptr, nullptr, &error);
        if (!entry->arv)
            return failed(error, "open the image stream");
        // "new-buffer" comes after the buffer is in the output queue, so a woken waiter finds it.
        arv_stream_set_emit_signals(entry->arv, TRUE);
        // The callback receives the address of the heap object. Moving the unique_ptr into the map
        // does not change that address, so it stays valid until closeStream disconnects the
        // handler.
        g_signal_connect(entry->arv, "new-buffer", G_CALLBACK(&AravisSdk::bufferDone), entry.get());
        payloadSize = payload;
        stream = nextHandle++;
        streams.emplace(stream, std::move(entry));
        return Result::Success;
    }

    Status sdkCloseStream(StreamHandle handle) override
    {
        std::lock_guard lock(mutex);
        if (!streamOf(handle))
            return initialized ? Result::NotFound : Result::NotInitialized;
        closeStream(handle);
        return Result::Success;
    }

    Status sdkStartStream(StreamHandle handle, std::uint32_t) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        if (!stream)
            return initialized ? Result::NotFound : Result::NotInitialized;
        // The lookup cannot miss, because a camera's entry is erased only after its streams are
        // closed.
        ArvCamera* arv = cameras.at(stream->camera).arv;
        GError* error = nullptr;
        // Continuous mode keeps the acquisition running over many images until it is stopped; with
        // a trigger set, each image still waits for its trigger.
        arv_camera_set_acquisition_mode(arv, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
        if (error)
            return failed(error, "set continuous acquisition");
        arv_camera_start_acquisition(arv, &error);
        if (error)
            return failed(error, "start the acquisition");
        stream->started = true;
        return Result::Success;
    }

    Status sdkStopStream(StreamHandle handle) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        if (!stream)
            return initialized ? Result::NotFound : Result::NotInitialized;
        GError* error = nullptr;
        arv_camera_stop_acquisition(cameras.at(stream->camera).arv, &error);
        if (error)
            return failed(error, "stop the acquisition");
        // Reached only when the camera accepted the stop. After a failure the stream still counts
        // as started, so closeStream tries to stop it once more.
        stream->started = false;
        return Result::Success;
    }

    Status sdkCreateRequest(StreamHandle handle, void* buffer, std::uint32_t size, RequestHandle& request) override
    {
        std::lock_guard lock(mutex);
        if (!streamOf(handle))
            return initialized ? Result::NotFound : Result::NotInitialized;
        if (!buffer || size == 0)
            return Result::BadArgument;
        // Over the caller's memory, which the buffer never frees.
        ArvBuffer* arv = arv_buffer_new(size, buffer);
        // A new request is idle and receives nothing until it is enqueued. It is entered in two
        // maps: by handle for the driver's calls, and by buffer so that a buffer coming back from
        // Aravis can be traced to its request.
        request = nextHandle++;
        requests.emplace(request, Request{handle, arv, static_cast<unsigned char*>(buffer), size});
        byBuffer.emplace(arv, request);
        return Result::Success;
    }

    Status sdkReleaseRequest(StreamHandle handle, RequestHandle request) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        const auto found = requests.find(request);
        if (!stream || found == requests.end() || found->second.stream != handle)
            return initialized ? Result::NotFound : Result::NotInitialized;
        // Aravis gives no single queued buffer back: the whole wait queue is flushed.
        if (found->second.state == Request::Queued)
            flushStream(handle, *stream);
        // A request whose image was finished but never dequeued can be in this list, either from
        // an earlier flush or from the one just above. It has to leave the list before its buffer
        // goes, and its image is dropped.
        const auto done = std::find(stream->completed.begin(), stream->completed.end(), found->second.arv);
        if (done != stream->completed.end()) {
            g_object_unref(*done); // the stream's reference
            stream->completed.erase(done);
        }
        releaseRequest(found);
        return Result::Success;
    }

    Status sdkEnqueueRequest(StreamHandle handle, RequestHandle request) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        const auto found = requests.find(request);
        if (!stream || found == requests.end() || found->second.stream != handle)
            return initialized ? Result::NotFound : Result::NotInitialized;
        // A queued request is refused, since pushing its buffer twice would let two images land in
        // the same memory. A request must be dequeued, or made idle by a flush, before it can be
        // enqueued again.
        if (found->second.state != Request::Idle)
            return Result::BadArgument;
        push(*stream, found->second);
        return Result::Success;
    }

    Status sdkDequeueRequest(
        StreamHandle handle, RequestHandle& request, const void*& image, std::uint32_t& imageSize) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        if (!stream)
            return initialized ? Result::NotFound : Result::NotInitialized;
        ArvBuffer* arv = nullptr;
        // Buffers set aside by a flush are older than what Aravis has queued since, so taking them
        // first keeps the images in order of arrival.
        if (!stream->completed.empty()) {
            arv = stream->completed.front();
            stream->completed.pop_front();
        } else if (!(arv = arv_stream_try_pop_buffer(stream->arv))) {
            return Result::NoCompleted;
        }
        Request& entry = requests.at(byBuffer.at(arv));
        // The buffer may still be used below, because the request's own reference keeps it alive
        // until the request is released.
        g_object_unref(arv); // the stream's reference; the request keeps its own
        entry.state = Request::Idle;
        const ArvBufferStatus status = arv_buffer_get_status(arv);
        if (status != ARV_BUFFER_STATUS_SUCCESS) {
            // The request goes back into the wait queue, so a failed image costs no request.
            logDebug("Aravis delivered a failed image, buffer status " + std::to_string(int(status)));
            // The outputs stay untouched on this path, so the caller has no request to enqueue and
            // can simply wait for the next image.
            push(*stream, entry);
            return Result::Error;
        }
        request = byBuffer.at(arv);
        // Points into the memory the driver gave at creation; nothing is copied. The image holds
        // until the request is enqueued again, after which the next one may overwrite it.
        image = entry.memory;
        imageSize = imageBytes(arv, entry.size);
        return Result::Success;
    }

    Status sdkFlushWaitQueue(StreamHandle handle) override
    {
        std::lock_guard lock(mutex);
        Stream* stream = streamOf(handle);
        if (!stream)
            return initialized ? Result::NotFound : Result::NotInitialized;
        flushStream(handle, *stream);
        return Result::Success;
    }

    Status sdkGetSensorWidth(CameraHandle handle, std::uint32_t& width) override
    {
        return sensorSize(handle, &width, nullptr);
    }

    Status sdkGetSensorHeight(CameraHandle handle, std::uint32_t& height) override
    {
        return sensorSize(handle, nullptr, &height);
    }

    Status sdkGetImageWidth(CameraHandle handle, std::uint32_t& width) override
    {
        return getInteger(handle, "Width", width);
    }

    Status sdkSetImageWidth(CameraHandle handle, std::uint32_t width) override
    {
        return setSize(handle, "Width", "OffsetX", width);
    }

    Status sdkGetImageHeight(CameraHandle handle, std::uint32_t& height) override
    {
        return getInteger(handle, "Height", height);
    }

    Status sdkSetImageHeight(CameraHandle handle, std::uint32_t height) override
    {
        return setSize(handle, "Height", "OffsetY", height);
    }

    Status sdkSetPixelFormat(CameraHandle handle, std::uint32_t format) override
    {
        return withCamera(handle, "set the pixel format", [format](Camera& camera, GError** error) {
            // The driver's codes are the GenICam ones, which Aravis uses as well, so a cast is
            // enough.
            arv_camera_set_pixel_format(camera.arv, ArvPixelFormat(format), error);
        });
    }

    Status sdkGetTriggerMode(CameraHandle handle, bool& on) override
    {
        // Answers from the stored flag, not from the camera. With the software source and mode off
        // the camera itself holds TriggerMode "On", which would read back as the opposite of what
        // the driver set. Nothing here can fail, hence the empty step text.
        return withCamera(handle, "", [&on](Camera& camera, GError**) { on = camera.triggerMode; });
    }

    Status sdkSetTriggerMode(CameraHandle handle, bool on) override
    {
        return withCamera(handle, "set the trigger mode", [on](Camera& camera, GError** error) {
            camera.triggerMode = on;
            applyTrigger(camera, error);
        });
    }

    // Each trigger takes one image; nothing to set.
    Status sdkSetTriggerSequence(CameraHandle handle, std::uint32_t sequence) override
    {
        if (sequence != 0)
            return Result::BadArgument;
        // The empty operation still checks the handle, so an unknown camera is reported even
        // though nothing is sent.
        return withCamera(handle, "", [](Camera&, GError**) {});
    }

    Status sdkSetTriggerSource(CameraHandle handle, std::uint32_t source) override
    {
        if (source != TriggerSourceLine && source != TriggerSourceSoftware)
            return Result::BadArgument;
        return withCamera(handle, "set the trigger source", [source](Camera& camera, GError** error) {
            // Stored before applyTrigger runs, because that derives the camera's features from the
            // mode and the source together. The two can therefore be set in either order.
            camera.triggerSource = source;
            applyTrigger(camera, error);
        });
    }

    Status sdkExecuteSoftwareTrigger(CameraHandle handle) override
    {
        return withCamera(handle, "send a software trigger",
            [](Camera& camera, GError** error) { arv_camera_software_trigger(camera.arv, error); });
    }

    Status sdkGetTriggerActivation(CameraHandle handle, std::int32_t& activation) override
    {
        return withCamera(handle, "read the trigger activation", [&activation](Camera& camera, GError** error) {
            const std::string edge
                = text(arv_device_get_string_feature_value(device(camera), "TriggerActivation", error));
            // An activation that is neither edge, for example "LevelHigh", gives -1 with a success
            // status. A failed read also gives -1, but with an error status.
            activation = edge == "FallingEdge" ? 0 : edge == "RisingEdge" ? 1 : -1;
        });
    }

    Status sdkSetTriggerActivation(CameraHandle handle, std::int32_t activation) override
    {
        if (activation != 0 && activation != 1)
            return Result::BadArgument;
        return withCamera(handle, "set the trigger activation", [activation](Camera& camera, GError** error) {
            arv_device_set_string_feature_value(
                device(camera), "TriggerActivation", activation == 0 ? "FallingEdge" : "RisingEdge", error);
        });
    }

    Status sdkGetExposureTime(CameraHandle handle, double& microseconds) override
    {
        return getFloat(handle, "read the exposure time", arv_camera_get_exposure_time, microseconds);
    }

    Status sdkSetExposureTime(CameraHandle handle, double microseconds) override
    {
        return setFloat(handle, "set the exposure time", arv_camera_set_exposure_time, microseconds);
    }

    Status sdkGetGain(CameraHandle handle, double& gain) override
    {
        return getFloat(handle, "read the gain", arv_camera_get_gain, gain);
    }

    Status sdkSetGain(CameraHandle handle, double gain) override
    {
        return setFloat(handle, "set the gain", arv_camera_set_gain, gain);
    }

    Status sdkGetBlackLevel(CameraHandle handle, double& level) override
    {
        return getFloat(handle, "read the black level", arv_camera_get_black_level, level);
    }

    Status sdkSetBlackLevel(CameraHandle handle, double level) override
    {
        return setFloat(handle, "set the black level", arv_camera_set_black_level, level);
    }

    Status sdkGetBalanceRatio(CameraHandle handle, std::uint32_t selector, double& ratio) override
    {
        return withCamera(handle, "read the balance ratio", [selector, &ratio](Camera& camera, GError** error) {
            // The selector decides which colour the single ratio feature refers to, so it is
            // written before each access. If that write fails, the ratio is neither read nor set,
            // and the first error is the one reported.
            if (selectBalance(camera, selector, error))
                ratio = arv_device_get_float_feature_value(device(camera), balanceFeature(camera), error);
        });
    }

    Status sdkSetBalanceRatio(CameraHandle handle, std::uint32_t selector, double ratio) override
    {
        return withCamera(handle, "set the balance ratio", [selector, ratio](Camera& camera, GError** error) {
            if (selectBalance(camera, selector, error))
                arv_device_set_float_feature_value(device(camera), balanceFeature(camera), ratio, error);
        });
    }

private:
    struct Camera {
        ArvCamera* arv;
        std::string id, model, serial;
        // In the driver's terms: the trigger mode flag and the source code.
        bool triggerMode = false;
        std::uint32_t triggerSource = TriggerSourceLine;
    };
    struct Stream {
        CameraHandle camera = 0;
        ArvStream* arv = nullptr;
        AutoResetEvent* event = nullptr;
        bool started = false;
        // Completed buffers taken out of Aravis's output queue while its wait queue was flushed.
        std::deque<ArvBuffer*> completed;
    };
    struct Request {
        StreamHandle stream;
        ArvBuffer* arv;
        unsigned char* memory;
        std::uint32_t size;
        // Queued lasts from enqueue until dequeue, so it also covers a buffer that is already
        // filled and waiting in an output queue or in the completed list.
        enum { Idle, Queued } state = Idle;
    };

    // Guards against the null Aravis may return for a missing text, from which a std::string must
    // not be built.
    static std::string text(const char* value) { return value ? value : ""; }

    // Copies at most 63 of a field's 64 bytes and writes no NUL itself. The terminator comes from
    // the record's zero-filled bytes, so the record passed in should be a fresh one.
    static void put(CameraInfoRecord& record, std::size_t offset, const std::string& value)
    {
        std::memcpy(
            record.bytes.data() + offset, value.data(), std::min(value.size(), CameraInfoRecord::textLength - 1));
    }

    static ArvDevice* device(Camera& camera) { return arv_camera_get_device(camera.arv); }

    // Runs on Aravis's stream thread and must not take the mutex: flushing and closing hold it
    // while they wait for that thread to end, and both sides would then block for good. The event
    // keeps no count, so two images finished before a wait wake the driver once.
    static void bufferDone(ArvStream*, gpointer data)
    {
        if (AutoResetEvent* event = static_cast<Stream*>(data)->event)
            event->set();
    }

    // The driver's "trigger mode off, software source" means one image per software trigger:
    // in GenICam that is TriggerMode On with TriggerSource Software; Off would run free.
    static void applyTrigger(Camera& camera, GError** error)
    {
        ArvDevice* arv = device(camera);
        GError* ignored = nullptr;
        // The selector is optional: a camera that refuses it still gets its source and mode set,
        // so this error is dropped.
        arv_device_set_string_feature_value(arv, "TriggerSelector", "FrameStart", &ignored);
        g_clear_error(&ignored);
        const bool software = camera.triggerSource == TriggerSourceSoftware;
        if (camera.triggerMode || software) {
            arv_device_set_string_feature_value(arv, "TriggerSource", software ? "Software" : "Line0", error);
            // The source is written before the trigger is switched on, so triggering does not
            // start from the previous source. After an error the second write is skipped, as GLib
            // expects a null error on entry.
            if (!*error)
                arv_device_set_string_feature_value(arv, "TriggerMode", "On", error);
        } else {
            arv_device_set_string_feature_value(arv, "TriggerMode", "Off", error);
        }
    }

    static bool selectBalance(Camera& camera, std::uint32_t selector, GError** error)
    {
        if (selector != BalanceRed && selector != BalanceBlue) {
            g_set_error_literal(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_INVALID_PARAMETER, "no such balance ratio");
            return false;
        }
        arv_device_set_string_feature_value(
            device(camera), "BalanceRatioSelector", selector == BalanceRed ? "Red" : "Blue", error);
        return !*error;
    }

    static const char* balanceFeature(Camera& camera)
    {
        // Cameras name this feature in one of two ways. The second name is returned without a
        // check, so on a camera with neither it is the read or write that reports the error.
        return arv_device_get_feature(device(camera), "BalanceRatio") ? "BalanceRatio" : "BalanceRatioAbs";
    }

    // Bytes of the image the buffer holds, never more than the buffer.
    static std::uint32_t imageBytes(ArvBuffer* arv, std::uint32_t capacity)
    {
        std::size_t bytes = 0;
        if (arv_buffer_get_payload_type(arv) == ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
            const ArvPixelFormat format = arv_buffer_get_image_pixel_format(arv);
            // The pixel format code carries its bits per pixel: Mono8 has 8, so 640 x 480 gives
            // 307200 bytes, and RGB8 has 24, which gives 921600. Multiplying before dividing by 8
            // keeps formats whose pixels are not whole bytes correct.
            bytes = std::size_t(arv_buffer_get_image_width(arv)) * std::size_t(arv_buffer_get_image_height(arv))
                * ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) / 8;
        } else {
            arv_buffer_get_data(arv, &bytes);
        }
        return std::uint32_t(std::min<std::size_t>(bytes, capacity));
    }

    // Null means either an unknown handle or an SDK that is not initialised; callers look at the
    // flag to tell which status to return. The caller must hold the mutex, and the pointer is good
    // only while the entry exists.
    Camera* cameraOf(CameraHandle handle)
    {
        const auto found = cameras.find(handle);
        return initialized && found != cameras.end() ? &found->second : nullptr;
    }

    Stream* streamOf(StreamHandle handle)
    {
        const auto found = streams.find(handle);
        return initialized && found != streams.end() ? found->second.get() : nullptr;
    }

    // One camera operation under the lock; a GError becomes a failed status.
    template <class Operation> Status withCamera(CameraHandle handle, const char* step, Operation operation)
    {
        std::lock_guard lock(mutex);
        Camera* camera = cameraOf(handle);
        if (!camera)
            return initialized ? Result::NotFound : Result::NotInitialized;
        GError* error = nullptr;
        operation(*camera, &error);
        return error ? failed(error, step) : Result::Success;
    }

    // A floating-point feature through the camera's own accessors.
    using FloatGetter = double (*)(ArvCamera*, GError**);
    using FloatSetter = void (*)(ArvCamera*, double, GError**);

    // The value is assigned even when the read failed, so it means something only with a success
    // status. The same goes for sensorSize and getInteger.
    Status getFloat(CameraHandle handle, const char* step, FloatGetter get, double& value)
    {
        return withCamera(handle, step, [&](Camera& camera, GError** error) { value = get(camera.arv, error); });
    }

    Status setFloat(CameraHandle handle, const char* step, FloatSetter set, double value)
    {
        return withCamera(handle, step, [&](Camera& camera, GError** error) { set(camera.arv, value, error); });
    }

    Status sensorSize(CameraHandle handle, std::uint32_t* width, std::uint32_t* height)
    {
        return withCamera(handle, "read the sensor size", [width, height](Camera& camera, GError** error) {
            gint w = 0, h = 0;
            arv_camera_get_sensor_size(camera.arv, &w, &h, error);
            if (width)
                *width = std::uint32_t(w);
            if (height)
                *height = std::uint32_t(h);
        });
    }

    Status getInteger(CameraHandle handle, const char* feature, std::uint32_t& value)
    {
        return withCamera(handle, "read the image size", [feature, &value](Camera& camera, GError** error) {
            value = std::uint32_t(arv_device_get_integer_feature_value(device(camera), feature, error));
        });
    }

    // A size that does not fit beside the current offset is set with the offset at 0.
    Status setSize(CameraHandle handle, const char* feature, const char* offset, std::uint32_t size)
    {
        return withCamera(handle, "set the image size", [=](Camera& camera, GError** error) {
            arv_device_set_integer_feature_value(device(camera), feature, size, error);
            // Suppose the sensor is 1920 wide and the offset is 400: a width of 1800 is refused,
            // since only 1520 fits, and is accepted once the offset is 0. The old offset is not
            // restored. Without an offset feature the first error stands and is returned.
            if (!*error || !arv_device_get_feature(device(camera), offset))
                return;
            g_clear_error(error);
            arv_device_set_integer_feature_value(device(camera), offset, 0, error);
            if (!*error)
                arv_device_set_integer_feature_value(device(camera), feature, size, error);
        });
    }

    void push(Stream& stream, Request& request)
    {
        // Pushing hands one reference over to the stream, so one is added beforehand and the
        // request keeps its own.
        g_object_ref(request.arv); // the stream's reference
        arv_stream_push_buffer(stream.arv, request.arv);
        request.state = Request::Queued;
    }

    // Queued requests become idle; completed ones stay to be dequeued.
    void flushStream(StreamHandle handle, Stream& stream)
    {
        // Finished buffers are rescued first, because stopping the thread with TRUE also drops the
        // buffers in the stream's queues. Their requests stay queued until they are dequeued.
        while (ArvBuffer* done = arv_stream_try_pop_buffer(stream.arv))
            stream.completed.push_back(done);
        arv_stream_stop_thread(stream.arv, TRUE);
        // The thread is started again at once, so the stream can take new buffers without being
        // reopened.
        arv_stream_start_thread(stream.arv);
        for (auto& [key, request] : requests)
            if (request.stream == handle && request.state == Request::Queued
                && std::find(stream.completed.begin(), stream.completed.end(), request.arv) == stream.completed.end())
                request.state = Request::Idle;
    }

    void releaseRequest(std::map<RequestHandle, Request>::iterator request)
    {
        // The reverse entry goes first, while the buffer pointer is still known to be valid. Only
        // the request's own reference is given up here; one held by the stream has to be dropped
        // by the caller.
        byBuffer.erase(request->second.arv);
        g_object_unref(request->second.arv);
        requests.erase(request);
    }

    void closeStream(StreamHandle handle)
    {
        Stream& stream = *streams.at(handle);
        // The result is ignored, since closing must go on even when the camera no longer answers.
        if (stream.started)
            arv_camera_stop_acquisition(cameras.at(stream.camera).arv, nullptr);
        for (ArvBuffer* done : stream.completed)
            g_object_unref(done);
        arv_stream_set_emit_signals(stream.arv, FALSE);
        // Must come before the stream entry is destroyed, because the handler holds a bare pointer
        // to it.
        g_signal_handlers_disconnect_by_data(stream.arv, &stream);
        // Its thread ends and the buffers it still holds are unreferenced.
        g_object_unref(stream.arv);
        // Requests are released only after the stream is gone, so its thread is no longer filling
        // their buffers. The iterator is advanced before the erase, which would otherwise
        // invalidate it.
        for (auto at = requests.begin(); at != requests.end();)
            if (at->second.stream == handle)
                releaseRequest(at++);
            else
                ++at;
        streams.erase(handle);
    }

    // Guards the maps, the flag and the handle counter. Public operations take it, directly or
    // through withCamera; the private helpers that touch streams and requests expect it to be held
    // already.
    std::mutex mutex;
    bool initialized = false;
    // Starts at 1 because 0 means no handle. Cameras, streams and requests draw from the same
    // counter, and it is not reset on termination, so a stale handle does not match a newer
    // object.
    std::uintptr_t nextHandle = 1;
    std::map<CameraHandle, Camera> cameras;
    std::map<StreamHandle, std::unique_ptr<Stream>> streams;
    std::map<RequestHandle, Request> requests;
    std::map<ArvBuffer*, RequestHandle> byBuffer;
};

} // namespace

CameraSdk& aravisSdk()
{
    // Built on the first call and shared by every caller in the process, which suits Aravis, whose
    // device list is also global to the process.
    static AravisSdk sdk;
    return sdk;
}

} // namespace Talvo::Teli
