#include "OrvaneProcessor.h"
#include "StageSmoothing.h"

#include <cmath>

// The mud and honk dips: broad cuts that follow a swell of the low mids, or of the 630 Hz..1.6 kHz
// stretch, beyond this singer's usual balance, and let go as soon as the voice is back in balance.

void OrvaneProcessor::updateDips (float w, bool active) noexcept
{
    const auto& coeff = stageCoefficients;

    // Mud: the low mids against the presence band over the last 15 ms; the dip starts 2 dB above the
    // learned relation and cuts half a dB per dB beyond it, at most 6 dB.
    float G = 0.0f;
    if (active)
    {
        const float M = (float) (10.0 * std::log10 ((lowMidEnv + 1e-20) / (presenceEnv + 1e-20)));
        const float E = 0.5f * std::max (0.0f, M - liveProfile.lvp - 2.0f);
        G = -std::min (E, 6.0f) * mud * w;
    }
    if (orvane::stepStageGain (G, mudDipGain, mudDipDesigned, coeff.mudAttack, coeff.dipRelease, mudDipGain > G))
    {
        const double f = orvane::limitFrequency (orvane::bandCentreHz (mudBand), sampleRate);
        setChainSection (11, orvane::BiquadCoeffs::peaking (f, mudDipGain, 1.0, sampleRate));
    }

    // Honk: only once more than a second of honk frames has been learned, and never on a single
    // strong sung note standing far above the rest of the stretch.
    G = 0.0f;
    if (active && liveProfile.honkSec > 1.0f)
    {
        double q[8];
        double highest = -400.0, mean = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            q[k] = 10.0 * std::log10 (honkBandPower[(size_t) k] + 1e-20);
            highest = std::max (highest, q[k]);
            mean += q[k];
        }
        mean /= 8.0;

        if (highest - mean <= 7.0)
        {
            // The stretch's power only matters once the single-note test has passed.
            double stretch = 0.0;
            for (int k = 0; k < 8; ++k)
                stretch += std::pow (10.0, q[k] / 10.0);

            const float H = (float) (10.0 * std::log10 (stretch + 1e-20)
                                     - 0.5 * (10.0 * std::log10 (lowMidEnv + 1e-20) + 10.0 * std::log10 (presenceEnv + 1e-20)));
            const float E = 0.6f * std::max (0.0f, H - liveProfile.honk - 2.0f);
            G = -std::min (E, 6.0f) * resonance * w;
        }
    }
    if (orvane::stepStageGain (G, honkDipGain, honkDipDesigned, coeff.honkAttack, coeff.dipRelease, honkDipGain > G))
    {
        const double f = orvane::limitFrequency (orvane::bandCentreHz (honkBand), sampleRate);
        setChainSection (12, orvane::BiquadCoeffs::peaking (f, honkDipGain, 0.9, sampleRate));
    }
}
