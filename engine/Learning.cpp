#include "Engine.h"
#include "TargetCurve.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

// Singing detection and voice learning: each 10 ms frame is judged singing or not, and each singing
// frame of the first 30 s adds to the running means of the live voice profile.

namespace
{
inline double powerOf (float db) noexcept
{
    return std::pow (10.0, db / 10.0);
}
} // namespace

bool Engine::isSingingFrame() const noexcept
{
    double low = 0.0, high = 0.0, total = 0.0;
    for (int i = bands::voiced.first; i <= bands::voiced.last; ++i)
        low += laneEnergy[(size_t) i];
    for (int i = bands::sibilant.first; i <= bands::sibilant.last; ++i)
        high += laneEnergy[(size_t) i];
    for (int i = 0; i < numBands; ++i)
        total += laneEnergy[(size_t) i];

    // Loud enough, near the recent loudest frame (not a reverb tail or bleed), and voiced rather than
    // an S, T or breath.
    return front.frameLevelDb > -46.0f
        && front.frameLevelDb > levelHoldDb - 24.0
        && low > 2.0 * high
        && total > 0.0;
}

void Engine::learnFromFrame() noexcept
{
    auto& v = liveProfile;
    if (! singingDetected || ! (v.learnedSec < 30.0f))
        return;

    // n counts the frames heard, at least this one, whatever a restored record held.
    v.learnedSec += 0.01f;
    const float n = std::max (1.0f, v.learnedSec / 0.01f);

    double P[numBands];
    for (int i = 0; i < numBands; ++i)
    {
        v.tone[(size_t) i] += (front.bandLevelDb[(size_t) i] - v.tone[(size_t) i]) / n;
        P[i] = powerOf (front.bandLevelDb[(size_t) i]);
    }

    double lowMids, presence, airBands, body;
    sumOver (lowMids, P, bands::lowMids);
    sumOver (presence, P, bands::presence);
    sumOver (airBands, P, bands::air);
    sumOver (body, P, bands::body);

    const float lvpValue = (float) (10.0 * std::log10 ((lowMids + 1e-20) / (presence + 1e-20)));
    const float brightValue = (float) (10.0 * std::log10 (airBands + 1e-20) - 10.0 * std::log10 (body + 1e-20));
    const float pvcValue = (float) (10.0 * std::log10 ((front.presenceEnv + 1e-20) / (front.totalEnv + 1e-20)));
    v.lvp += (lvpValue - v.lvp) / n;
    v.bright += (brightValue - v.bright) / n;
    v.pvc += (pvcValue - v.pvc) / n;

    // Honk: the 794 Hz..1.78 kHz stretch against the low mids and presence, unless one sixth-octave
    // band stands far above the others (a single strong sung note, not honk).
    double h[8];
    double highest = -400.0, mean = 0.0, stretch = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        h[k] = 10.0 * std::log10 (laneEnergy[(size_t) (honkLane + k)] / front.frameLength + 1e-20);
        highest = std::max (highest, h[k]);
        mean += h[k];
        stretch += std::pow (10.0, h[k] / 10.0);
    }
    mean /= 8.0;

    if (highest - mean <= 7.0)
    {
        const float X = (float) (10.0 * std::log10 (stretch + 1e-20) - 0.5 * ((double) front.mudLevelDb + (double) front.presenceLevelDb));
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

void Engine::controlTick() noexcept
{
    if (eqFitter.stepCount <= 11 && eqFitter.step (sampleRate))
        for (size_t j = 0; j < fittedGains.size(); ++j)
            fittedGains[j] = eqFitter.gains[j] * eqFitter.amount;

    glideLearnedGains();

    const float w = learningAmount (liveProfile);
    const bool active = w > 0.0f && singingDetected;

    updateDips (w, active);
    updateLifts (w, active);

    auto& x = stageExtremes;
    x[indexOf (Stage::mudDip)] = std::min (x[indexOf (Stage::mudDip)], mudDipGain);
    x[indexOf (Stage::honkDip)] = std::min (x[indexOf (Stage::honkDip)], honkDipGain);
    x[indexOf (Stage::presenceLift)] = std::max (x[indexOf (Stage::presenceLift)], presenceLiftGain);
    x[indexOf (Stage::airShelf)] = std::max (x[indexOf (Stage::airShelf)], airLiftGain);
}

} // namespace orvane
