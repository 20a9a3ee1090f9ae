/*
 * Supplies the band grid's centres, a reference curve over them and the correction limits, which
 * are chosen by centre frequency, not by index.
 */
#include "VoiceProfile.h"

#include <cmath>

namespace orvane
{

double bandCentreHz (int k) noexcept
{
    return 100.0 * std::pow (2.0, k / 3.0);
}

const std::array<float, numBands> referenceCurve {
    -13.4f, -10.6f, -7.4f, -4.1f, -3.0f, -2.3f, -0.1f, 1.3f, 1.3f, 0.8f, 0.5f,
    -0.9f, -1.3f, -2.8f, -4.1f, -6.1f, -8.7f, -11.1f, -12.9f, -15.5f, -18.7f
};

TargetLimits targetLimits (int band) noexcept
{
    const double f = bandCentreHz (band);
    // Band 2 at 159 Hz stops here; band 3 at 200 Hz takes the next pair.
    if (f < 190.0)
        return { -6.0f, 0.0f };
    if (f < 620.0)
        return { -6.0f, 1.0f };
    if (f < 1700.0)
        return { -4.0f, 1.5f };
    if (f < 7000.0)
        return { -2.5f, 3.5f };
    return { -2.0f, 2.5f };
}

} // namespace orvane
