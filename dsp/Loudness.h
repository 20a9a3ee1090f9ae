#pragma once

#include "Biquad.h"

#include <vector>

namespace orvane
{

/** The two K-weighting filters of ITU-R BS.1770 at any sample rate: a high shelf of about +4 dB above
    1.7 kHz (the head's effect), then a high-pass near 38 Hz. At 48 kHz they are the standard's own. */
BiquadCoeffs kWeightingShelf (double sampleRate) noexcept;
BiquadCoeffs kWeightingHighPass (double sampleRate) noexcept;

/** Short-term loudness (ITU-R BS.1770): K-weighted power of one or two channels, summed over the
    channels and averaged over the last 3 s, in LUFS. Kept in 10 ms bins, so a reading is the 3 s up to
    the end of the last whole bin; before 3 s have been heard it averages what there is.

    Runs in double precision; only prepare allocates. Input that is not finite counts as silence, and
    the filters are flushed before they reach denormal numbers. */
class ShortTermLoudness
{
public:
    static constexpr double windowSeconds = 3.0, binSeconds = 0.01;

    /** The reading for silence, and before a whole bin has been heard: -0.691 + 10 log10 (1e-20). */
    static constexpr double floorLufs = -200.691;

    /** Sizes the bins for a sample rate (not finite or not positive: 48 kHz) and clears everything. */
    void prepare (double sampleRate);

    /** Forgets everything heard; keeps the set-up. */
    void reset() noexcept;

    /** Adds samples: one channel when `second` is null, else two. */
    void add (const float* first, const float* second, int numSamples) noexcept;

    /** The loudness of the last 3 s (or of all heard, when less), LUFS; floorLufs when nothing is heard. */
    double lufs() const noexcept;

    /** Seconds within the present reading, up to 3. */
    double secondsMeasured() const noexcept;

private:
    BiquadSection shelf[2], highPass[2];
    std::vector<double> bins; // K-weighted energy per 10 ms, a ring
    double binEnergy = 0.0;   // of the bin being filled
    double windowEnergy = 0.0;
    int binLength = 480, binFill = 0;
    int nextBin = 0, binsFilled = 0;
};

} // namespace orvane
