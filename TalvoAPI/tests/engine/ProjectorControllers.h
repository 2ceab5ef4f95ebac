#pragma once

// Simulated projector controllers that the camera API's own copy of the projector layer finds,
// for tests of whole units through the application.

#include "engine/EngineSeam.h"

#include <TalvoTesting/SimulatedHidBackend.h>

#include <LightCrafter/HidBackend.h>

#include <cstddef>
#include <memory>

namespace Talvo::EngineTesting {

// The controllers are found while this lives; the backend before it comes back afterwards.
class ProjectorControllers {
public:
    explicit ProjectorControllers(int count) : controllers(count)
    {
        previous = Detail::setProjectorBackend(Hid::backend());
    }
    ~ProjectorControllers() { Detail::setProjectorBackend(previous); }
    ProjectorControllers(const ProjectorControllers&) = delete;
    ProjectorControllers& operator=(const ProjectorControllers&) = delete;

    Testing::SimulatedDLPC350& controller(std::size_t index) { return controllers.controller(index); }

private:
    Testing::SimulatedControllers controllers;
    std::shared_ptr<Hid::Backend> previous;
};

} // namespace Talvo::EngineTesting
