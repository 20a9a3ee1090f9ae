/*
 * Test signals computed from the arguments alone, so equal calls give equal samples.
 */
#include "Tones.h"

#include <algorithm>
#include <cmath>

namespace orvane::test
{

std::vector<float> sineTone (double frequency, float amplitude, double sampleRate, int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * frequency * i / sampleRate);
    return x;
}

std::vector<float> voicedTone (double f0, float amplitude, double sampleRate, int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    // Harmonics stop at 8 kHz or 45 % of the sample rate, whichever is lower: f0 = 200 gives 40 at
    // 48 kHz and 36 at 16 kHz. The fundamental is kept in any case.
    const int harmonics = std::max (1, (int) (std::min (8000.0, 0.45 * sampleRate) / f0));
    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            sum += std::sin (2.0 * M_PI * f0 * h * i / sampleRate) / h;
        x[(size_t) i] = (float) (amplitude * 0.55 * sum);
    }
    return x;
}

std::vector<float> whiteNoise (float amplitude, int numSamples, std::uint32_t seed)
{
    std::vector<float> x ((size_t) numSamples);
    std::uint32_t s = seed * 2654435761u + 1u;
    for (int i = 0; i < numSamples; ++i)
    {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly: 0 gives -1 and 8388608 gives 0, so samples lie in
        // [-amplitude, amplitude).
        x[(size_t) i] = amplitude * ((float) (s >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

} // namespace orvane::test
