#include "OrvaneProcessor.h"

#include <cmath>

// Turns the learned voice into per-band targets against the reference curve, sets up (or finishes)
// the fit of the 11 learned sections, and picks the bands of the mud and honk dips.
void OrvaneProcessor::setTargets (bool finishFit) noexcept
{
    const auto& v = liveProfile;
    const float w = juce::jlimit (0.0f, 1.0f, (v.learnedSec - 2.0f) / 6.0f);

    // Deviation from the reference shape, normalised over the bands strictly between 490 Hz and 2.1 kHz.
    float d[orvane::numBands];
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < orvane::numBands; ++k)
    {
        d[k] = v.tone[(size_t) k] - orvane::referenceCurve[(size_t) k];
        const double f = orvane::bandCentreHz (k);
        if (f > 490.0 && f < 2100.0)
        {
            sum += d[k];
            ++count;
        }
    }
    const float m = (float) (sum / std::max (1, count));

    // 70% of the deviation, opposite in sign, smoothed over neighbours, then limited per band.
    float s[orvane::numBands];
    for (int k = 0; k < orvane::numBands; ++k)
        s[k] = -0.7f * (d[k] - m);

    std::array<float, orvane::numBands> T {};
    constexpr int last = orvane::numBands - 1;
    for (int k = 0; k < orvane::numBands; ++k)
    {
        float x;
        if (k == 0)
            x = 0.75f * s[0] + 0.25f * s[1];
        else if (k == last)
            x = 0.25f * s[last - 1] + 0.75f * s[last];
        else
            x = 0.25f * s[k - 1] + 0.5f * s[k] + 0.25f * s[k + 1];

        const auto limits = orvane::targetLimits (k);
        T[(size_t) k] = juce::jlimit (limits.lo, limits.hi, x);
    }

    // Where the sung fundamentals lie (within a whole tone), deep low-mid cuts would thin the voice.
    if (v.pitchLo >= 200.0f)
    {
        constexpr double wholeTone = 1.122462048309373;
        for (int k = 0; k < orvane::numBands; ++k)
        {
            const double f = orvane::bandCentreHz (k);
            if (f > 190.0 && f < 620.0 && f * wholeTone > v.pitchLo && f / wholeTone < v.pitchHi && T[(size_t) k] < -2.0f)
                T[(size_t) k] = -2.0f;
        }
    }

    if (w <= 0.0f)
    {
        fittedGains.fill (0.0f);
        eqFitter.stepCount = orvane::EqFitter::numSteps;
    }
    else
    {
        eqFitter.targets = T;
        for (int j = 0; j < orvane::numLearnedSections; ++j)
            eqFitter.gains[(size_t) j] = T[(size_t) (2 * j)];
        eqFitter.stepCount = 0;
        eqFitter.amount = w;

        if (finishFit)
        {
            while (eqFitter.stepCount < orvane::EqFitter::numSteps)
                eqFitter.step (sampleRate);
            for (int j = 0; j < orvane::numLearnedSections; ++j)
                fittedGains[(size_t) j] = w * eqFitter.gains[(size_t) j];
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
    const int newMud = w > 0.0f ? deepestCut (2, 7, 5) : 5;
    const int newHonk = w > 0.0f ? deepestCut (8, 12, 10) : 10;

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
    mudBandPublished.store (mudBand);
    honkBandPublished.store (honkBand);
}
