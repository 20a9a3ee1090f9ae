#include "Engine.h"
#include "StageFilters.h"
#include "StageSmoothing.h"
#include "../dsp/QuickDb.h"

#include <cmath>
#include <limits>

namespace orvane
{

// The mud and honk dips: broad cuts that follow a swell of the low mids, or of the 630 Hz..1.6 kHz
// stretch, beyond this singer's usual balance, and let go as soon as the voice is back in balance.

void Engine::updateDips (float w, bool active) noexcept
{
    const auto& coeff = stageCoefficients;

    // Mud: the low mids against the presence band over the last 15 ms; the dip starts 2 dB above the
    // learned relation and cuts half a dB per dB beyond it, at most 6 dB.
    // Quick levels, for the comparisons below that are far from their thresholds.
    const double lowMidDb = active ? quickDb (front.lowMidEnv + 1e-20) : 0.0;
    const double presenceDb = active ? quickDb (front.presenceEnv + 1e-20) : 0.0;

    float G = 0.0f;
    if (active)
    {
        // Most of the time the low mids are nowhere near the threshold, and a quick estimate shows it.
        float E = 0.0f;
        if (! surelyBelow (lowMidDb - presenceDb, liveProfile.lvp + 2.0))
        {
            const float M = (float) (10.0 * std::log10 ((front.lowMidEnv + 1e-20) / (front.presenceEnv + 1e-20)));
            E = 0.5f * std::max (0.0f, M - liveProfile.lvp - 2.0f);
        }
        G = -std::min (E, 6.0f) * mud * w;
    }
    if (stepStageGain (G, mudDipGain, mudDipDesigned, coeff.mudAttack, coeff.dipRelease, mudDipGain > G))
        setChainSection (chain::mudDip, stageFilter (Stage::mudDip, mudDipGain, mudBand, sampleRate));

    // Honk: only once more than a second of honk frames has been learned, and never on a single
    // strong sung note standing far above the rest of the stretch. Quick levels settle the note test
    // and a stretch far below its threshold; closer cases take the library's logarithms.
    G = 0.0f;
    if (active && liveProfile.honkSec > 1.0f)
    {
        // The mean of the eight levels is the level of their product over eight, and the highest level
        // that of the largest power, so two quick levels stand for eight.
        double largest = 0.0, product = 1.0, stretch = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            const double power = honkBandPower[(size_t) k] + 1e-20;
            largest = std::max (largest, power);
            product *= power;
            stretch += power;
        }
        double highest = quickDb (largest), mean = quickDb (product) / 8.0;
        if (! (product <= std::numeric_limits<double>::max()))
            mean = std::numeric_limits<double>::quiet_NaN(); // absurd levels overflow it: no quick answer

        bool singleNote = surelyBelow (7.0, highest - mean);
        if (! singleNote && ! surelyBelow (highest - mean, 7.0))
        {
            highest = -400.0;
            mean = 0.0;
            for (int k = 0; k < 8; ++k)
            {
                const double q = 10.0 * std::log10 (honkBandPower[(size_t) k] + 1e-20);
                highest = std::max (highest, q);
                mean += q;
            }
            mean /= 8.0;
            singleNote = ! (highest - mean <= 7.0);
        }

        if (! singleNote)
        {
            float E = 0.0f;
            if (! surelyBelow (quickDb (stretch + 1e-20) - 0.5 * (lowMidDb + presenceDb), liveProfile.honk + 2.0))
            {
                const float H = (float) (10.0 * std::log10 (stretch + 1e-20)
                                         - 0.5 * (10.0 * std::log10 (front.lowMidEnv + 1e-20) + 10.0 * std::log10 (front.presenceEnv + 1e-20)));
                E = 0.6f * std::max (0.0f, H - liveProfile.honk - 2.0f);
            }
            G = -std::min (E, 6.0f) * resonance * w;
        }
    }
    if (stepStageGain (G, honkDipGain, honkDipDesigned, coeff.honkAttack, coeff.dipRelease, honkDipGain > G))
        setChainSection (chain::honkDip, stageFilter (Stage::honkDip, honkDipGain, honkBand, sampleRate));
}

} // namespace orvane
