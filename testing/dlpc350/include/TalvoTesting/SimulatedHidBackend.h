#pragma once

#include <TalvoTesting/SimulatedDLPC350.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <LightCrafter/HidBackend.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Talvo::Testing {

// Simulated controllers as the HID backend lists and opens them: paths "sim:0", "sim:1", ...
// (after re-enumerations "sim:0.1", "sim:0.2", ...).
// Like hidraw, a device opens more than once; taking it exclusively is the driver's lock.
class SimulatedHidBackend final : public Hid::Backend {
public:
    SimulatedHidBackend(std::filesystem::path lockDirectory, int controllers);

    SimulatedDLPC350& controller(std::size_t index) { return *controllers.at(index); }
    static std::string path(std::size_t index);
    // The path the controller has now: it changes whenever the controller re-enumerates.
    std::string currentPath(std::size_t index) const;

    bool initialize() override;
    void shutdown() override;
    std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) override;
    std::unique_ptr<Hid::Device> open(const std::string& path) override;
    std::filesystem::path lockDirectory() const override { return locks; }

    // How often the HID library would have been initialised and shut down.
    int initializations() const { return initialized; }
    int shutdowns() const { return shutDown; }

private:
    std::filesystem::path locks;
    std::vector<std::shared_ptr<SimulatedDLPC350>> controllers;
    std::atomic<int> initialized{0};
    std::atomic<int> shutDown{0};
};

// Installs simulated controllers for the whole process while it lives, with lock files in a
// folder of their own, and puts the previous backend back afterwards.
class SimulatedControllers {
public:
    explicit SimulatedControllers(int controllers = 1);
    ~SimulatedControllers();
    SimulatedControllers(const SimulatedControllers&) = delete;
    SimulatedControllers& operator=(const SimulatedControllers&) = delete;

    SimulatedDLPC350& controller(std::size_t index = 0) { return backend->controller(index); }
    SimulatedHidBackend& hid() { return *backend; }
    const std::filesystem::path& lockDirectory() const { return folder.path(); }
    static std::string path(std::size_t index = 0) { return SimulatedHidBackend::path(index); }

private:
    TemporaryFolder folder;
    std::shared_ptr<SimulatedHidBackend> backend;
    std::shared_ptr<Hid::Backend> previous;
};

} // namespace Talvo::Testing
