#pragma once

#include <cmath>

namespace orvane
{
/** The one-pole coefficient of a time constant for one 16-sample control tick. */
inline float tickCoefficient (float tauSec, float sampleRate) noexcept
{
    return 1.0f - std::exp (-16.0f / (tauSec * sampleRate));
}

/** One control-tick step of a dynamic stage's gain toward its target, with the attack coefficient when
    the gain moves away from 0 and the release coefficient otherwise. A released stage ends exactly at
    0 dB. Returns true when the section must be redesigned (moved more than 0.05 dB, or back to 0). */
inline bool stepStageGain (float target, float& gain, float& designed, float attack, float release,
                           bool awayFromZero) noexcept
{
    gain += (target - gain) * (awayFromZero ? attack : release);

    if (std::abs (gain) < 0.02f && target == 0.0f)
        gain = 0.0f;

    if (std::abs (gain - designed) > 0.05f || (gain == 0.0f && designed != 0.0f))
    {
        designed = gain;
        return true;
    }
    return false;
}
} // namespace orvane
