/*
 * Checks an iterative equaliser fit that turns per-band target gains into gains for a chain of
 * peaks with a shelf at either end. A started fitter holds the targets and a step count of zero;
 * each step moves all gains at once, until numSteps steps have run and further calls change
 * nothing. The tests set up that state with startedFitter, advance it to the end or step by step,
 * and judge the outcome by the gains themselves or by the chain response recomputed from them.
 */
#include "dsp/EqFitter.h"

#include <gtest/gtest.h>

#include <cmath>

using orvane::BiquadCoeffs;
using orvane::EqFitter;
using orvane::numBands;
using orvane::numLearnedSections;

namespace
{
EqFitter startedFitter (const std::array<float, numBands>& targets)
{
    EqFitter f;
    f.targets = targets;
    // Section j answers to every second target band, so section 7 starts from targets[14].
    // Starting gains are copied without a limit: a 40 dB target starts its section at 40 dB.
    for (int j = 0; j < numLearnedSections; ++j)
        f.gains[(size_t) j] = targets[(size_t) (2 * j)];
    f.amount = 1.0f;
    // A newly built fitter counts as finished, so step would do nothing without this return to
    // zero.
    f.stepCount = 0;
    return f;
}

// Runs a started fit to the end; only the twelfth step reports completion.
void runToEnd (EqFitter& f, double fs)
{
    // A fatal assertion leaves only this helper; the calling test still goes on to its own checks.
    for (int i = 1; i <= EqFitter::numSteps; ++i)
        ASSERT_EQ (f.step (fs), i == EqFitter::numSteps) << "step " << i;
}

// The whole chain's response at fit point i, measured independently of the fitter.
double chainDb (const EqFitter& f, int i, double fs)
{
    // Sections in series multiply their magnitudes, so their decibel values add.
    double sum = 0.0;
    for (int j = 0; j < numLearnedSections; ++j)
        sum += EqFitter::designSection (j, f.gains[(size_t) j], fs).responseDb (EqFitter::fitPointHz (i), fs);
    return sum;
}
} // namespace

TEST (EqFitter, SectionsAndFitPoints)
{
    const double fs = 48000.0;
    // Fit points lie two thirds of an octave apart, at 100 * 2^(2i/3) Hz: i = 7 gives 100 *
    // 2^(14/3), about 2539.84 Hz.
    EXPECT_NEAR (EqFitter::fitPointHz (0), 100.0, 1e-9);
    EXPECT_NEAR (EqFitter::fitPointHz (7), 2539.84, 0.01);
    EXPECT_NEAR (EqFitter::fitPointHz (10), 10159.37, 0.01);

    // Peaks reach their gain at their fit point; the shelves at DC and Nyquist.
    for (int j = 1; j <= 9; ++j)
        EXPECT_NEAR (EqFitter::designSection (j, 5.0, fs).responseDb (EqFitter::fitPointHz (j), fs), 5.0, 1e-9) << j;
    EXPECT_NEAR (EqFitter::designSection (0, -4.0, fs).responseDb (0.0, fs), -4.0, 1e-9);
    EXPECT_NEAR (EqFitter::designSection (10, 3.0, fs).responseDb (fs / 2, fs), 3.0, 1e-6);

    // Exact designs, including the frequency limit at low sample rates (the low shelf is never limited).
    const struct
    {
        int j;
        double fs;
        BiquadCoeffs expected;
    } cases[] = {
        { 0, 48000.0, BiquadCoeffs::lowShelf (100.0 * std::cbrt (2.0), 2.0, 0.7, 48000.0) },
        { 7, 48000.0, BiquadCoeffs::peaking (100.0 * std::pow (2.0, 14.0 / 3.0), 2.0, 1.6, 48000.0) },
        { 10, 48000.0, BiquadCoeffs::highShelf (100.0 * std::pow (2.0, 19.0 / 3.0), 2.0, 0.7, 48000.0) },
        { 10, 16000.0, BiquadCoeffs::highShelf (7200.0, 2.0, 0.7, 16000.0) },
        { 9, 12000.0, BiquadCoeffs::peaking (5400.0, 2.0, 1.6, 12000.0) },
    };
    // The limit is 0.45 of the sample rate. At 16 kHz the high shelf lands on 7200 Hz instead of
    // 8063.49, and at 12 kHz section 9 lands on 5400 Hz instead of 6400.
    for (const auto& k : cases)
    {
        const auto c = EqFitter::designSection (k.j, 2.0, k.fs);
        EXPECT_NEAR (c.b0, k.expected.b0, 1e-12) << k.j << " " << k.fs;
        EXPECT_NEAR (c.b1, k.expected.b1, 1e-12);
        EXPECT_NEAR (c.b2, k.expected.b2, 1e-12);
        EXPECT_NEAR (c.a1, k.expected.a1, 1e-12);
        EXPECT_NEAR (c.a2, k.expected.a2, 1e-12);
    }
}

TEST (EqFitter, SinglePresenceTargetIsMatched)
{
    std::array<float, numBands> targets {};
    targets[14] = 3.0f; // 2539.84 Hz
    auto f = startedFitter (targets);
    runToEnd (f, 48000.0);

    // Neighbouring sections overlap. Sections 6 and 8 must cut to hold their own points at 0 dB,
    // and section 7 must rise above 3 dB to make up for what their skirts take away.
    EXPECT_NEAR (f.gains[7], 3.55f, 0.03f);
    EXPECT_NEAR (f.gains[6], -1.0f, 0.1f);
    EXPECT_NEAR (f.gains[8], -1.0f, 0.1f);
    for (int j : { 0, 1, 2, 3, 4, 5, 9, 10 })
        EXPECT_NEAR (f.gains[(size_t) j], 0.0f, 0.04f) << j;
    for (int i = 0; i < numLearnedSections; ++i)
        EXPECT_NEAR (chainDb (f, i, 48000.0), targets[(size_t) (2 * i)], 0.01) << i;
}

TEST (EqFitter, UniformCutIsSharedByAllSections)
{
    std::array<float, numBands> targets;
    targets.fill (-3.0f);
    auto f = startedFitter (targets);
    runToEnd (f, 48000.0);

    EXPECT_NEAR (f.gains[0], -3.4f, 0.1f);
    EXPECT_NEAR (f.gains[10], -3.4f, 0.1f);
    for (int j = 1; j <= 9; ++j)
    {
        // An inner point also receives the skirts of its neighbours, so roughly half of the 3 dB
        // cut is enough from its own section.
        EXPECT_GE (f.gains[(size_t) j], -1.8f) << j;
        EXPECT_LE (f.gains[(size_t) j], -1.3f) << j;
    }
    for (int i = 0; i < numLearnedSections; ++i)
        EXPECT_NEAR (chainDb (f, i, 48000.0), -3.0, 0.01) << i;
}

TEST (EqFitter, FlatTargetsStayExactlyFlat)
{
    auto f = startedFitter ({});
    runToEnd (f, 44100.0);
    // Exact equality is meant here: any rounding residue in a zero-gain response would show up as
    // a nonzero gain.
    for (const float g : f.gains)
        EXPECT_EQ (g, 0.0f);
}

TEST (EqFitter, GainsNeverLeaveTheClamp)
{
    std::array<float, numBands> up, down, zigzag;
    up.fill (40.0f);
    down.fill (-40.0f);
    // Dividing by 2 first makes the sign alternate between fit points, which read bands 0, 2, 4
    // and so on; plain k % 2 would give them all the same sign.
    for (int k = 0; k < numBands; ++k)
        zigzag[(size_t) k] = (k / 2) % 2 == 0 ? 30.0f : -30.0f;

    for (const auto& targets : { up, down, zigzag })
        for (const double fs : { 16000.0, 48000.0, 96000.0 })
        {
            auto f = startedFitter (targets);
            for (int i = 0; i < EqFitter::numSteps; ++i)
            {
                // The starting gains of 30 or 40 dB lie outside the range, so the very first step
                // must already bring them within 9 dB.
                f.step (fs);
                for (const float g : f.gains)
                {
                    EXPECT_TRUE (std::isfinite (g));
                    EXPECT_GE (g, -9.0f);
                    EXPECT_LE (g, 9.0f);
                }
            }
        }

    auto f = startedFitter (up);
    runToEnd (f, 48000.0);
    // A 40 dB target is out of reach, so each gain must end exactly on the limit rather than near
    // it.
    for (const float g : f.gains)
        EXPECT_EQ (g, 9.0f);
}

TEST (EqFitter, FinishedFitterIsLeftAlone)
{
    std::array<float, numBands> targets;
    targets.fill (2.0f);

    EqFitter fresh; // finished from construction
    fresh.targets = targets;
    const auto freshGains = fresh.gains;
    // False means that no fit completed in this call, and the new targets must not disturb the
    // gains.
    EXPECT_FALSE (fresh.step (48000.0));
    EXPECT_EQ (fresh.gains, freshGains);
    EXPECT_EQ (fresh.stepCount, EqFitter::numSteps);

    auto f = startedFitter (targets);
    runToEnd (f, 48000.0);
    const auto fitted = f.gains;
    EXPECT_FALSE (f.step (48000.0));
    EXPECT_EQ (f.gains, fitted);
    EXPECT_EQ (f.stepCount, EqFitter::numSteps);
}

TEST (EqFitter, EachStepClosesSixTenthsOfEveryErrorAtOnce)
{
    // Every gain moves by 0.6 of its point's error, all errors taken from the gains before the
    // step; at 16 kHz the high shelf is designed at 7200 Hz while its fit point stays at 10159 Hz.
    std::array<float, numBands> targets {};
    for (int k = 0; k < numBands; ++k)
        targets[(size_t) k] = (float) (2.5 * std::sin (k * 0.9));

    for (const double fs : { 16000.0, 48000.0 })
    {
        auto f = startedFitter (targets);
        f.gains[3] = 1.5f; // not at its target, so neighbours feel it
        for (int s = 0; s < 3; ++s)
        {
            // The copy keeps the gains from before the step. Computing errors from gains already
            // updated within the same step would give different results for later sections.
            const auto before = f;
            f.step (fs);
            for (int j = 0; j < numLearnedSections; ++j)
            {
                // With a gain and target of -3 dB and a chain at -5 dB, the error is +2 and the
                // next gain is -3 + 0.6 * 2 = -1.8 dB. The formula has no clamp, which is why the
                // targets stay within 2.5 dB.
                const double expected = before.gains[(size_t) j] + 0.6 * (targets[(size_t) (2 * j)] - chainDb (before, j, fs));
                EXPECT_NEAR (f.gains[(size_t) j], expected, 1e-5) << fs << " step " << s << " section " << j;
            }
        }
        EXPECT_EQ (f.stepCount, 3);
    }
}
