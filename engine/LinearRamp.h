#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane
{

/** A gain that moves to a new target in equal steps over a set time, sample by sample: the output
    control's 50 ms ramp. A new target starts a fresh ramp from wherever the gain is; until `reset`
    gives it a length, a new target is taken at once. */
class LinearRamp
{
public:
    /** The gain of a level in dB, as the output control means it (nothing below -100 dB). */
    static float gainOf (float decibels) noexcept
    {
        return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
    }

    void reset (double sampleRate, double rampSeconds) noexcept
    {
        stepsToTarget = (int) std::floor (rampSeconds * sampleRate);
        setNow (target);
    }

    void setNow (float value) noexcept
    {
        target = current = value;
        countdown = 0;
    }

    void setTarget (float value) noexcept
    {
        if (nearlyEqual (value, target))
            return;
        if (stepsToTarget <= 0)
        {
            setNow (value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float next() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

private:
    // Targets this close count as unchanged and do not restart the ramp.
    static bool nearlyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const float diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
            || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    float current = 1.0f, target = 1.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace orvane
