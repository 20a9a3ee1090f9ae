#include "Engine.h"
#include "TargetCurve.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

// Turns the learned voice into per-band targets against the reference curve and picks the bands of the
// mud and honk dips.
VoiceTargets voiceTargets (const VoiceProfile& v) noexcept
{
    VoiceTargets result;
    const float w = learningAmount (v);
    result.amount = w;

    // Deviation from the reference shape, normalised over the bands strictly between 490 Hz and 2.1 kHz.
    float d[numBands];
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < numBands; ++k)
    {
        d[k] = v.tone[(size_t) k] - referenceCurve[(size_t) k];
        const double f = bandCentreHz (k);
        if (f > 490.0 && f < 2100.0)
        {
            sum += d[k];
            ++count;
        }
    }
    const float m = (float) (sum / std::max (1, count));

    // 70% of the deviation, opposite in sign, smoothed over neighbours, then limited per band.
    float s[numBands];
    for (int k = 0; k < numBands; ++k)
        s[k] = -0.7f * (d[k] - m);

    auto& T = result.bandDb;
    constexpr int last = numBands - 1;
    for (int k = 0; k < numBands; ++k)
    {
        float x;
        if (k == 0)
            x = 0.75f * s[0] + 0.25f * s[1];
        else if (k == last)
            x = 0.25f * s[last - 1] + 0.75f * s[last];
        else
            x = 0.25f * s[k - 1] + 0.5f * s[k] + 0.25f * s[k + 1];

        const auto limits = targetLimits (k);
        T[(size_t) k] = x < limits.lo ? limits.lo : (limits.hi < x ? limits.hi : x);
    }

    // Where the sung fundamentals lie (within a whole tone), deep low-mid cuts would thin the voice.
    if (v.pitchLo >= 200.0f)
    {
        constexpr double wholeTone = 1.122462048309373;
        for (int k = 0; k < numBands; ++k)
        {
            const double f = bandCentreHz (k);
            if (f > 190.0 && f < 620.0 && f * wholeTone > v.pitchLo && f / wholeTone < v.pitchHi && T[(size_t) k] < -2.0f)
                T[(size_t) k] = -2.0f;
        }
    }

    // The dips sit on the deepest target cut of their region (the lowest band on a tie), or on the
    // default band when nothing there is cut by more than 0.5 dB.
    auto deepestCut = [&T] (int from, int to, int fallback)
    {
        int band = fallback;
        float bar = -0.5f;
        for (int k = from; k <= to; ++k)
        {
            if (T[(size_t) k] < bar)
            {
                band = k;
                bar = T[(size_t) k];
            }
        }
        return band;
    };
    if (w > 0.0f)
    {
        result.mudBand = deepestCut (bands::lowMids.first, bands::lowMids.last, bands::defaultMud);
        result.honkBand = deepestCut (bands::honkRegion.first, bands::honkRegion.last, bands::defaultHonk);
    }
    return result;
}

// Sets up (or finishes) the fit of the 11 learned sections for the voice's targets, and moves the dips
// to their bands.
void Engine::setTargets (bool finishFit) noexcept
{
    const auto targets = voiceTargets (liveProfile);
    const float w = targets.amount;
    const auto& T = targets.bandDb;

    if (w <= 0.0f)
    {
        fittedGains.fill (0.0f);
        eqFitter.stepCount = EqFitter::numSteps;
    }
    else
    {
        eqFitter.targets = T;
        for (int j = 0; j < numLearnedSections; ++j)
            eqFitter.gains[(size_t) j] = T[(size_t) (2 * j)];
        eqFitter.stepCount = 0;
        eqFitter.amount = w;

        if (finishFit)
        {
            while (eqFitter.stepCount < EqFitter::numSteps)
                eqFitter.step (sampleRate);
            for (int j = 0; j < numLearnedSections; ++j)
                fittedGains[(size_t) j] = w * eqFitter.gains[(size_t) j];
        }
    }

    const int newMud = targets.mudBand;
    const int newHonk = targets.honkBand;
    if (newMud != mudBand)
    {
        mudBand = newMud;
        mudDipDesigned = 1000.0f;
    }
    if (newHonk != honkBand)
    {
        honkBand = newHonk;
        honkDipDesigned = 1000.0f;
    }
}

} // namespace orvane
