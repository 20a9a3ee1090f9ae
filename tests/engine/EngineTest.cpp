#include "EngineRig.h"
#include "plain/AllocationCounter.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace orvane::test;

// The engine as a whole, through its interface: what runs where without allocating, and stereo.

TEST (Engine, ProcessAndTheHandOffsAllocateNothing)
{
    EngineRig rig;
    const auto vocal = voicedTone (220.0, 0.3f, 48000.0, 48000 * 3);
    std::vector<float> left = vocal, right = vocal;

    orvane::VoiceProfile learned;
    learned.learnedSec = 30.0f;
    learned.ringsSet = true;
    learned.ringCount = 1;
    learned.rings[0] = { 3300.0f, 6.5f };

    const AllocationCounter counter;
    for (int start = 0; start + 512 <= (int) left.size(); start += 512)
    {
        rig.controls.resonance = start % 2048 == 0 ? 0.2f : 0.9f;
        rig.engine->process (left.data() + start, right.data() + start, 512, rig.controls);
        if (start == 48000)
            rig.engine->adoptVoice (learned);
        if (start == 96000)
            rig.engine->transportStarted();
        if (start == 120000)
            rig.engine->forgetVoice();
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Engine, OutputFromTheTransportStartIgnoresWhatRanBefore)
{
    // A sung line long enough for the ring search to close on its pitched seconds: phrases of four
    // notes with a breath of noise between them.
    constexpr double rate = 48000.0;
    const int note = (int) (1.4 * rate), breath = (int) (0.5 * rate);
    std::vector<float> song;
    for (int phrase = 0; phrase < 7; ++phrase)
    {
        for (double f0 : { 196.0, 220.0, 262.0, 247.0 })
        {
            const auto tone = voicedTone (f0 * (phrase % 2 == 0 ? 1.0 : 1.5), 0.3f, rate, note);
            song.insert (song.end(), tone.begin(), tone.end());
        }
        const auto hiss = whiteNoise (0.05f, breath, (std::uint32_t) phrase + 1);
        song.insert (song.end(), hiss.begin(), hiss.end());
    }
    // Sung through a microphone with a ring, so the search finds it and the notch comes in at the close.
    orvane::BiquadSection ring { orvane::BiquadCoeffs::peaking (3300.0, 9.0, 10.0, rate) };
    for (auto& x : song)
        x = (float) ring.process (x);

    // Blocks before the start, as hosts run them while the transport stands still; then the start
    // (the engine hears of it before the first rolling block) and the song in blocks of 512.
    const auto render = [&] (int stoppedBlocks, int stoppedSize, float stoppedLevel)
    {
        EngineRig rig (rate);
        const auto before = whiteNoise (stoppedLevel, std::max (1, stoppedBlocks * stoppedSize), 77);
        auto io = before;
        for (int b = 0; b < stoppedBlocks; ++b)
            rig.engine->process (io.data() + b * stoppedSize, nullptr, stoppedSize, rig.controls);
        rig.engine->transportStarted();
        auto out = rig.run (song, 512);
        EXPECT_TRUE (rig.voice().ringsSet && rig.voice().ringCount > 0) << "the ring search closes within the song";
        return out;
    };

    const auto reference = render (0, 512, 0.0f);
    const struct
    {
        int blocks, size;
        float level; // of the hiss heard while stopped: silence, or a microphone's noise floor
    } cases[] { { 1, 512, 0.0f }, { 99, 512, 0.0f }, { 147, 480, 0.0f }, { 13, 7, 0.0003f }, { 40, 333, 0.0003f },
                { 5, 4096, 0.0003f } };
    for (const auto& c : cases)
    {
        const auto out = render (c.blocks, c.size, c.level);
        const auto differs = std::mismatch (out.begin(), out.end(), reference.begin());
        EXPECT_EQ (differs.first - out.begin(), (std::ptrdiff_t) out.size())
            << c.blocks << " stopped blocks of " << c.size << " at " << c.level;
    }
}

TEST (Engine, StereoPairOfEqualChannelsMatchesOneChannel)
{
    const auto vocal = voicedTone (196.0, 0.3f, 48000.0, 48000 * 10);
    EngineRig mono, stereo;
    const auto expected = mono.run (vocal, 480);

    std::vector<float> left = vocal, right = vocal;
    for (size_t start = 0; start < left.size(); start += 480)
        stereo.engine->process (left.data() + start, right.data() + start, 480, stereo.controls);
    EXPECT_EQ (left, expected);
    EXPECT_EQ (right, expected);
}

TEST (Engine, UnpreparedOrOddRatesStayFinite)
{
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 8000.0, 384000.0 })
    {
        EngineRig rig (rate);
        const auto out = rig.run (voicedTone (220.0, 0.9f, 48000.0, 48000), 333);
        for (float x : out)
            ASSERT_TRUE (std::isfinite (x)) << rate;
    }
}
