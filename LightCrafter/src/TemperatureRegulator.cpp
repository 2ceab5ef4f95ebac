/*
 * Holds a projector's lens temperature at a multiple of five degrees by driving its fan. Each
 * update() reads the sensor, adds to a short history, classifies the trend from it and then runs a
 * state machine: Start picks a target, Warming waits with the fan off, Regulating lets the PID
 * controller adjust the fan. The trend and the time spent in a state decide when a target is given
 * up for another. Repeated sensor failures override all this with full fan speed until readings
 * return.
 */
#include <LightCrafter/TemperatureRegulator.h>

#include <LightCrafter/LightCrafter4500.h>

#include <algorithm>
#include <cmath>

namespace {

// Times are in milliseconds, like stepTime(): 90 s of history, a new trend after more than 30 s,
// and 120 s before a warm-up may be given up.
constexpr std::int64_t trendWindow = 90000;
constexpr std::int64_t trendInterval = 30000;
constexpr std::int64_t warmUpLimit = 120000;
constexpr int lensSensor = 1;

class SteadyClock final : public RegulatorClock {
public:
    std::chrono::milliseconds stepTime() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    std::chrono::nanoseconds pidTime() override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

// The grid starts at 35: 37 gives 40 here and 35 from gridDown, while 31 gives 35 from both. A
// value on the grid stays where it is.
float gridUp(float t) { return float(std::max(35.0, std::ceil(double(t) / 5.0) * 5.0)); }

float gridDown(float t) { return float(std::max(35.0, std::floor(double(t) / 5.0) * 5.0)); }

// The faster the temperature rises, the sooner a setpoint is given up: 4 minutes when steady, 3
// when rising, 2 when rising fast, and 8 otherwise.
std::int64_t holdTime(int trend)
{
    switch (trend) {
    case 3:
        return 240000;
    case 4:
        return 180000;
    case 5:
        return 120000;
    default:
        return 480000;
    }
}

} // namespace

std::shared_ptr<RegulatorClock> RegulatorClock::steady() { return std::make_shared<SteadyClock>(); }

PidController::PidController(std::shared_ptr<RegulatorClock> clock) : clock(std::move(clock)) {}

void PidController::setGains(float proportional, float integralGain, float derivativeGain)
{
    kp = proportional;
    ki = integralGain;
    kd = derivativeGain;
}

// Gains and setpoint survive. The next compute() counts as a first run, so the time before the
// reset enters neither integral nor derivative.
void PidController::reset()
{
    firstRun = true;
    integral = 0;
    error = 0;
    previousError = 0;
}

float PidController::compute(float measured)
{
    const std::chrono::nanoseconds t = clock->pidTime();
    error = setpoint - measured;
    float derivative = 0;
    if (!firstRun) {
        // Whole milliseconds, so two calls less than one apart may give 0. The guard below then
        // skips the division and leaves the integral as it was.
        const float dt = float(std::chrono::duration_cast<std::chrono::milliseconds>(t - lastTime).count()) / 1000.0f;
        if (dt != 0) {
            // The factor is held within 0 to 1: a leak of 0 keeps the whole integral, a leak of 1
            // or more drops the old part.
            integral = std::min(1.0f, std::max(0.0f, 1.0f - integralLeak)) * integral + error * dt;
            derivative = (error - previousError) / dt;
        }
    }
    const float out = ki * integral + kp * error + kd * derivative;
    lastTime = t;
    previousError = error;
    firstRun = false;
    return out;
}

// pid takes the member clock because the parameter has already been moved from. With an integral
// gain of 0, only the proportional and derivative parts act.
TemperatureRegulator::TemperatureRegulator(Talvo::LightCrafter4500& projector, std::shared_ptr<RegulatorClock> clock)
    : projector(projector), clock(std::move(clock)), pid(this->clock)
{
    pid.setGains(1.5f, 0.0f, 0.5f);
    applyFanSpeed(0);
}

// The fans are switched off one by one; a projector that refuses does not end the process.
TemperatureRegulator::~TemperatureRegulator()
{
    try {
        if (!projector.isConnected())
            return;
    } catch (...) {
        return;
    }
    try {
        projector.setAuxiliaryFanSpeed(0);
    } catch (...) {
    }
    try {
        projector.setFanSpeed(0);
    } catch (...) {
    }
}

// Exceptions end here. Only the third failure in a row sets the error, and one success starts the
// count again.
bool TemperatureRegulator::applyFanSpeed(float percent)
{
    try {
        projector.setFanSpeed(percent);
        fanFailures = 0;
        return true;
    } catch (...) {
        ++fanFailures;
        if (fanFailures >= 3)
            error = TemperatureRegulatorError::NoResponseFromSystemFans;
        return false;
    }
}

// Returns 0 for no readings, 1 for falling fast, 2 for falling, 3 for steady, 4 for rising and 5
// for rising fast. The limits are 0.5 and 0.15 degrees per minute.
int TemperatureRegulator::classifyTrend(const std::deque<Reading>& history, std::int64_t now, std::int64_t window)
{
    if (history.empty())
        return 0;
    const std::size_t last = history.size() - 1;
    std::size_t first = last;
    while (first > 0 && history[first - 1].time > now - window)
        --first;
    const std::size_t m = last - first + 1;
    if (m == 1)
        return 3;
    // Averages several readings at each end to damp noise: 2 readings use 1 per end, 4 use 2, 10
    // use 4. For 40.0, 40.0, 40.4, 40.4 over one minute the means differ by 0.4, which is trend 4.
    const std::size_t k = m >= 3 ? m / 5 + 2 : m / 5 + 1;
    double oldMean = 0, newMean = 0;
    for (std::size_t i = 0; i < k; ++i) {
        oldMean += history[first + i].temperature;
        newMean += history[last - i].temperature;
    }
    oldMean /= double(k);
    newMean /= double(k);
    const double minutes = double(history[last].time - history[first].time) / 60000.0;
    if (oldMean > newMean) {
        const double rate = (oldMean - newMean) / minutes;
        return rate > 0.5 ? 1 : rate > 0.15 ? 2 : 3;
    }
    if (newMean > oldMean) {
        const double rate = (newMean - oldMean) / minutes;
        return rate > 0.5 ? 5 : rate > 0.15 ? 4 : 3;
    }
    return 3;
}

// Also restarts the time in the state, which the warm-up and hold limits are measured from. It
// uses the time update() took at its start.
void TemperatureRegulator::enter(State state)
{
    current = state;
    stateSince = now;
}

bool TemperatureRegulator::update()
{
    now = clock->stepTime().count();
    error = TemperatureRegulatorError::NoError;

    float t = 0;
    if (!projector.readTemperature(lensSensor, t)) {
        // A sensor that stops answering must not leave the fan off: full speed until it is back.
        if (++failedReads >= sensorFailSafeCount) {
            error = TemperatureRegulatorError::NoResponseFromTemperatureSensors;
            failSafe = true;
            applyFanSpeed(100);
        }
        // A failed read below the limit still returns true and leaves state and fan untouched.
        return error == TemperatureRegulatorError::NoError;
    }
    failedReads = 0;
    if (failSafe) {
        // Readings are back: decide anew from the start, the fan still at full speed.
        failSafe = false;
        // The reset keeps the gap without readings out of the PID terms, and output must match the
        // fan's real speed because regulation adjusts it step by step.
        enter(Start);
        pid.reset();
        output = 100;
    }

    history.push_back({t, now});
    while (history.size() > 1 && history.front().time <= now - trendWindow)
        history.pop_front();

    if (!classified || now - lastTrendTime > trendInterval) {
        lastTrend = classifyTrend(history, now, trendWindow);
        lastTrendTime = now;
        classified = true;
    }

    // One reading alone counts as trend 3, and that result is kept for 30 s, so a quick second
    // reading is usually decided by the nearer grid point: 38 warms to 40, 36 regulates at 35.
    if (current == Start && history.size() >= 2 && lastTrend != 0) {
        bool warm = lastTrend == 1 || lastTrend == 2;
        if (lastTrend == 3)
            warm = std::abs(gridUp(t) - t) <= std::abs(gridDown(t) - t);
        if (warm) {
            enter(Warming);
            target = gridUp(t);
            applyFanSpeed(0);
        } else {
            enter(Regulating);
            target = gridDown(t);
        }
    }

    if (current == Warming) {
        if (t >= target) {
            enter(Regulating);
        } else if (lastTrend >= 1 && lastTrend <= 3 && now - stateSince > warmUpLimit
            && std::abs(target - t) > hysteresis) {
            // The warm-up is given up at the grid point below.
            enter(Regulating);
            target = gridDown(t);
        }
    } else if (current == Regulating) {
        // More than half a degree too cold: the fan stops, but the target stays the same.
        if (target > t + 0.5f) {
            enter(Warming);
            applyFanSpeed(0);
        } else if (now - stateSince > holdTime(lastTrend) && std::abs(t - target) > hysteresis) {
            // The setpoint cannot be held: warm up to the next grid point.
            enter(Warming);
            target = gridUp(t);
            pid.reset();
            output = 100;
            applyFanSpeed(0);
        } else {
            pid.setSetpoint(target);
            // The PID result is a change, not a speed. At 41 with setpoint 40 a first run gives
            // -1.5, so a speed of 50 becomes 51.5; the clamp stops the sum from running beyond the
            // fan's range.
            output = std::clamp(output - pid.compute(t), 0.0f, 100.0f);
            applyFanSpeed(output);
        }
    }
    return error == TemperatureRegulatorError::NoError;
}
