#pragma once

#include "DLPC350MultiUSB.h"

#include <TalvoTesting/SimulatedHidBackend.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace Talvo::Projector::Testing {

using Bytes = std::vector<std::uint8_t>;

// Waits short enough for a fault table: the simulator answers at once or never.
inline ProjectorTiming shortTiming()
{
    using std::chrono::milliseconds;
    return ProjectorTiming{milliseconds(20), milliseconds(40), milliseconds(1), milliseconds(1)};
}

// One simulated controller opened through the command layer, with the log of the open cleared.
class SimulatedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = DLPC350MultiUSB::create(Talvo::Testing::SimulatedControllers::path(), shortTiming());
        ASSERT_TRUE(device);
        controller().clearLog();
    }

    Talvo::Testing::SimulatedDLPC350& controller() { return controllers.controller(); }
    DLPC350CommandContext& context() { return device->context(); }
    Talvo::Testing::DLPC350Message lastMessage()
    {
        const auto messages = controller().messages();
        return messages.empty() ? Talvo::Testing::DLPC350Message{} : messages.back();
    }

    Talvo::Testing::SimulatedControllers controllers;
    std::unique_ptr<DLPC350MultiUSB> device;
};

} // namespace Talvo::Projector::Testing
