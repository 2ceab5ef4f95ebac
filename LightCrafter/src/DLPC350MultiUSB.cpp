/*
 * Opens a DLPC350 projector controller over USB HID and moves 65-byte reports between it and the
 * command functions. Opening takes the device lock, then the HID handle, then builds the command
 * context on this object's two report buffers. A failed read or write closes handle and lock
 * together. A process-wide count of live objects starts and stops the HID backend.
 */
#include "DLPC350MultiUSB.h"

#include "DLPC350Commands.h"

#include <mutex>

namespace {

// The HID library is initialised while any controller object (or an enumeration) lives.
std::mutex liveMutex;
int liveCount = 0;

void countIn(Talvo::Hid::Backend& backend)
{
    // Held across initialize, so a second thread cannot go on before the backend is ready.
    std::lock_guard lock(liveMutex);
    if (liveCount++ == 0)
        backend.initialize();
}

void countOut(Talvo::Hid::Backend& backend)
{
    std::lock_guard lock(liveMutex);
    if (--liveCount == 0)
        backend.shutdown();
}

// More stale reports than this in a row are not replies but a flooding device.
constexpr int maxDrainedReports = 64;

} // namespace

DLPC350MultiUSB::DLPC350MultiUSB(const Talvo::ProjectorTiming& timing) : backend(Talvo::Hid::backend()), waits(timing)
{
    countIn(*backend);
}

DLPC350MultiUSB::~DLPC350MultiUSB()
{
    // The handle must go before countOut, which may shut the backend down.
    close();
    commandContext.reset();
    countOut(*backend);
}

std::vector<std::string> DLPC350MultiUSB::enumerateOpenable(const Talvo::ProjectorTiming& timing)
{
    auto hid = Talvo::Hid::backend();
    countIn(*hid);
    std::vector<std::string> openable;
    for (const auto& path : hid->enumerate(vendorId, productId)) {
        // The temporary object closes again within the condition. A controller already locked,
        // here or in another process, is left out.
        if (create(path, timing))
            openable.push_back(path);
    }
    countOut(*hid);
    return openable;
}

std::unique_ptr<DLPC350MultiUSB> DLPC350MultiUSB::create(
    const std::string& path, const Talvo::ProjectorTiming& timing, bool checkFirmware)
{
    std::unique_ptr<DLPC350MultiUSB> device(new DLPC350MultiUSB(timing));
    if (!device->open(path, checkFirmware))
        return nullptr;
    return device;
}

bool DLPC350MultiUSB::open(const std::string& path, bool checkFirmware)
{
    close();
    // Locking comes first, so a controller in use elsewhere is never opened.
    lock = Talvo::Projector::DeviceLock::acquire(backend->lockDirectory(), path);
    if (!lock)
        return false;
    handle = backend->open(path);
    if (!handle) {
        lock.reset();
        return false;
    }
    commandContext = std::make_unique<DLPC350CommandContext>(*this, output, input);
    devicePath = path;
    if (checkFirmware && DLPC350::readFirmwareTag(*commandContext, firmwareLabel) < 0) {
        close();
        return false;
    }
    return true;
}

bool DLPC350MultiUSB::isResponding()
{
    std::wstring manufacturer;
    return handle && handle->manufacturerString(manufacturer);
}

int DLPC350MultiUSB::writeReport()
{
    if (!handle)
        return -1;
    const int written = handle->write(output.data(), output.size());
    if (written < 0) {
        close();
        return -1;
    }
    return written;
}

int DLPC350MultiUSB::readReport(std::chrono::milliseconds timeout)
{
    if (!handle)
        return -1;
    // After a short or timed-out read the rest is zero, not bytes of an earlier reply.
    input.fill(0);
    const int read = handle->readTimeout(input.data(), input.size(), timeout);
    if (read < 0) {
        close();
        return -1;
    }
    return read;
}

int DLPC350MultiUSB::drainInput()
{
    for (int i = 0; i < maxDrainedReports; ++i) {
        const int read = readReport(std::chrono::milliseconds(0));
        if (read <= 0)
            return read;
    }
    return 0;
}

// Also gives the device up to other objects and processes: a closed handle never reopens.
void DLPC350MultiUSB::close()
{
    // The lock goes last, so its next holder finds the handle already closed.
    handle.reset();
    lock.reset();
}
