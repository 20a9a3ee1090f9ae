#include "common/ProcessorHarness.h"
#include "common/Signals.h"

#include <gtest/gtest.h>

using namespace orvane::test;

// The four signal-following stages, driven by a steady vowel-like tone. Each test first measures the
// tone's own ratios on the processor's envelopes, then sets the learned "usual" values relative to
// them, so the excess the stage sees is known exactly.

namespace
{
constexpr double fs = 48000.0;

struct Rig
{
    std::unique_ptr<OrvaneProcessor> p = makeProcessor (fs, 480, 1, 1);
    juce::AudioBuffer<float> vowel = voiced (200.0, 0.25f, fs, 480); // two whole periods: loops seamlessly

    Rig()
    {
        orvane::VoiceProfile v;
        v.learnedSec = 30.0f;
        v.honkSec = 20.0f;
        v.ringsSet = true;
        p->pendingProfile = v;
        p->restorePending = true;

        // Warm the envelopes up with every stage held off, so each test starts from 0 dB.
        for (auto id : { "clarity", "mud", "resonance", "air" })
            setParameter (*p, id, 0.0f);
        sing (0.5);
    }

    void sing (double seconds)
    {
        for (int i = 0; i < (int) (seconds * 100.0); ++i)
            runThrough (*p, vowel, 480);
    }

    void pause (double seconds)
    {
        juce::AudioBuffer<float> silence (1, 480);
        silence.clear();
        for (int i = 0; i < (int) (seconds * 100.0); ++i)
            runThrough (*p, silence, 480);
    }

    // A ratio of two envelopes in dB, averaged over 0.2 s of the vowel (the envelopes ripple a little).
    double averaged (const double OrvaneProcessor::*num, const double OrvaneProcessor::*den)
    {
        double sum = 0.0;
        const int steps = 100;
        for (int i = 0; i < steps; ++i)
        {
            juce::AudioBuffer<float> piece (1, 96);
            piece.copyFrom (0, 0, vowel, 0, (i * 96) % 480, 96);
            runThrough (*p, piece, 96);
            sum += 10.0 * std::log10 ((p.get()->*num + 1e-20) / (p.get()->*den + 1e-20));
        }
        return sum / steps;
    }

    double mudRatio() { return averaged (&OrvaneProcessor::lowMidEnv, &OrvaneProcessor::presenceEnv); }
    double presenceShare() { return averaged (&OrvaneProcessor::presenceEnv, &OrvaneProcessor::totalEnv); }
    double airRatio() { return averaged (&OrvaneProcessor::airEnv, &OrvaneProcessor::bodyEnv); }
};
} // namespace

TEST (Dynamics, MudDipTargetFollowsTheExcess)
{
    // The dip follows the target's peaks (fast attack, slow release), and a harmonic tone's 15 ms
    // envelopes ripple a little, so the settled gain may sit up to half a dB deeper than the mean target.
    struct Case { float swellDb, mud; float expected; };
    const Case cases[] = { { 6.0f, 1.0f, -2.0f }, { 6.0f, 0.5f, -1.0f }, { 14.0f, 1.0f, -6.0f }, { 20.0f, 1.0f, -6.0f },
                           { -10.0f, 1.0f, 0.0f }, { 20.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.p->liveProfile.lvp = (float) rig.mudRatio() - c.swellDb;
        setParameter (*rig.p, "mud", c.mud);
        rig.sing (0.3);
        EXPECT_LE (rig.p->mudDipGain, c.expected + 0.05f) << c.swellDb << " dB at mud " << c.mud;
        EXPECT_GE (rig.p->mudDipGain, c.expected - 0.5f) << c.swellDb << " dB at mud " << c.mud;
        if (c.expected == 0.0f)
        {
            EXPECT_EQ (rig.p->mudDipGain, 0.0f);
        }
    }
}

TEST (Dynamics, DipsAttackAndReleaseInTime)
{
    // 63% of the settled depth within the attack time; back to exactly 0 dB once singing stops.
    struct Case { const char* parameter; bool mud; float attack; };
    for (const auto& c : { Case { "mud", true, 0.015f }, Case { "resonance", false, 0.02f } })
    {
        Rig rig;
        auto& gain = c.mud ? rig.p->mudDipGain : rig.p->honkDipGain;
        if (c.mud)
            rig.p->liveProfile.lvp = (float) rig.mudRatio() - 10.0f; // about -4 dB
        else
            rig.p->liveProfile.honk = -40.0f;                         // far below: -6 dB
        setParameter (*rig.p, c.parameter, 1.0f);

        const int attackSamples = (int) std::lround (c.attack * fs);
        juce::AudioBuffer<float> piece (1, attackSamples);
        for (int i = 0; i < attackSamples; ++i)
            piece.setSample (0, i, rig.vowel.getSample (0, i % 480));
        runThrough (*rig.p, piece, attackSamples);
        const float early = gain;

        rig.sing (0.3);
        EXPECT_LT (gain, -3.0f) << c.parameter;
        EXPECT_NEAR (early / gain, 0.632f, 0.08f) << c.parameter;
        rig.pause (1.5);
        EXPECT_EQ (gain, 0.0f) << c.parameter;
    }
}

TEST (Dynamics, HonkDipLeavesSingleNotesAndFirstSecondAlone)
{
    {
        // A pure sung 1 kHz tone: one honk band far above its neighbours.
        Rig rig;
        setParameter (*rig.p, "resonance", 1.0f);
        rig.p->liveProfile.honk = -40.0f;
        auto tone = sine (1000.0, 0.3f, fs, 480);
        tone.addFrom (0, 0, sine (200.0, 0.3f, fs, 480), 0, 0, 480);
        for (int i = 0; i < 150; ++i)
            runThrough (*rig.p, tone, 480);
        EXPECT_TRUE (rig.p->singingDetected);
        EXPECT_EQ (rig.p->honkDipGain, 0.0f);
    }
    {
        Rig rig;
        setParameter (*rig.p, "resonance", 1.0f);
        rig.p->liveProfile.honk = -40.0f;
        rig.p->liveProfile.honkSec = 1.0f;
        rig.sing (0.3);
        EXPECT_EQ (rig.p->honkDipGain, 0.0f);
        rig.p->liveProfile.honkSec = 1.01f;
        rig.sing (0.3);
        EXPECT_LT (rig.p->honkDipGain, -5.0f);
    }
    {
        Rig rig;
        setParameter (*rig.p, "resonance", 0.0f);
        rig.p->liveProfile.honk = -40.0f;
        rig.sing (0.3);
        EXPECT_EQ (rig.p->honkDipGain, 0.0f);
    }
}

TEST (Dynamics, PresenceLiftForDarkerLines)
{
    struct Case { float darkerDb, clarity, expected; };
    const Case cases[] = { { 0.0f, 1.0f, 0.0f }, { 4.0f, 1.0f, 3.0f }, { 4.0f, 0.5f, 1.5f }, { 7.0f, 1.0f, 6.0f },
                           { 10.0f, 1.0f, 6.0f }, { 10.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.p->liveProfile.pvc = (float) rig.presenceShare() + c.darkerDb;
        rig.p->darknessDb = 0.0f; // forget the warm-up, which ran against another usual value
        setParameter (*rig.p, "clarity", c.clarity);
        rig.sing (2.0);
        EXPECT_NEAR (rig.p->presenceLiftGain, c.expected, 0.2f) << c.darkerDb << " dB darker at clarity " << c.clarity;
        if (c.expected == 0.0f)
        {
            EXPECT_EQ (rig.p->presenceLiftGain, 0.0f);
        }
    }
}

TEST (Dynamics, ShortPausesKeepThePhrase)
{
    for (auto [pause, keeps] : { std::pair { 0.4, true }, std::pair { 0.6, false } })
    {
        Rig rig;
        rig.sing (1.0);
        const float before = rig.p->voicedSec;
        rig.pause (pause);
        rig.sing (0.1);
        if (keeps)
        {
            EXPECT_GT (rig.p->voicedSec, before) << pause;
        }
        else
        {
            EXPECT_LT (rig.p->voicedSec, 0.2f) << pause;
        }
    }
}

TEST (Dynamics, AirShelfLiftsVowelsAndBacksOffAtOnce)
{
    Rig rig;
    rig.p->liveProfile.bright = (float) rig.airRatio() + 3.0f; // margin for the 2 ms envelopes' ripple
    setParameter (*rig.p, "air", 0.8f);
    rig.sing (0.5);
    EXPECT_NEAR (rig.p->airLiftGain, 5.0f * 0.8f, 0.05f);

    // An S: the air ratio jumps 12 dB or more above the usual: the shelf falls with a 1 ms time constant.
    const float lifted = rig.p->airLiftGain;
    rig.p->liveProfile.bright = (float) rig.airRatio() - 20.0f;
    const auto piece = [&]
    {
        juce::AudioBuffer<float> b (1, 48);
        b.copyFrom (0, 0, rig.vowel, 0, 0, 48);
        return b;
    }();
    runThrough (*rig.p, piece, 48);
    EXPECT_NEAR (rig.p->airLiftGain / lifted, std::exp (-1.0f), 0.05f);

    rig.p->liveProfile.bright = (float) rig.airRatio() + 3.0f;
    setParameter (*rig.p, "air", 0.0f);
    rig.sing (0.5);
    EXPECT_EQ (rig.p->airLiftGain, 0.0f);
}
