#pragma once

#include <cmath>

namespace orvane
{
/** One control-tick step of a dynamic stage's gain toward its target G, with the attack time when the
    gain moves away from 0 and the release time otherwise. A released stage ends exactly at 0 dB.
    Returns true when the section must be redesigned (moved more than 0.05 dB, or back to 0). */
inline bool stepStageGain (float target, float& gain, float& designed, float attackSec, float releaseSec,
                           bool awayFromZero, float sampleRate) noexcept
{
    const float tau = awayFromZero ? attackSec : releaseSec;
    gain += (target - gain) * (1.0f - std::exp (-16.0f / (tau * sampleRate)));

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
