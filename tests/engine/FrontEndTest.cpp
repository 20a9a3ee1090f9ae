#include "EngineRig.h"
#include "dsp/Biquad.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orvane::test;

// The analysis front end and the learning, seen through the engine's report and analysis.

TEST (FrontEnd, FrameLengthAndTopBandFollowTheRate)
{
    // 10 ms frames (at least 16 samples); the top band sits at 10.16 kHz or, at low rates, 0.45 fs.
    struct Case { double rate; int frame; double topBandHz; };
    const Case cases[] = { { 44100.0, 441, 10159.4 }, { 48000.0, 480, 10159.4 }, { 96000.0, 960, 10159.4 },
                           { 22050.0, 221, 9922.5 }, { 1000.0, 16, 450.0 } };
    for (const auto& c : cases)
    {
        EngineRig rig (c.rate);
        EXPECT_EQ (rig.engine->analysis().frameLength, c.frame) << c.rate;

        rig.run (sineTone (c.topBandHz, 0.3f, c.rate, (int) (0.2 * c.rate) + 64), 64);
        const auto& levels = rig.engine->analysis().bandLevelDb;
        EXPECT_GE (levels.back(), *std::max_element (levels.begin(), levels.end()) - 0.5f) << c.rate; // limited bands tie
    }
}

TEST (FrontEnd, SilentFrameKeepsBandLevels)
{
    EngineRig rig;
    rig.run (voicedTone (220.0, 0.3f, 48000.0, 4800), 480);
    const auto before = rig.engine->analysis().bandLevelDb;
    rig.engine->resetPlayback(); // silent filters: the next frames carry no energy at all
    rig.run (std::vector<float> (48000, 0.0f), 480);
    const auto& a = rig.engine->analysis();
    EXPECT_EQ (a.bandLevelDb, before);
    EXPECT_FLOAT_EQ (a.frameLevelDb, -200.0f);
    EXPECT_FLOAT_EQ (a.mudLevelDb, -200.0f);
    EXPECT_FLOAT_EQ (a.presenceLevelDb, -200.0f);
}

TEST (FrontEnd, SingingTest)
{
    // A loud line followed by the same line 30 dB down: the quiet part is a tail, not singing.
    auto tail = voicedTone (220.0, 0.5f, 48000.0, 9600);
    for (size_t i = 4800; i < tail.size(); ++i)
        tail[i] *= std::pow (10.0f, -30.0f / 20.0f);

    // A sibilant: loud noise above 4 kHz only.
    auto sibilant = whiteNoise (0.5f, 9600, 4);
    orvane::BiquadSection hp, hp2;
    hp.c = orvane::BiquadCoeffs::highShelf (5000.0, -40.0, 0.7, 48000.0);
    hp2.c = orvane::BiquadCoeffs::lowShelf (3000.0, -60.0, 0.7, 48000.0);
    for (auto& x : sibilant)
        x = std::clamp ((float) hp2.process ((float) hp.process (x) * 100.0f), -1.0f, 1.0f);

    struct Case { const char* name; std::vector<float> signal; bool singing; };
    const Case cases[] = {
        { "silence", std::vector<float> (9600, 0.0f), false },
        { "voiced at -20 dBFS", voicedTone (220.0, 0.15f, 48000.0, 9600), true },
        { "voiced below -46 dBFS", voicedTone (220.0, 0.004f, 48000.0, 9600), false },
        { "30 dB below the hold", tail, false },
        { "sibilant", sibilant, false },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.run (c.signal, 480);
        EXPECT_EQ (rig.report().singing, c.singing) << c.name;
    }
}

TEST (FrontEnd, LearningFirstFrameAndEnd)
{
    EngineRig rig;
    const auto line = voicedTone (196.0, 0.2f, 48000.0, 48000 * 31);

    // The first singing frame sets the means exactly.
    rig.run (std::vector<float> (line.begin(), line.begin() + 480), 480);
    ASSERT_TRUE (rig.report().singing);
    EXPECT_FLOAT_EQ (rig.voice().learnedSec, 0.01f);
    for (int k = 0; k < orvane::numBands; ++k)
        EXPECT_EQ (rig.voice().tone[(size_t) k], rig.engine->analysis().bandLevelDb[(size_t) k]) << k;

    // 3000 singing frames end the learning at 30.0006 s; nothing changes afterwards.
    rig.run (std::vector<float> (line.begin() + 480, line.end()), 480);
    EXPECT_NEAR (rig.voice().learnedSec, 30.0006f, 1e-4f);
    EXPECT_GE (rig.voice().learnedSec, 30.0f);
    const auto learned = rig.voice();
    rig.run (voicedTone (330.0, 0.2f, 48000.0, 48000), 480);
    EXPECT_EQ (std::memcmp (&learned.tone, &rig.voice().tone, sizeof (learned.tone)), 0);
    EXPECT_EQ (rig.voice().learnedSec, learned.learnedSec);
    EXPECT_FLOAT_EQ (rig.report().secondsHeard, learned.learnedSec);
}

TEST (FrontEnd, OneStrongHonkBandIsNotLearnedAsHonk)
{
    // A pure 1 kHz tone with a little low body so the frames count as singing.
    EngineRig rig;
    auto tone = sineTone (1000.0, 0.3f, 48000.0, 48000 * 3);
    const auto body = sineTone (150.0, 0.3f, 48000.0, 48000 * 3);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] += body[i];
    rig.run (tone, 480);
    EXPECT_GT (rig.voice().learnedSec, 2.0f);
    EXPECT_FLOAT_EQ (rig.voice().honkSec, 0.0f);
}
