/*
 * Tests the Camera handle in three situations: holding no camera, forwarding to an implementation,
 * and sharing one implementation between copies. A spy implementation stands behind the handles
 * and writes to a SpyJournal, which the test also holds, so the recorded calls and the destroyed
 * flag can still be read after the camera is gone. One table of operations serves two tests: on an
 * empty handle each entry must throw, on a spy camera each must reach the journal in table order.
 */
#include "SpyCamera.h"

#include <TalvoAPI/Camera.h>

#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Talvo {
namespace {

using Testing::SpyJournal;

// Reading the state of a handle without a camera must not throw; it reports not connected, not
// available and not live.
void expectNoCameraState(const Camera& camera)
{
    const CameraState state = camera.state();
    EXPECT_FALSE(state.isConnected().value());
    EXPECT_FALSE(state.isAvailable().value());
    EXPECT_FALSE(state.live().value());
}

// Every operation of a handle without a camera, but state and disconnect.
const std::vector<std::pair<std::string, std::function<void(Camera&)>>>& refusingOperations()
{
    // The order matters: the forwarding test compares the journal with a list written in this
    // order, so a new entry here needs its calls added there too.
    static const std::vector<std::pair<std::string, std::function<void(Camera&)>>> operations = {
        {"allocateDeviceCloud", [](Camera& c) { c.allocateDeviceCloud(); }},
        {"capture into a cloud",
            [](Camera& c) {
                DeviceCloud cloud;
                c.capture(cloud);
            }},
        {"capture", [](Camera& c) { c.capture(); }},
        {"computeDevice", [](Camera& c) { c.computeDevice(); }},
        {"connect", [](Camera& c) { c.connect(); }},
        {"connect with settings", [](Camera& c) { c.connect(Settings()); }},
        {"firmwareVersion", [](Camera& c) { c.firmwareVersion(); }},
        {"modelName", [](Camera& c) { c.modelName(); }},
        {"revision", [](Camera& c) { c.revision(); }},
        {"serialNumber", [](Camera& c) { c.serialNumber(); }},
        {"settings", [](Camera& c) { c.settings(); }},
        {"toString", [](Camera& c) { c.toString(); }},
        {"setComputeDevice", [](Camera& c) { c.setComputeDevice(ComputeDevice()); }},
        {"setFrameCallback", [](Camera& c) { c.setFrameCallback([](Frame) {}); }},
        {"setSettings", [](Camera& c) { c.setSettings(Settings()); }},
        {"startLive", [](Camera& c) { c.startLive(); }},
        {"stopLive", [](Camera& c) { c.stopLive(); }},
        {"setStateChangedCallback", [](Camera& c) { c.setStateChangedCallback([](CameraState) {}); }},
        {"setProgressCallback", [](Camera& c) { c.setProgressCallback([](int, const std::string&, double, bool) {}); }},
        {"comparison", [](Camera& c) { (void)(c == c); }},
    };
    return operations;
}

TEST(Camera, WithoutACameraEveryOperationButStateAndDisconnectRefuses)
{
    // Both passes build the same pair of empty handles. The first probes the target of the move,
    // the second its source, so a moved-from handle must behave just like one that never had a
    // camera.
    for (const bool moved : {false, true}) {
        Camera camera;
        Camera other(std::move(camera));
        Camera& probe = moved ? camera : other;
        for (const auto& [name, operation] : refusingOperations()) {
            SCOPED_TRACE(name + (moved ? " (moved-from handle)" : ""));
            Testing::expectThrowExactlyWithText<RuntimeException>([&] { operation(probe); }, "No camera connected");
        }
        expectNoCameraState(probe);
        // No live mode, so no stop of one to tell of.
        EXPECT_EQ(probe.liveStopCause(), "");
        // Disconnecting without a camera does nothing, and the state afterwards is the same as
        // before.
        EXPECT_NO_THROW(probe.disconnect());
        expectNoCameraState(probe);
    }
}

TEST(Camera, ForwardsEveryOperationToItsImplementation)
{
    auto journal = std::make_shared<SpyJournal>();
    Camera camera = Testing::spyCamera(journal);
    for (const auto& [name, operation] : refusingOperations())
        operation(camera);
    // Not in the table because it does not refuse on an empty handle, so it is called separately
    // and comes last in the journal.
    camera.state();
    // The 20 table entries and state give 23 calls, as two entries make two each: connecting with
    // settings records setSettings and then connect, and the comparison reads serialNumber once
    // per side. Compare before the lines below, which call the camera again.
    EXPECT_EQ(journal->calls,
        (std::vector<std::string>{"allocateDeviceCloud", "capture into a cloud", "capture", "computeDevice", "connect",
            "setSettings", "connect", "firmwareVersion", "modelName", "revision", "serialNumber", "settings",
            "toString", "setComputeDevice", "setFrameCallback", "setSettings", "startLive", "stopLive",
            "setStateChangedCallback", "setProgressCallback", "serialNumber", "serialNumber", "state"}));
    EXPECT_TRUE(camera.state().isConnected().value());

    std::ostringstream os;
    os << camera;
    EXPECT_EQ(os.str(), camera.toString());
}

TEST(Camera, DisconnectThroughOneCopyReachesEveryCopy)
{
    auto journal = std::make_shared<SpyJournal>();
    Camera camera = Testing::spyCamera(journal);
    Camera copy = camera;
    // The copy drops the implementation for all sharers, so the original handle now acts like an
    // empty one though nothing was called on it.
    copy.disconnect();
    EXPECT_TRUE(journal->destroyed);
    expectNoCameraState(camera);
    Testing::expectThrowWithText<RuntimeException>([&] { camera.capture(); }, "No camera connected");
}

TEST(Camera, TheLastClientHandleDisconnectsAssignmentNever)
{
    // Each step acts on a table of client handles; after it, is the camera still there?
    struct Step {
        std::string action;
        std::function<void(std::vector<Camera>&)> apply;
        bool cameraRemains;
    };
    // The steps build on each other, so their order is fixed. The table grows from one handle to
    // two, then three with the moved-from one at index 1; erasing indices 1 and 2 leaves the first
    // handle, and clearing removes that.
    const std::vector<Step> steps = {
        {"copy", [](std::vector<Camera>& h) { h.push_back(h[0]); }, true},
        {"move a copy", [](std::vector<Camera>& h) { h.push_back(std::move(h[1])); }, true},
        {"drop the moved-from and one copy", [](std::vector<Camera>& h) { h.erase(h.begin() + 1, h.begin() + 3); },
            true},
        {"drop the last", [](std::vector<Camera>& h) { h.clear(); }, false},
    };
    auto journal = std::make_shared<SpyJournal>();
    Camera keeper = Testing::spyCamera(journal);
    std::vector<Camera> handles{keeper};
    keeper = Camera(); // assignment: no disconnect although `handles` holds the only other share
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        step.apply(handles);
        EXPECT_EQ(!journal->destroyed, step.cameraRemains);
    }

    auto second = std::make_shared<SpyJournal>();
    {
        std::vector<Camera> clients{Testing::spyCamera(second)};
        // Adding and removing a copy leaves one handle, so the camera must survive until the
        // vector goes out of scope.
        clients.push_back(clients[0]);
        clients.pop_back();
        EXPECT_FALSE(second->destroyed);
    }
    EXPECT_TRUE(second->destroyed);
}

TEST(Camera, ConnectWithSettingsAppliesThemFirstAndComparesBySerialNumber)
{
    auto first = std::make_shared<SpyJournal>();
    auto twin = std::make_shared<SpyJournal>();
    auto other = std::make_shared<SpyJournal>();
    // The other two journals keep their default serial, so a and b compare equal although they are
    // separate cameras.
    other->serial = "SPY-2";
    Camera a = Testing::spyCamera(first);
    const Camera b = Testing::spyCamera(twin);
    const Camera c = Testing::spyCamera(other);

    // Connecting returns the handle itself, not a copy.
    EXPECT_EQ(&a.connect(Settings()), &a);
    EXPECT_EQ(first->calls, (std::vector<std::string>{"setSettings", "connect"}));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    // An empty handle on either side makes the comparison throw instead of yielding false.
    Testing::expectThrowWithText<RuntimeException>([&] { (void)(a == Camera()); }, "No camera connected");
}

} // namespace
} // namespace Talvo
