#include "dsp/Biquad.h"
#include "engine/CorrectionChain.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::test;
using orvane::BiquadCoeffs;
using orvane::CorrectionChain;

// The correction chain runs its sections as a wavefront, two or four to a vector, and skips transparent
// sections at rest. Whatever the layout and however a block is cut where coefficients change, every
// sample must equal that of the plain cascade in chain order.
TEST (CorrectionChain, LayoutsMatchThePlainCascade)
{
    namespace slot = orvane::chain;
    const double fs = 48000.0;
    std::array<BiquadCoeffs, slot::numSections> designs;
    designs.fill (BiquadCoeffs::identity());
    for (int j = 0; j < orvane::numLearnedSections; ++j)
        designs[(size_t) (slot::firstLearned + j)] = BiquadCoeffs::peaking (100.0 * std::pow (1.6, j), j % 2 == 0 ? 2.5 : -3.0, 1.2, fs);
    designs[slot::honkDip] = BiquadCoeffs::peaking (1000.0, -4.0, 0.9, fs); // the mud dip stays at rest: skipped
    designs[slot::presenceLift] = BiquadCoeffs::peaking (2540.0, 0.0, 0.7, fs); // transparent, but still ringing below
    designs[slot::airShelf] = BiquadCoeffs::highShelf (7000.0, 3.0, 0.7, fs);
    designs[slot::firstRingNotch] = BiquadCoeffs::peaking (3315.0, -8.0, 12.0, fs);

    const int n = 1500;
    const std::vector<float> input[2] = { whiteNoise (0.5f, n, 3), whiteNoise (0.3f, n, 4) };

    // The plain cascade, one section per lane after another.
    std::vector<float> expected[2];
    for (int c = 0; c < 2; ++c)
    {
        std::array<orvane::BiquadSection, slot::numSections> sections;
        for (size_t j = 0; j < sections.size(); ++j)
            sections[j].c = designs[j];
        sections[slot::presenceLift].s1 = 0.01 * (c + 1);
        for (int t = 0; t < n; ++t)
        {
            double x = input[c][(size_t) t];
            for (int j : orvane::chainOrder)
                x = sections[(size_t) j].process (x);
            expected[c].push_back ((float) x);
        }
    }

    // Every build of the loop this processor runs (up to ORVANE_MAX_ISA), each with its own layout.
    std::vector<orvane::simd::Isa> paths { orvane::simd::isa() };
    for (auto path : { orvane::simd::Isa::sse2, orvane::simd::Isa::avx2 })
        if (path < paths.front())
            paths.push_back (path);

    const int cuts[] = { 0, 1, 3, 10, 26, 300, 301, 700, n }; // where a control tick would flush the chain
    for (auto path : paths)
    {
        CorrectionChain chain;
        for (int j = 0; j < slot::numSections; ++j)
            chain.set (j, designs[(size_t) j]);
        chain.s1[slot::presenceLift] = CorrectionChain::Pair { 0.01, 0.02 };

        orvane::LinearRamp unity;
        std::vector<float> out[2] = { input[0], input[1] };
        orvane::PendingSamples pending;
        pending.path = path;
        pending.first = out[0].data();
        pending.second = out[1].data();
        pending.stereo = true;
        for (size_t k = 1; k < std::size (cuts); ++k)
        {
            pending.from = cuts[k - 1];
            pending.to = cuts[k];
            pending.run (chain, unity);
        }

        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < n; ++t)
                ASSERT_EQ (out[c][(size_t) t], expected[c][(size_t) t]) << orvane::simd::isaName (path) << " lane " << c << " sample " << t;
    }
}

TEST (CorrectionChain, OrderIsLearnedDipsNotchesThenLifts)
{
    namespace slot = orvane::chain;
    const auto& order = orvane::chainOrder;
    EXPECT_EQ (order[0], slot::firstLearned);
    EXPECT_EQ (order[orvane::numLearnedSections], slot::mudDip);
    EXPECT_EQ (order[orvane::numLearnedSections + 1], slot::honkDip);
    EXPECT_EQ (order[orvane::numLearnedSections + 2], slot::firstRingNotch);
    EXPECT_EQ (order[slot::numSections - 2], slot::presenceLift);
    EXPECT_EQ (order[slot::numSections - 1], slot::airShelf);
    std::array<int, slot::numSections> sorted = order;
    std::sort (sorted.begin(), sorted.end());
    for (int j = 0; j < slot::numSections; ++j)
        EXPECT_EQ (sorted[(size_t) j], j) << "every slot runs once";
}
