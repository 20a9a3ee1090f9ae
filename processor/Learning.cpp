#include "OrvaneProcessor.h"

#include <algorithm>
#include <cmath>

// Singing detection and voice learning: each 10 ms frame is judged singing or not, and each singing
// frame of the first 30 s adds to the running means of the live voice profile.

namespace
{
inline double powerOf (float db) noexcept
{
    return std::pow (10.0, db / 10.0);
}
} // namespace

bool OrvaneProcessor::isSingingFrame() const noexcept
{
    double low = 0.0, high = 0.0, total = 0.0;
    for (int i = 0; i <= 10; ++i)
        low += laneEnergy[(size_t) i];
    for (int i = 16; i <= 20; ++i)
        high += laneEnergy[(size_t) i];
    for (int i = 0; i < orvane::numBands; ++i)
        total += laneEnergy[(size_t) i];

    // Loud enough, near the recent loudest frame (not a reverb tail or bleed), and voiced rather than
    // an S, T or breath.
    return frameLevelDb > -46.0f
        && frameLevelDb > levelHoldDb - 24.0
        && low > 2.0 * high
        && total > 0.0;
}

void OrvaneProcessor::learnFromFrame() noexcept
{
    auto& v = liveProfile;
    if (! singingDetected || ! (v.learnedSec < 30.0f))
        return;

    // n counts the frames heard, at least this one, whatever a restored record held.
    v.learnedSec += 0.01f;
    const float n = std::max (1.0f, v.learnedSec / 0.01f);

    double P[orvane::numBands];
    for (int i = 0; i < orvane::numBands; ++i)
    {
        v.tone[(size_t) i] += (bandLevelDb[(size_t) i] - v.tone[(size_t) i]) / n;
        P[i] = powerOf (bandLevelDb[(size_t) i]);
    }

    const double lowMids = P[2] + P[3] + P[4] + P[5] + P[6] + P[7];
    const double presence = P[13] + P[14] + P[15] + P[16] + P[17];
    const double airBands = P[17] + P[18] + P[19] + P[20];
    const double body = P[2] + P[3] + P[4] + P[5] + P[6] + P[7] + P[8] + P[9] + P[10];

    const float lvpValue = (float) (10.0 * std::log10 ((lowMids + 1e-20) / (presence + 1e-20)));
    const float brightValue = (float) (10.0 * std::log10 (airBands + 1e-20) - 10.0 * std::log10 (body + 1e-20));
    const float pvcValue = (float) (10.0 * std::log10 ((presenceEnv + 1e-20) / (totalEnv + 1e-20)));
    v.lvp += (lvpValue - v.lvp) / n;
    v.bright += (brightValue - v.bright) / n;
    v.pvc += (pvcValue - v.pvc) / n;

    // Honk: the 794 Hz..1.78 kHz stretch against the low mids and presence, unless one sixth-octave
    // band stands far above the others (a single strong sung note, not honk).
    double h[8];
    double highest = -400.0, mean = 0.0, stretch = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        h[k] = 10.0 * std::log10 (laneEnergy[(size_t) (honkLane + k)] / frameLength + 1e-20);
        highest = std::max (highest, h[k]);
        mean += h[k];
        stretch += std::pow (10.0, h[k] / 10.0);
    }
    mean /= 8.0;

    if (highest - mean <= 7.0)
    {
        const float X = (float) (10.0 * std::log10 (stretch + 1e-20) - 0.5 * ((double) mudLevelDb + (double) presenceLevelDb));
        v.honkSec += 0.01f;
        v.honk += (X - v.honk) / std::max (1.0f, v.honkSec / 0.01f);
    }

    const int c = learnFrameCounter;
    learnFrameCounter = c + 1;
    if (c >= 24 || v.learnedSec >= 30.0f)
    {
        setTargets (false);
        learnFrameCounter = 0;
    }
}

void OrvaneProcessor::controlTick() noexcept
{
    if (eqFitter.stepCount <= 11 && eqFitter.step (sampleRate))
        for (size_t j = 0; j < fittedGains.size(); ++j)
            fittedGains[j] = eqFitter.gains[j] * eqFitter.amount;

    glideLearnedGains();

    const float w = juce::jlimit (0.0f, 1.0f, (liveProfile.learnedSec - 2.0f) / 6.0f);
    const bool active = w > 0.0f && singingDetected;

    updateDips (w, active);
    updateLifts (w, active);

    stageExtremes[0] = std::min (stageExtremes[0], mudDipGain);
    stageExtremes[1] = std::min (stageExtremes[1], honkDipGain);
    stageExtremes[2] = std::max (stageExtremes[2], airLiftGain);
    stageExtremes[3] = std::max (stageExtremes[3], presenceLiftGain);
}
