#pragma once

#include "SimulatedDevice.h"

#include <LightCrafter/LightCrafter4500.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SimulatedHidBackend.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace Talvo::Projector::Testing {

// A LightCrafter4500 over simulated controllers, with the application's log captured.
class ProjectorFixture : public ::testing::Test {
protected:
    Talvo::Testing::SimulatedDLPC350& controller(std::size_t i = 0) { return controllers.controller(i); }

    // Connected, with the traffic of the connection cleared from the log.
    void connect()
    {
        projector->connect();
        controller().clearLog();
    }

    std::vector<Talvo::Testing::DLPC350Message> messagesWithCode(std::uint16_t code)
    {
        auto all = controller().messages();
        std::erase_if(all, [code](const auto& m) { return m.code != code; });
        return all;
    }

    Talvo::Testing::CapturingLogger logger;
    Talvo::Testing::SimulatedControllers controllers{1};
    std::unique_ptr<LightCrafter4500> projector = std::make_unique<LightCrafter4500>(shortTiming());
};

} // namespace Talvo::Projector::Testing
