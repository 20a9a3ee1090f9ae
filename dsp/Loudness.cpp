#include "Loudness.h"

#include "Denormals.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

// The standard gives both filters at 48 kHz only; these are the analogue-matched parameters that
// reproduce its coefficients there, so the same curve holds at every rate (bilinear, prewarped at f0).
BiquadCoeffs kWeightingShelf (double fs) noexcept
{
    constexpr double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan (3.141592653589793 * f0 / fs);
    const double vh = std::pow (10.0, gainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
             2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
}

BiquadCoeffs kWeightingHighPass (double fs) noexcept
{
    constexpr double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan (3.141592653589793 * f0 / fs);
    const double a0 = 1.0 + k / q + k * k;
    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
}

void ShortTermLoudness::prepare (double sampleRate)
{
    const double fs = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    for (int c = 0; c < 2; ++c)
    {
        shelf[c].c = kWeightingShelf (fs);
        highPass[c].c = kWeightingHighPass (fs);
    }
    binLength = std::max (1, (int) std::lround (fs * binSeconds));
    bins.assign ((size_t) std::lround (windowSeconds / binSeconds), 0.0);
    reset();
}

void ShortTermLoudness::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        shelf[c].reset();
        highPass[c].reset();
    }
    std::fill (bins.begin(), bins.end(), 0.0);
    binEnergy = windowEnergy = 0.0;
    binFill = nextBin = binsFilled = 0;
}

void ShortTermLoudness::add (const float* first, const float* second, int numSamples) noexcept
{
    if (bins.empty() || first == nullptr)
        return;

    const ScopedFlushDenormals flush;
    const int channels = second != nullptr ? 2 : 1;
    const float* in[2] { first, second };

    for (int i = 0; i < numSamples; ++i)
    {
        double power = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float x = in[c][i];
            const double y = highPass[c].process (shelf[c].process (std::isfinite (x) ? (double) x : 0.0));
            power += y * y;
        }
        binEnergy += power;

        if (++binFill == binLength)
        {
            // Summed afresh over the window at each bin, so no rounding piles up in a running sum.
            bins[(size_t) nextBin] = binEnergy;
            nextBin = (nextBin + 1) % (int) bins.size();
            binsFilled = std::min (binsFilled + 1, (int) bins.size());
            windowEnergy = 0.0;
            for (const double e : bins)
                windowEnergy += e;
            binEnergy = 0.0;
            binFill = 0;
        }
    }

    // Silence after sound leaves the states decaying for ever; below any audible power they go to zero.
    for (int c = 0; c < channels; ++c)
        for (auto* s : { &shelf[c], &highPass[c] })
            if (std::abs (s->s1) < 1.0e-30 && std::abs (s->s2) < 1.0e-30)
                s->reset();
}

double ShortTermLoudness::lufs() const noexcept
{
    const double mean = binsFilled > 0 ? windowEnergy / ((double) binsFilled * (double) binLength) : 0.0;
    return mean > 0.0 ? -0.691 + 10.0 * std::log10 (mean + 1.0e-20) : floorLufs;
}

double ShortTermLoudness::secondsMeasured() const noexcept
{
    return (double) binsFilled * binSeconds;
}

} // namespace orvane
