/*
 * Checks how the processor turns a learned voice profile into per-band targets and fitted EQ
 * gains. The tests start from a profile lying on the reference curve, which needs no correction,
 * and then move chosen bands, so the correction that comes out stems from those moves. A profile
 * goes into liveProfile, setTargets works from it, and the results are read straight from the
 * processor's members.
 */
#include "common/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace orvane::test;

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

// The profile has to be in place before setTargets runs. The targets come back as a copy, so an
// earlier result survives later calls on the same processor.
std::array<float, orvane::numBands> targetsFor (OrvaneProcessor& p, const orvane::VoiceProfile& v)
{
    p.liveProfile = v;
    p.setTargets (true);
    return p.eqFitter.targets;
}
} // namespace

TEST (TargetCurve, NothingLearnedGivesNoCorrection)
{
    auto p = makeProcessor();
    // Filled with a non-zero value so that the zeros expected below must come from setTargets and
    // not from a fresh processor.
    p->fittedGains.fill (3.0f);
    p->liveProfile = orvane::VoiceProfile::zero();
    p->setTargets (false);
    for (float g : p->fittedGains)
        EXPECT_EQ (g, 0.0f);
    EXPECT_EQ (p->eqFitter.stepCount, 12);
    EXPECT_EQ (p->mudBand, 5);
    EXPECT_EQ (p->honkBand, 10);
}

TEST (TargetCurve, ReferenceShapeNeedsNoCorrection)
{
    auto p = makeProcessor();
    // The same shift in every band changes level, not shape, so it must not lead to a correction.
    for (float offset : { 0.0f, -7.5f, 12.0f })
    {
        const auto T = targetsFor (*p, voiceOnReference (offset, 30.0f));
        for (int k = 0; k < orvane::numBands; ++k)
            EXPECT_NEAR (T[(size_t) k], 0.0f, 1e-5f) << offset << " band " << k;
        for (float g : p->fittedGains)
            EXPECT_NEAR (g, 0.0f, 1e-5f);
    }
}

TEST (TargetCurve, LearningAmountScalesTheFit)
{
    auto p = makeProcessor();
    auto v = voiceOnReference (0.0f, 8.0f);
    v.tone[14] += 3.0f;
    v.tone[4] += 5.0f;
    targetsFor (*p, v);
    // A copy, because the next targetsFor call overwrites fittedGains.
    const auto full = p->fittedGains;

    // The same tone with 5 s learned instead of 8 s must give half the gains: a gain of -2 would
    // become -1.
    v.learnedSec = 5.0f;
    targetsFor (*p, v);
    for (size_t j = 0; j < full.size(); ++j)
        EXPECT_NEAR (p->fittedGains[j], 0.5f * full[j], 1e-5f) << j;
}

TEST (TargetCurve, LimitsAndLowBandsNeverBoosted)
{
    auto p = makeProcessor();
    auto v = voiceOnReference (0.0f, 30.0f);
    v.tone[0] += 20.0f;
    // A band 20 above the reference asks for a large cut, which stops at -6.
    EXPECT_FLOAT_EQ (targetsFor (*p, v)[0], -6.0f);

    auto dull = voiceOnReference (0.0f, 30.0f);
    for (int k : { 0, 1, 2, 3 })
        dull.tone[(size_t) k] -= 20.0f;
    const auto T = targetsFor (*p, dull);
    for (int k : { 0, 1, 2 })
        EXPECT_LE (T[(size_t) k], 0.0f) << k;
    // Band 3 is just as weak as the three below it but may be boosted, by 1 at most.
    EXPECT_FLOAT_EQ (T[3], 1.0f);
}

TEST (TargetCurve, PitchRangeLimitsLowMidCuts)
{
    auto p = makeProcessor();
    auto v = voiceOnReference (0.0f, 30.0f);
    for (int k = 3; k <= 7; ++k)
        v.tone[(size_t) k] += 12.0f; // a lot of low mids: deep cuts wanted

    struct Case { float lo, hi; bool limited[5]; }; // bands 3..7
    // With the same upper pitch, a lower limit of 220 holds the cuts in bands 3 to 6 at -2 while
    // 180 does not. Band 7 is cut deeper in every case, and a range of zeros sets no limit.
    const Case cases[] = {
        { 220.0f, 440.0f, { true, true, true, true, false } },
        { 180.0f, 440.0f, { false, false, false, false, false } },
        { 0.0f, 0.0f, { false, false, false, false, false } },
    };
    for (const auto& c : cases)
    {
        v.pitchLo = c.lo;
        v.pitchHi = c.hi;
        const auto T = targetsFor (*p, v);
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
    auto p = makeProcessor();
    auto v = voiceOnReference (0.0f, 30.0f);
    // With no cut to follow, the dip bands rest at 5 and 10.
    targetsFor (*p, v);
    EXPECT_EQ (p->mudBand, 5);
    EXPECT_EQ (p->honkBand, 10);

    // Equal swells at bands 3 and 6 give equal cuts there: the lower band wins.
    v.tone[3] += 6.0f;
    v.tone[6] += 6.0f;
    v.tone[11] += 6.0f;
    const auto T = targetsFor (*p, v);
    // The tie has to be real, or mudBand being 3 would say nothing about which of two equal cuts
    // wins.
    ASSERT_FLOAT_EQ (T[3], T[6]);
    EXPECT_EQ (p->mudBand, 3);
    EXPECT_EQ (p->honkBand, 11);
    // The atomic copies must match the plain fields once setTargets returns.
    EXPECT_EQ (p->mudBandPublished.load(), 3);
    EXPECT_EQ (p->honkBandPublished.load(), 11);
    EXPECT_EQ (p->mudDipDesigned, 1000.0f);
}
