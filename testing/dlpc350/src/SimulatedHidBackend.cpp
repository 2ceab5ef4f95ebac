/*
 * Serves HID enumeration and I/O from in-memory simulated controllers instead of hardware.
 * Enumeration turns each plugged controller into a path, opening matches that path again, and the
 * device handle forwards reads and writes to the shared controller. Each handle passes along the
 * generation and plugging numbers it was opened with, so the controller can tell an old handle
 * from a current one.
 */
#include <TalvoTesting/SimulatedHidBackend.h>

namespace Talvo::Testing {

namespace {

class SimulatedDevice final : public Hid::Device {
public:
    SimulatedDevice(std::shared_ptr<SimulatedDLPC350> controller, int generation, int plugging)
        : controller(std::move(controller)), generation(generation), plugging(plugging)
    {
    }

    int write(const std::uint8_t* data, std::size_t length) override
    {
        return controller->receiveReport(data, length, generation, plugging);
    }

    // Nothing waits: a missing reply is a time-out at once.
    int readTimeout(std::uint8_t* data, std::size_t length, std::chrono::milliseconds) override
    {
        return controller->deliverReport(data, length, generation, plugging);
    }

    bool manufacturerString(std::wstring& text) override
    {
        if (!controller->answersManufacturer(generation, plugging))
            return false;
        text = L"Texas Instruments";
        return true;
    }

private:
    // Shared ownership keeps the controller alive while a handle exists, even if the backend is
    // gone.
    std::shared_ptr<SimulatedDLPC350> controller;
    // A handle from before a re-enumeration or a replug is stale.
    int generation;
    int plugging;
};

} // namespace

SimulatedHidBackend::SimulatedHidBackend(std::filesystem::path lockDirectory, int count)
    : locks(std::move(lockDirectory))
{
    for (int i = 0; i < count; ++i)
        controllers.push_back(std::make_shared<SimulatedDLPC350>());
}

std::string SimulatedHidBackend::path(std::size_t index) { return "sim:" + std::to_string(index); }

std::string SimulatedHidBackend::currentPath(std::size_t index) const
{
    const int generation = controllers.at(index)->generation();
    // Controller 0 is "sim:0" at generation 0 and "sim:0.2" at generation 2. An index out of range
    // throws from at().
    return generation == 0 ? path(index) : path(index) + "." + std::to_string(generation);
}

bool SimulatedHidBackend::initialize()
{
    ++initialized;
    return true;
}

void SimulatedHidBackend::shutdown() { ++shutDown; }

std::vector<std::string> SimulatedHidBackend::enumerate(std::uint16_t vendorId, std::uint16_t productId)
{
    std::vector<std::string> paths;
    if (vendorId != 0x0451 || productId != 0x6401)
        return paths;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // An unplugged controller is skipped but keeps its index: without controller 0, controller
        // 1 is still "sim:1".
        if (controllers[i]->isPlugged())
            paths.push_back(currentPath(i));
    }
    return paths;
}

std::unique_ptr<Hid::Device> SimulatedHidBackend::open(const std::string& devicePath)
{
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // Paths are compared with the current generation, so one enumerated before a
        // re-enumeration opens nothing.
        if (devicePath == currentPath(i) && controllers[i]->isPlugged())
            return std::make_unique<SimulatedDevice>(
                controllers[i], controllers[i]->generation(), controllers[i]->plugging());
    }
    return nullptr;
}

// Members initialise in declaration order, so backend must be declared after folder and before
// previous.
SimulatedControllers::SimulatedControllers(int controllers)
    : backend(std::make_shared<SimulatedHidBackend>(folder.path(), controllers)), previous(Hid::setBackend(backend))
{
}

SimulatedControllers::~SimulatedControllers() { Hid::setBackend(previous); }

} // namespace Talvo::Testing
