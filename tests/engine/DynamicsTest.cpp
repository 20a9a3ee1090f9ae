#include "EngineRig.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orvane::test;
using orvane::Stage;

// The four signal-following stages, driven by a steady vowel-like tone. The tone's own ratios are first
// measured on the analysis envelopes; each test then learns "usual" values relative to them, so the
// excess a stage sees is known exactly.

namespace
{
constexpr double fs = 48000.0;

const std::vector<float>& vowel()
{
    static const auto v = voicedTone (200.0, 0.25f, fs, 480); // two whole periods: loops seamlessly
    return v;
}

// The tone's envelope ratios in dB, averaged over 0.2 s after half a second (the envelopes ripple a little).
struct Ratios
{
    double mud = 0.0, presenceShare = 0.0, air = 0.0;
};

const Ratios& toneRatios()
{
    static const Ratios r = []
    {
        EngineRig rig;
        for (int i = 0; i < 50; ++i)
            rig.run (vowel(), 480);
        Ratios sum;
        const int steps = 100;
        const auto db = [] (double a, double b) { return 10.0 * std::log10 ((a + 1e-20) / (b + 1e-20)); };
        for (int i = 0; i < steps; ++i)
        {
            const auto start = vowel().begin() + (i * 96) % 480;
            rig.run (std::vector<float> (start, start + 96), 96);
            const auto& a = rig.engine->analysis();
            sum.mud += db (a.lowMidEnv, a.presenceEnv) / steps;
            sum.presenceShare += db (a.presenceEnv, a.totalEnv) / steps;
            sum.air += db (a.airEnv, a.bodyEnv) / steps;
        }
        return sum;
    }();
    return r;
}

// A learned voice whose usual values the test sets; every stage held off while the envelopes warm up.
struct Rig : EngineRig
{
    explicit Rig (const std::function<void (orvane::VoiceProfile&)>& usual = {})
        : EngineRig (fs, orvane::Controls { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f })
    {
        orvane::VoiceProfile v;
        v.learnedSec = 30.0f;
        v.honkSec = 20.0f;
        v.ringsSet = true;
        if (usual)
            usual (v);
        engine->adoptVoice (v);
        sing (0.5);
    }

    void relearnAs (const std::function<void (orvane::VoiceProfile&)>& change)
    {
        auto v = voice();
        change (v);
        engine->adoptVoice (v);
    }

    void sing (double seconds)
    {
        for (int i = 0; i < (int) (seconds * 100.0); ++i)
            run (vowel(), 480);
    }

    void pause (double seconds) { run (std::vector<float> ((size_t) (seconds * fs), 0.0f), 480); }

    float stage (Stage s) const { return report().stageDb[(size_t) orvane::indexOf (s)]; }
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
        Rig rig ([&] (auto& v) { v.lvp = (float) toneRatios().mud - c.swellDb; });
        rig.controls.mud = c.mud;
        rig.sing (0.3);
        const float gain = rig.stage (Stage::mudDip);
        EXPECT_LE (gain, c.expected + 0.05f) << c.swellDb << " dB at mud " << c.mud;
        EXPECT_GE (gain, c.expected - 0.5f) << c.swellDb << " dB at mud " << c.mud;
        if (c.expected == 0.0f)
        {
            EXPECT_EQ (gain, 0.0f);
        }
    }
}

TEST (Dynamics, DipsAttackAndReleaseInTime)
{
    // 63% of the settled depth within the attack time; back to exactly 0 dB once singing stops.
    struct Case { Stage stage; float attack; };
    for (const auto& c : { Case { Stage::mudDip, 0.015f }, Case { Stage::honkDip, 0.02f } })
    {
        const bool mud = c.stage == Stage::mudDip;
        Rig rig ([&] (auto& v)
                 {
                     if (mud)
                         v.lvp = (float) toneRatios().mud - 10.0f; // about -4 dB
                     else
                         v.honk = -40.0f;                          // far below: -6 dB
                 });
        (mud ? rig.controls.mud : rig.controls.resonance) = 1.0f;

        const int attackSamples = (int) std::lround (c.attack * fs);
        std::vector<float> piece ((size_t) attackSamples);
        for (int i = 0; i < attackSamples; ++i)
            piece[(size_t) i] = vowel()[(size_t) (i % 480)];
        rig.run (piece, attackSamples);
        const float early = rig.stage (c.stage);

        rig.sing (0.3);
        const float settled = rig.stage (c.stage);
        EXPECT_LT (settled, -3.0f) << mud;
        EXPECT_NEAR (early / settled, 0.632f, 0.08f) << mud;
        EXPECT_LE (rig.report().stageHoldDb[(size_t) orvane::indexOf (c.stage)], settled) << "the hold takes the deepest dip";
        rig.pause (1.5);
        EXPECT_EQ (rig.stage (c.stage), 0.0f) << mud;
    }
}

TEST (Dynamics, HonkDipLeavesSingleNotesAndFirstSecondAlone)
{
    const auto honkFarBelow = [] (auto& v) { v.honk = -40.0f; };
    {
        // A pure sung 1 kHz tone: one honk band far above its neighbours.
        Rig rig (honkFarBelow);
        rig.controls.resonance = 1.0f;
        auto tone = sineTone (1000.0, 0.3f, fs, 480);
        const auto low = sineTone (200.0, 0.3f, fs, 480);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] += low[i];
        for (int i = 0; i < 150; ++i)
            rig.run (tone, 480);
        EXPECT_TRUE (rig.report().singing);
        EXPECT_EQ (rig.stage (Stage::honkDip), 0.0f);
    }
    {
        Rig rig ([] (auto& v) { v.honk = -40.0f; v.honkSec = 1.0f; });
        rig.controls.resonance = 1.0f;
        rig.sing (0.3);
        EXPECT_EQ (rig.stage (Stage::honkDip), 0.0f);
        rig.relearnAs ([] (auto& v) { v.honkSec = 1.01f; });
        rig.sing (0.3);
        EXPECT_LT (rig.stage (Stage::honkDip), -5.0f);
    }
    {
        Rig rig (honkFarBelow);
        rig.sing (0.3); // resonance 0
        EXPECT_EQ (rig.stage (Stage::honkDip), 0.0f);
    }
}

TEST (Dynamics, PresenceLiftForDarkerLines)
{
    struct Case { float darkerDb, clarity, expected; };
    const Case cases[] = { { 0.0f, 1.0f, 0.0f }, { 4.0f, 1.0f, 3.0f }, { 4.0f, 0.5f, 1.5f }, { 7.0f, 1.0f, 6.0f },
                           { 10.0f, 1.0f, 6.0f }, { 10.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        Rig rig ([&] (auto& v) { v.pvc = (float) toneRatios().presenceShare + c.darkerDb; });
        rig.controls.clarity = c.clarity;
        rig.sing (2.0);
        const float gain = rig.stage (Stage::presenceLift);
        EXPECT_NEAR (gain, c.expected, 0.2f) << c.darkerDb << " dB darker at clarity " << c.clarity;
        if (c.expected == 0.0f)
        {
            EXPECT_EQ (gain, 0.0f);
        }
    }
}

TEST (Dynamics, ShortPausesKeepThePhrase)
{
    for (auto [pause, keeps] : { std::pair { 0.4, true }, std::pair { 0.6, false } })
    {
        Rig rig;
        rig.sing (1.0);
        const float before = rig.report().phraseSec;
        rig.pause (pause);
        rig.sing (0.1);
        if (keeps)
        {
            EXPECT_GT (rig.report().phraseSec, before) << pause;
        }
        else
        {
            EXPECT_LT (rig.report().phraseSec, 0.2f) << pause;
        }
    }
}

TEST (Dynamics, AirShelfLiftsVowelsAndBacksOffAtOnce)
{
    const double air = toneRatios().air;
    Rig rig ([&] (auto& v) { v.bright = (float) air + 3.0f; }); // margin for the 2 ms envelopes' ripple
    rig.controls.air = 0.8f;
    rig.sing (0.5);
    EXPECT_NEAR (rig.stage (Stage::airShelf), 5.0f * 0.8f, 0.05f);

    // An S: the air ratio jumps 12 dB or more above the usual: the shelf falls with a 1 ms time constant.
    const float lifted = rig.stage (Stage::airShelf);
    rig.relearnAs ([&] (auto& v) { v.bright = (float) air - 20.0f; });
    rig.run (std::vector<float> (vowel().begin(), vowel().begin() + 48), 48);
    EXPECT_NEAR (rig.stage (Stage::airShelf) / lifted, std::exp (-1.0f), 0.05f);

    rig.relearnAs ([&] (auto& v) { v.bright = (float) air + 3.0f; });
    rig.controls.air = 0.0f;
    rig.sing (0.5);
    EXPECT_EQ (rig.stage (Stage::airShelf), 0.0f);
}
