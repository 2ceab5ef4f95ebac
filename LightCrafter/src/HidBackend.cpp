#include <LightCrafter/HidBackend.h>

#include <hidapi.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace Talvo::Hid {

namespace {

class HidapiDevice final : public Device {
public:
    explicit HidapiDevice(hid_device* handle) : handle(handle) {}
    ~HidapiDevice() override { hid_close(handle); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    int write(const std::uint8_t* data, std::size_t length) override { return hid_write(handle, data, length); }

    int readTimeout(std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) override
    {
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
        return hid_read_timeout(handle, data, length, static_cast<int>(ms));
    }

    // On hidraw the string comes from the kernel's device record, so a hung controller still
    // answers; a controller that is gone does not.
    bool manufacturerString(std::wstring& text) override
    {
        wchar_t buffer[100] = {};
        if (hid_get_manufacturer_string(handle, buffer, 100) != 0)
            return false;
        text = buffer;
        return true;
    }

private:
    hid_device* handle;
};

class HidapiBackend final : public Backend {
public:
    bool initialize() override { return hid_init() == 0; }
    void shutdown() override { hid_exit(); }

    std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) override
    {
        std::vector<std::string> paths;
        hid_device_info* devices = hid_enumerate(vendorId, productId);
        for (const hid_device_info* d = devices; d; d = d->next) {
            if (d->path)
                paths.emplace_back(d->path);
        }
        hid_free_enumeration(devices);
        return paths;
    }

    std::unique_ptr<Device> open(const std::string& path) override
    {
        hid_device* handle = hid_open_path(path.c_str());
        if (!handle)
            return nullptr;
        return std::make_unique<HidapiDevice>(handle);
    }

    // None: hidraw paths are device nodes, and a node is locked on itself, so that only its
    // users can hold the lock (a folder that everyone can write would let anyone hold it).
    std::filesystem::path lockDirectory() const override { return {}; }
};

std::mutex backendMutex;
std::shared_ptr<Backend> installed;

} // namespace

std::shared_ptr<Backend> backend()
{
    std::lock_guard lock(backendMutex);
    if (!installed)
        installed = std::make_shared<HidapiBackend>();
    return installed;
}

std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> replacement)
{
    std::lock_guard lock(backendMutex);
    auto previous = std::move(installed);
    installed = std::move(replacement);
    return previous;
}

} // namespace Talvo::Hid
