/*
 * Adjusts the learned section gains until the summed response of the whole chain approaches the
 * targets. Each step redesigns the sections from the present gains, measures them at fixed
 * frequencies and corrects the gains in place. A fit runs only after stepCount is set below
 * numSteps, and it starts from whatever gains are already there.
 */
#include "EqFitter.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

namespace
{
const std::array<double, numLearnedSections> fitPoints = []
{
    std::array<double, numLearnedSections> f {};
    for (int j = 0; j < numLearnedSections; ++j)
        f[(size_t) j] = EqFitter::fitPointHz (j);
    return f;
}();
} // namespace

double EqFitter::fitPointHz (int j) noexcept
{
    return 100.0 * std::pow (2.0, 2.0 * j / 3.0);
}

BiquadCoeffs EqFitter::designSection (int j, double gainDb, double sampleRate) noexcept
{
    // The shelf corner, about 126 Hz, lies midway in pitch between fit points 0 and 1 (100 and 159
    // Hz).
    if (j <= 0)
        return BiquadCoeffs::lowShelf (100.0 * std::pow (2.0, 1.0 / 3.0), gainDb, 0.7, sampleRate);
    if (j >= numLearnedSections - 1)
        return BiquadCoeffs::highShelf (limitFrequency (100.0 * std::pow (2.0, 19.0 / 3.0), sampleRate),
                                        gainDb, 0.7, sampleRate);
    return BiquadCoeffs::peaking (limitFrequency (fitPointHz (j), sampleRate), gainDb, 1.6, sampleRate);
}

// One fixed-point iteration: all responses are taken from the same set of gains before any
// gain moves, then each gain closes 60% of its own point's error.
bool EqFitter::step (double sampleRate) noexcept
{
    if (stepCount >= numSteps)
        return false;

    std::array<BiquadCoeffs, numLearnedSections> sections;
    for (int j = 0; j < numLearnedSections; ++j)
        sections[(size_t) j] = designSection (j, gains[(size_t) j], sampleRate);

    // The sections run in series, so their decibel responses add.
    std::array<double, numLearnedSections> response {};
    for (size_t i = 0; i < fitPoints.size(); ++i)
        for (const auto& s : sections)
            response[i] += s.responseDb (fitPoints[i], sampleRate);

    for (size_t j = 0; j < gains.size(); ++j)
    {
        // With gain 0, response 0 and target 5 dB, the gain moves to 3 dB.
        const double g = (double) gains[j] + 0.6 * ((double) targets[2 * j] - response[j]);
        gains[j] = (float) std::clamp (g, -9.0, 9.0);
    }

    return ++stepCount == numSteps;
}

} // namespace orvane
