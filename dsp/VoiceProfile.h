#pragma once

#include <array>
#include <cstdint>

namespace orvane
{

constexpr int numBands = 21;        // third-octave grid, 100 Hz .. 10.16 kHz
constexpr int numLearnedSections = 11;
constexpr int maxRings = 4;

/** Centre of band k of the analysis grid: 100 * 2^(k/3) Hz. */
double bandCentreHz (int k) noexcept;

struct Ring
{
    float frequency = 0.0f; // Hz
    float strength = 0.0f;  // dB
};

/** Everything learned about one voice. A plain value: always copied whole, never shared by
    pointer between threads. All zeros means nothing has been learned. */
struct VoiceProfile
{
    std::array<float, numBands> tone {}; // mean band level relative to frame power, dB
    float lvp = 0.0f;                    // low mids over presence, dB
    float honk = 0.0f;                   // 794 Hz..1.78 kHz over mids and presence, dB
    float bright = 0.0f;                 // air bands over body bands, dB
    float pvc = 0.0f;                    // presence share of the total, dB
    float learnedSec = 0.0f;
    float honkSec = 0.0f;
    std::array<Ring, maxRings> rings {};
    std::int32_t ringCount = 0;
    bool ringsSet = false;
    float pitchLo = 0.0f; // Hz, 20th percentile of the sung pitch
    float pitchHi = 0.0f; // Hz, 80th percentile

    static VoiceProfile zero() noexcept { return {}; }
};

/** The reference curve of a balanced, clear vocal on the band grid (dB, shape only). */
extern const std::array<float, numBands> referenceCurve;

/** Lowest and highest target correction allowed for band k, in dB. */
struct TargetLimits
{
    float lo, hi;
};
TargetLimits targetLimits (int band) noexcept;

} // namespace orvane
