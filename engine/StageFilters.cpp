/*
 * Turns a stage, gain and band into biquad coefficients without keeping any state, so equal
 * arguments give the same curve wherever it is used.
 */
#include "StageFilters.h"

namespace orvane
{

BiquadCoeffs stageFilter (Stage stage, float gainDb, int band, double sampleRate) noexcept
{
    switch (stage)
    {
        case Stage::mudDip:
            return BiquadCoeffs::peaking (limitFrequency (bandCentreHz (band), sampleRate), gainDb, 1.0, sampleRate);
        case Stage::honkDip:
            return BiquadCoeffs::peaking (limitFrequency (bandCentreHz (band), sampleRate), gainDb, 0.9, sampleRate);
        case Stage::presenceLift:
            return BiquadCoeffs::peaking (limitFrequency (2539.84, sampleRate), gainDb, 0.7, sampleRate);
        // Falls out to the shelf after the switch, so every path returns a filter, even for a
        // value outside the enum.
        case Stage::airShelf:
            break;
    }
    return BiquadCoeffs::highShelf (limitFrequency (7000.0, sampleRate), gainDb, 0.7, sampleRate);
}

} // namespace orvane
