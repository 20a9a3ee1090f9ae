#include "EngineRig.h"
#include "engine/TargetCurve.h"

#include <gtest/gtest.h>

using namespace orvane::test;

// What a learned voice asks of the correction: a pure calculation, and the fit the engine makes of it.

namespace
{
orvane::VoiceProfile voiceOnReference (float offset, float learnedSec)
{
    orvane::VoiceProfile v;
    for (int k = 0; k < orvane::numBands; ++k)
        v.tone[(size_t) k] = orvane::referenceCurve[(size_t) k] + offset;
    v.learnedSec = learnedSec;
    return v;
}

std::array<float, orvane::numBands> targetsFor (const orvane::VoiceProfile& v)
{
    return orvane::voiceTargets (v).bandDb;
}

// The learned sections as the engine fits them for a voice.
std::array<float, orvane::numLearnedSections> fittedFor (const orvane::VoiceProfile& v)
{
    EngineRig rig;
    rig.engine->adoptVoice (v);
    return rig.report().fittedGains;
}
} // namespace

TEST (TargetCurve, NothingLearnedGivesNoCorrection)
{
    EngineRig rig;
    auto v = voiceOnReference (0.0f, 30.0f);
    v.tone[4] += 9.0f;
    rig.engine->adoptVoice (v);
    ASSERT_NE (rig.report().mudBand, orvane::bands::defaultMud);

    rig.engine->forgetVoice();
    for (float g : rig.report().fittedGains)
        EXPECT_EQ (g, 0.0f);
    EXPECT_EQ (rig.report().mudBand, orvane::bands::defaultMud);
    EXPECT_EQ (rig.report().honkBand, orvane::bands::defaultHonk);
    EXPECT_EQ (orvane::voiceTargets (orvane::VoiceProfile::zero()).amount, 0.0f);
}

TEST (TargetCurve, ReferenceShapeNeedsNoCorrection)
{
    for (float offset : { 0.0f, -7.5f, 12.0f })
    {
        const auto T = targetsFor (voiceOnReference (offset, 30.0f));
        for (int k = 0; k < orvane::numBands; ++k)
            EXPECT_NEAR (T[(size_t) k], 0.0f, 1e-5f) << offset << " band " << k;
        for (float g : fittedFor (voiceOnReference (offset, 30.0f)))
            EXPECT_NEAR (g, 0.0f, 1e-5f);
    }
}

TEST (TargetCurve, LearningAmountScalesTheFit)
{
    auto v = voiceOnReference (0.0f, 8.0f);
    v.tone[14] += 3.0f;
    v.tone[4] += 5.0f;
    const auto full = fittedFor (v);

    v.learnedSec = 5.0f;
    const auto half = fittedFor (v);
    for (size_t j = 0; j < full.size(); ++j)
        EXPECT_NEAR (half[j], 0.5f * full[j], 1e-5f) << j;
}

TEST (TargetCurve, LimitsAndLowBandsNeverBoosted)
{
    auto v = voiceOnReference (0.0f, 30.0f);
    v.tone[0] += 20.0f;
    EXPECT_FLOAT_EQ (targetsFor (v)[0], -6.0f);

    auto dull = voiceOnReference (0.0f, 30.0f);
    for (int k : { 0, 1, 2, 3 })
        dull.tone[(size_t) k] -= 20.0f;
    const auto T = targetsFor (dull);
    for (int k : { 0, 1, 2 })
        EXPECT_LE (T[(size_t) k], 0.0f) << k;
    EXPECT_FLOAT_EQ (T[3], 1.0f);
}

TEST (TargetCurve, PitchRangeLimitsLowMidCuts)
{
    auto v = voiceOnReference (0.0f, 30.0f);
    for (int k = 3; k <= 7; ++k)
        v.tone[(size_t) k] += 12.0f; // a lot of low mids: deep cuts wanted

    struct Case { float lo, hi; bool limited[5]; }; // bands 3..7
    const Case cases[] = {
        { 220.0f, 440.0f, { true, true, true, true, false } },
        { 180.0f, 440.0f, { false, false, false, false, false } },
        { 0.0f, 0.0f, { false, false, false, false, false } },
    };
    for (const auto& c : cases)
    {
        v.pitchLo = c.lo;
        v.pitchHi = c.hi;
        const auto T = targetsFor (v);
        for (int k = 3; k <= 7; ++k)
        {
            if (c.limited[k - 3])
            {
                EXPECT_FLOAT_EQ (T[(size_t) k], -2.0f) << c.lo << " band " << k;
            }
            else
            {
                EXPECT_LT (T[(size_t) k], -2.0f) << c.lo << " band " << k;
            }
        }
    }
}

TEST (TargetCurve, DipBandsFollowTheDeepestCut)
{
    auto v = voiceOnReference (0.0f, 30.0f);
    EXPECT_EQ (orvane::voiceTargets (v).mudBand, orvane::bands::defaultMud);
    EXPECT_EQ (orvane::voiceTargets (v).honkBand, orvane::bands::defaultHonk);

    // Equal swells at bands 3 and 6 give equal cuts there: the lower band wins.
    v.tone[3] += 6.0f;
    v.tone[6] += 6.0f;
    v.tone[11] += 6.0f;
    const auto targets = orvane::voiceTargets (v);
    ASSERT_FLOAT_EQ (targets.bandDb[3], targets.bandDb[6]);
    EXPECT_EQ (targets.mudBand, 3);
    EXPECT_EQ (targets.honkBand, 11);

    // The engine's dips move there.
    EngineRig rig;
    rig.engine->adoptVoice (v);
    EXPECT_EQ (rig.report().mudBand, 3);
    EXPECT_EQ (rig.report().honkBand, 11);
}
