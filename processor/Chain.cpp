#include "OrvaneProcessor.h"

#include <cmath>

// The correction chain's ring-notch schedule, and the end of every block: extra channels silenced,
// held stage values, the published values for the editor, the input meter and the snapshot of the
// learned voice that state saving reads.

OrvaneProcessor::CorrectionChain::CorrectionChain() noexcept
{
   #if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__)
    wide = __builtin_cpu_supports ("avx512f");
   #endif
    for (int p = 0; p < numChainSections; ++p)
        set (p, orvane::BiquadCoeffs::identity());
    reset();
}

void OrvaneProcessor::CorrectionChain::set (int position, const orvane::BiquadCoeffs& c) noexcept
{
    // Coefficients are replaced in place; the states are kept so a redesign never clicks.
    const auto p = (size_t) position;
    coeffs[p] = c;
    b0[p] = Pair { c.b0, c.b0 };
    b1[p] = Pair { c.b1, c.b1 };
    b2[p] = Pair { c.b2, c.b2 };
    a1[p] = Pair { c.a1, c.a1 };
    a2[p] = Pair { c.a2, c.a2 };
    transparent[p] = c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2;
}

void OrvaneProcessor::CorrectionChain::reset() noexcept
{
    for (int p = 0; p < numChainSections; ++p)
        s1[(size_t) p] = s2[(size_t) p] = Pair { 0.0, 0.0 };
}

void OrvaneProcessor::updateRingNotches() noexcept
{
    if (notchResonance >= 0.0f && std::abs (resonance - notchResonance) < 0.002f)
        return;

    notchResonance = resonance;
    const auto& v = liveProfile;

    for (int k = 0; k < orvane::maxRings; ++k)
    {
        const auto& ring = v.rings[(size_t) k];
        if (v.ringsSet && k < v.ringCount && ring.frequency > 0.0f)
        {
            const float depth = orvane::ringNotchDepthDb (ring.strength, resonance);
            setChainSection (15 + k, orvane::ringNotch (ring.frequency, depth, sampleRate));
            ringNotchHz[(size_t) k].exchange (ring.frequency);
            ringNotchDb[(size_t) k].exchange (depth);
        }
        else
        {
            setChainSection (15 + k, orvane::BiquadCoeffs::identity());
            ringNotchHz[(size_t) k].exchange (0.0f);
            ringNotchDb[(size_t) k].exchange (0.0f);
        }
    }
}

void OrvaneProcessor::publishBlockEnd (juce::AudioBuffer<float>& buffer, int numSamples, float inputPeak) noexcept
{
    if (getTotalNumOutputChannels() > 2 && ! buffer.hasBeenCleared())
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

    // Holds take a deeper dip or a higher lift at once and relax toward 0 at 6 dB per second.
    const float dt = (float) numSamples / (float) sampleRate;
    holdDb[0] = std::min (holdDb[0] + 6.0f * dt, stageExtremes[0]);
    holdDb[1] = std::min (holdDb[1] + 6.0f * dt, stageExtremes[1]);
    holdDb[2] = std::max (holdDb[2] - 6.0f * dt, stageExtremes[2]);
    holdDb[3] = std::max (holdDb[3] - 6.0f * dt, stageExtremes[3]);

    mudDipDb.exchange (mudDipGain);
    honkDipDb.exchange (honkDipGain);
    airLiftDb.exchange (airLiftGain);
    presenceLiftDb.exchange (presenceLiftGain);
    mudDipHoldDb.exchange (holdDb[0]);
    honkDipHoldDb.exchange (holdDb[1]);
    airLiftHoldDb.exchange (holdDb[2]);
    presenceLiftHoldDb.exchange (holdDb[3]);
    secondsHeard.exchange (liveProfile.learnedSec);
    singingNow.exchange (singingDetected);

    const float v = juce::jlimit (0.0f, 1.0f, inputPeak);
    const float tau = v > inputLevelState ? 0.03f : 0.3f;
    const double hostRate = getSampleRate() > 0.0 ? getSampleRate() : sampleRate;
    inputLevelState += (v - inputLevelState) * (1.0f - std::exp (-(float) (numSamples / hostRate) / tau));
    inputLevel.exchange (inputLevelState);

    const juce::SpinLock::ScopedTryLockType lock (snapshotLock);
    if (lock.isLocked())
        profileSnapshot = liveProfile;
}
