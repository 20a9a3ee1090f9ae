#include "Engine.h"
#include "StageFilters.h"
#include "StageSmoothing.h"
#include "../dsp/QuickDb.h"

#include <cmath>

namespace orvane
{

// The presence lift around 2.5 kHz for lines sung darker than this singer's usual, and the air shelf
// from 7 kHz that lifts open vowels and backs off within a millisecond on S's, T's and breaths.

void Engine::updateLifts (float w, bool active) noexcept
{
    const float dt = 16.0f / (float) sampleRate;
    const auto& k = stageCoefficients;

    // Darkness: how far the presence share of the last 15 ms lies below the singer's usual, tracked
    // quickly in the first half second of a phrase and slowly after; a pause of more than half a
    // second starts a new phrase and lets it decay.
    if (active)
    {
        if (unvoicedSec > 0.5f)
            voicedSec = dt;
        else
            voicedSec += dt;
        unvoicedSec = 0.0f;

        const float D = liveProfile.pvc - (float) (10.0 * std::log10 ((front.presenceEnv + 1e-20) / (front.totalEnv + 1e-20)));
        darknessDb += (D - darknessDb) * (voicedSec < 0.5f ? k.darknessFast : k.darknessSlow);
    }
    else
    {
        unvoicedSec += dt;
        if (unvoicedSec > 0.5f)
            darknessDb += (0.0f - darknessDb) * k.darknessDecay;
    }

    float G = w > 0.0f ? std::min (std::max (darknessDb - 1.0f, 0.0f), 6.0f) * clarity * w : 0.0f;
    if (stepStageGain (G, presenceLiftGain, presenceLiftDesigned, k.presenceAttack, k.presenceRelease, G > presenceLiftGain))
        setChainSection (chain::presenceLift, stageFilter (Stage::presenceLift, presenceLiftGain, 0, sampleRate));

    // Air: full lift while the air-to-body ratio is at most 3 dB above the usual, nothing at 12 dB above.
    G = 0.0f;
    if (active)
    {
        // Full lift or none is clear from a quick estimate unless the ratio lies near either end.
        const double quickR = quickDb (front.airEnv + 1e-20) - quickDb (front.bodyEnv + 1e-20);
        float f = 1.0f;
        if (surelyBelow (liveProfile.bright + 12.0, quickR))
            f = 0.0f;
        else if (! surelyBelow (quickR, liveProfile.bright + 3.0))
        {
            const float R = (float) (10.0 * std::log10 ((front.airEnv + 1e-20) / (front.bodyEnv + 1e-20)));
            const float t = (R - liveProfile.bright - 3.0f) / 9.0f;
            f = t < 0.0f ? 1.0f : 1.0f - std::min (t, 1.0f);
        }
        G = f * 5.0f * air * w;
    }
    if (stepStageGain (G, airLiftGain, airLiftDesigned, k.airAttack, k.airRelease, G > airLiftGain))
        setChainSection (chain::airShelf, stageFilter (Stage::airShelf, airLiftGain, 0, sampleRate));
}

} // namespace orvane
