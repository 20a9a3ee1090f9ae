// ShortTermLoudness against libebur128, the meter the renderer's summary uses; its filters against the
// standard's coefficients; and what it does with input no meter should see.

#include "dsp/Loudness.h"
#include "plain/AllocationCounter.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace orvane;
using namespace orvane::test;

namespace
{
/** libebur128's short-term reading after the same samples, fed as the meter is fed. */
struct Reference
{
    Reference (int channels, double rate)
        : state (ebur128_init ((unsigned int) channels, (unsigned long) std::lround (rate), EBUR128_MODE_S)), channels (channels) {}
    ~Reference() { ebur128_destroy (&state); }

    void add (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t n)
    {
        std::vector<float> interleaved (n * (size_t) channels);
        for (size_t i = 0; i < n; ++i)
        {
            interleaved[i * (size_t) channels] = a[from + i];
            if (channels == 2)
                interleaved[i * 2 + 1] = b[from + i];
        }
        ebur128_add_frames_float (state, interleaved.data(), n);
    }

    double shortTerm()
    {
        double lufs = 0.0;
        EXPECT_EQ (ebur128_loudness_shortterm (state, &lufs), EBUR128_SUCCESS);
        return lufs;
    }

    ebur128_state* state;
    int channels;
};

std::vector<float> scaled (std::vector<float> v, float gain)
{
    for (auto& x : v)
        x *= gain;
    return v;
}

/** A voice-like tone whose level and pitch change every half second, so the 3 s window matters. */
std::vector<float> phrases (double rate, int n)
{
    std::vector<float> out ((size_t) n);
    const int piece = (int) (rate / 2);
    for (int start = 0, k = 0; start < n; start += piece, ++k)
    {
        const auto tone = voicedTone (110.0 * (1.0 + 0.15 * (k % 5)), 0.5f / (float) (1 + k % 3), rate, std::min (piece, n - start));
        std::copy (tone.begin(), tone.end(), out.begin() + start);
    }
    return out;
}
} // namespace

TEST (Loudness, FiltersAreTheStandardsAt48kHz)
{
    // ITU-R BS.1770-4, tables 1 and 2.
    const auto shelf = kWeightingShelf (48000.0);
    const auto highPass = kWeightingHighPass (48000.0);
    const double expected[2][5] { { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 },
                                  { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 } };
    const BiquadCoeffs* got[2] { &shelf, &highPass };
    for (int f = 0; f < 2; ++f)
    {
        const double values[5] { got[f]->b0, got[f]->b1, got[f]->b2, got[f]->a1, got[f]->a2 };
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (values[i], expected[f][i], 1.0e-8) << "filter " << f << " coefficient " << i;
    }
}

TEST (Loudness, ReadsAsLibebur128Does)
{
    const struct
    {
        const char* name;
        double rate;
        int channels;
        std::vector<float> (*make) (double rate, int n);
    } cases[] {
        { "1 kHz sine, -20 dBFS", 48000.0, 1, [] (double r, int n) { return sineTone (1000.0, 0.1f, r, n); } },
        { "50 Hz sine (the high-pass)", 44100.0, 2, [] (double r, int n) { return sineTone (50.0, 0.5f, r, n); } },
        { "10 kHz sine (the shelf)", 96000.0, 2, [] (double r, int n) { return sineTone (10000.0, 0.3f, r, n); } },
        { "white noise", 44100.0, 2, [] (double, int n) { return whiteNoise (0.25f, n, 7); } },
        { "phrases", 48000.0, 2, phrases },
        { "phrases at 22.05 kHz", 22050.0, 1, phrases },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int n = (int) (c.rate * 7.5);
        const auto left = c.make (c.rate, n);
        const auto right = scaled (c.make (c.rate, n), 0.5f); // the two sides at different levels

        ShortTermLoudness meter;
        meter.prepare (c.rate);
        Reference reference (c.channels, c.rate);

        // Read at whole bins from 3 s on, fed in uneven blocks as a host would. Where 10 ms is not a
        // whole number of samples, the 3 s window is longer by up to half a sample per bin.
        const int bin = (int) std::lround (c.rate * 0.01);
        const double tolerance = bin == c.rate * 0.01 ? 0.001 : 0.02;
        size_t at = 0;
        for (const double seconds : { 3.0, 4.5, 6.0, 7.0 })
        {
            const size_t to = (size_t) (std::lround (seconds * 100.0) * bin);
            while (at < to)
            {
                const size_t len = std::min<size_t> (to - at, 333 + at % 700);
                meter.add (left.data() + at, c.channels == 2 ? right.data() + at : nullptr, (int) len);
                reference.add (left, right, at, len);
                at += len;
            }
            EXPECT_NEAR (meter.lufs(), reference.shortTerm(), tolerance) << "at " << seconds << " s";
        }
        EXPECT_NEAR (meter.secondsMeasured(), 3.0, 1e-9);
    }
}

TEST (Loudness, BeforeThreeSecondsAveragesWhatWasHeard)
{
    // A steady tone reads the same after 0.5 s as after 3 s; nothing heard reads the floor.
    ShortTermLoudness meter;
    meter.prepare (48000.0);
    EXPECT_EQ (meter.lufs(), ShortTermLoudness::floorLufs);

    const auto tone = sineTone (1000.0, 0.1f, 48000.0, 48000 * 3);
    meter.add (tone.data(), nullptr, 24000);
    const double early = meter.lufs();
    EXPECT_NEAR (meter.secondsMeasured(), 0.5, 1e-9);
    meter.add (tone.data() + 24000, nullptr, 48000 * 3 - 24000);
    EXPECT_NEAR (early, meter.lufs(), 0.02);
    EXPECT_NEAR (meter.lufs(), -23.0, 0.1); // a 1 kHz sine 20 dB under full scale, one channel

    meter.reset();
    EXPECT_EQ (meter.lufs(), ShortTermLoudness::floorLufs);
}

TEST (Loudness, HostileInputKeepsTheReadingFiniteAndNeverAllocates)
{
    const auto tone = sineTone (300.0, 0.5f, 48000.0, 48000);
    auto poisoned = tone;
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    for (size_t i = 0; i < 30; ++i)
        poisoned[1000 + i * 997] = bad[i % 3];
    auto zeroed = poisoned;
    for (auto& x : zeroed)
        x = std::isfinite (x) ? x : 0.0f;

    ShortTermLoudness a, b, huge;
    a.prepare (48000.0);
    b.prepare (48000.0);
    huge.prepare (48000.0);
    const std::vector<float> loudest (48000, std::numeric_limits<float>::max());
    const std::vector<float> silence (48000 * 40, 0.0f);

    const AllocationCounter counter;
    a.add (poisoned.data(), poisoned.data(), 48000);
    b.add (zeroed.data(), zeroed.data(), 48000);
    huge.add (loudest.data(), nullptr, 48000);
    EXPECT_EQ (counter.count(), 0u);

    // Non-finite samples count as silence; the largest float gives a large, finite reading.
    EXPECT_EQ (a.lufs(), b.lufs());
    EXPECT_TRUE (std::isfinite (huge.lufs()));
    EXPECT_GT (huge.lufs(), 700.0);

    // After 40 s of silence the filters have gone to zero rather than through denormal numbers.
    a.add (silence.data(), silence.data(), (int) silence.size());
    EXPECT_EQ (a.lufs(), ShortTermLoudness::floorLufs);
}
