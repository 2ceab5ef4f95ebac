#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

namespace Talvo {
class LightCrafter4500;
}

enum class TemperatureRegulatorError : std::uint32_t {
    NoError = 0,
    ProjectorDisconnected = 1,
    NoResponseFromTemperatureSensors = 2,
    NoResponseFromSystemFans = 3,
};

// The two clocks of the regulator: the time of a control step and the finer time of the PID
// loop. Both must be monotonic; tests drive them by hand.
class RegulatorClock {
public:
    virtual ~RegulatorClock() = default;
    virtual std::chrono::milliseconds stepTime() = 0;
    virtual std::chrono::nanoseconds pidTime() = 0;
    // Both from the steady clock.
    static std::shared_ptr<RegulatorClock> steady();
};

class PidController {
public:
    explicit PidController(std::shared_ptr<RegulatorClock> clock);

    void setGains(float proportional, float integralGain, float derivativeGain);
    void setSetpoint(float value) { setpoint = value; }
    void reset();
    float compute(float measured);

private:
    std::shared_ptr<RegulatorClock> clock;
    std::chrono::nanoseconds lastTime{0};
    float integral = 0;
    float error = 0;
    float previousError = 0;
    float setpoint = 0;
    bool firstRun = true;
    float kp = 0.5f;
    float ki = 0;
    float kd = 0;
    float integralLeak = 0.05f;
};

// Holds the projector's lens temperature near a setpoint on a 5-degree grid by driving the main
// fan: warms up with the fan off, then regulates. One `update` per period of the caller's
// state thread; the projector must outlive the regulator.
class TemperatureRegulator {
public:
    struct Reading {
        float temperature;
        std::int64_t time; // milliseconds of the step clock
    };
    enum State : std::uint32_t { Start = 0, Warming = 1, Regulating = 3 };
    // Failed lens readings in a row after which the main fan runs at full speed.
    static constexpr int sensorFailSafeCount = 3;

    explicit TemperatureRegulator(
        Talvo::LightCrafter4500& projector, std::shared_ptr<RegulatorClock> clock = RegulatorClock::steady());
    virtual ~TemperatureRegulator();
    TemperatureRegulator(const TemperatureRegulator&) = delete;
    TemperatureRegulator& operator=(const TemperatureRegulator&) = delete;

    // One control step; true when it ends without an error.
    bool update();
    TemperatureRegulatorError errorState() const { return error; }
    // The main fan's speed; false (counted) when the projector refuses it.
    bool applyFanSpeed(float percent);

    // 0 unknown, 1 falling fast, 2 falling, 3 steady, 4 rising, 5 rising fast, over the readings
    // of the window before now.
    static int classifyTrend(const std::deque<Reading>& history, std::int64_t now, std::int64_t window);

    // What the regulator decided last, for the state display and diagnostics.
    State state() const { return current; }
    float setpoint() const { return target; }
    int trend() const { return lastTrend; }
    float fanOutput() const { return output; }

private:
    void enter(State state);

    float hysteresis = 1.0f;
    Talvo::LightCrafter4500& projector;
    std::shared_ptr<RegulatorClock> clock;
    std::int64_t now = 0;
    std::uint32_t fanFailures = 0;
    std::deque<Reading> history;
    float target = 0;
    int lastTrend = 0;
    std::int64_t lastTrendTime = 0;
    bool classified = false;
    State current = Start;
    std::int64_t stateSince = 0;
    PidController pid;
    float output = 100;
    TemperatureRegulatorError error = TemperatureRegulatorError::NoError;
    int failedReads = 0;
    bool failSafe = false;
};
