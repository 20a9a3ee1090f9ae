#include "EngineRig.h"
#include "plain/AllocationCounter.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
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
