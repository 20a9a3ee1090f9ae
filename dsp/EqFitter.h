#pragma once

#include "VoiceProfile.h"
#include "Biquad.h"

#include <array>
#include <cstdint>

namespace orvane
{

/** Fits the gains of the 11 learned sections (low shelf, nine peaks two thirds of an octave apart,
    high shelf) to per-band targets by a fixed-point iteration: evaluate the chain at the 11 fit
    points, move each gain 60% of the way towards closing its error, clamp to +-9 dB, 12 times. */
struct EqFitter
{
    static constexpr int numSteps = 12;

    std::array<float, numBands> targets {};
    std::array<float, numLearnedSections> gains {};
    std::int32_t stepCount = numSteps;
    float amount = 0.0f;

    /** One iteration; true exactly when it was the twelfth. A finished fitter is left alone. */
    bool step (double sampleRate) noexcept;

    /** Frequency of fit point j (band 2j of the grid), never limited by the sample rate. */
    static double fitPointHz (int j) noexcept;

    /** Design of learned section j at a gain; shared with the audio path and the curve display. */
    static BiquadCoeffs designSection (int j, double gainDb, double sampleRate) noexcept;
};

} // namespace orvane
