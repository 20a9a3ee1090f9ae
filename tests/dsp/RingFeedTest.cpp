#include "plain/AllocationCounter.h"
#include "dsp/RingFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using orvane::BiquadCoeffs;
using orvane::BiquadSection;
using orvane::RingFinder;

namespace
{
struct Random
{
    std::uint32_t state;
    double uniform() noexcept // -1 .. 1
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};

struct SungLine
{
    double seconds = 38.0;
    bool withRing = true;
    bool withBreaths = true;
};

// A vowel-like sung line: notes between 196 and 392 Hz gliding into each other with vibrato,
// five vowels with their formants, short breaths between the notes and a quiet noise floor.
// With `withRing` a narrow +9 dB, Q 10 resonance at 3.3 kHz colours everything, as a microphone
// or room would.
std::vector<float> sungLine (double fs, const SungLine& options)
{
    struct Vowel
    {
        double f[3], bw[3], gain[3];
    };
    const Vowel vowels[] = {
        { { 730, 1090, 2440 }, { 90, 110, 170 }, { 1.0, 0.5, 0.25 } },
        { { 270, 2290, 3010 }, { 60, 120, 200 }, { 1.0, 0.3, 0.25 } },
        { { 300, 870, 2240 }, { 60, 100, 160 }, { 1.0, 0.4, 0.15 } },
        { { 530, 1840, 2480 }, { 80, 120, 170 }, { 1.0, 0.45, 0.3 } },
        { { 570, 840, 2410 }, { 80, 100, 170 }, { 1.0, 0.6, 0.2 } },
    };
    const int semitones[] = { 0, 7, 4, 12, 9, 2, 11, 5, 0, 3, 10, 6, 8, 1, 12, 4, 7, 2 };
    const double noteSeconds = 0.9, breathSeconds = options.withBreaths ? 0.35 : 0.0;
    const double glideSeconds = 0.08;

    BiquadSection ring { BiquadCoeffs::peaking (3300.0, 9.0, 10.0, fs) };
    Random random { 7u };
    double breathLp = 0.0, breathPrev = 0.0;

    const auto total = (size_t) std::lround (options.seconds * fs);
    std::vector<float> out (total);
    constexpr int maxHarmonics = 64;
    double amps[maxHarmonics + 1] {};
    double phase = 0.0, f0 = 196.0;

    for (size_t i = 0; i < total; ++i)
    {
        const double t = (double) i / fs;
        const double cycle = noteSeconds + breathSeconds;
        const int note = (int) std::floor (t / cycle);
        const double inNote = t - note * cycle;
        const double pitchTarget = 196.0 * std::pow (2.0, semitones[note % 18] / 12.0);
        const double previous = 196.0 * std::pow (2.0, semitones[(note + 17) % 18] / 12.0);
        const bool singing = inNote < noteSeconds;

        double x = 0.0;
        if (singing)
        {
            // Glide from the last note, then a 5.5 Hz vibrato of a quarter semitone.
            const double g = std::min (1.0, inNote / glideSeconds);
            const double semis = std::log2 (previous + (pitchTarget - previous) * g) * 12.0
                                 + 0.25 * std::sin (2.0 * M_PI * 5.5 * t);
            f0 = std::pow (2.0, semis / 12.0);

            if (i % 32 == 0)
            {
                const Vowel& v = vowels[note % 5];
                for (int h = 1; h <= maxHarmonics; ++h)
                {
                    const double fh = h * f0;
                    double formants = 0.03;
                    for (int k = 0; k < 3; ++k)
                        formants += v.gain[k] / (1.0 + std::pow ((fh - v.f[k]) / v.bw[k], 2.0));
                    amps[h] = fh < 11000.0 ? formants / std::sqrt ((double) h) : 0.0;
                }
            }

            // Harmonics by the sine recurrence sin((h + 1)p) = 2 cos p sin(hp) - sin((h - 1)p).
            const double c2 = 2.0 * std::cos (phase);
            double sPrev = 0.0, s = std::sin (phase);
            for (int h = 1; h <= maxHarmonics; ++h)
            {
                x += amps[h] * s;
                const double next = c2 * s - sPrev;
                sPrev = s;
                s = next;
            }
            const double envelope = std::min ({ 1.0, inNote / 0.03, (noteSeconds - inNote) / 0.03 });
            x *= 0.12 * envelope;
            phase = std::fmod (phase + 2.0 * M_PI * f0 / fs, 2.0 * M_PI);
        }
        else
        {
            // Breath: bright noise, a touch of low-pass so it is not perfectly white.
            const double n = random.uniform();
            breathLp += 0.6 * (n - breathLp);
            x = 0.05 * (breathLp - 0.5 * breathPrev);
            breathPrev = breathLp;
        }

        x += 0.0005 * random.uniform();
        out[i] = (float) (options.withRing ? ring.process (x) : x);
    }
    return out;
}

// Thread CPU time, so other work on a shared machine does not count.
double cpuNanoseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e9 + (double) t.tv_nsec;
}

bool allFinite (const std::vector<double>& v)
{
    for (const double x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}
} // namespace

TEST (RingFeed, FindsTheRingOfASungLineAndNothingWithoutIt)
{
    const double fs = 48000.0;
    for (const bool withRing : { true, false })
    {
        const auto line = sungLine (fs, { 38.0, withRing, true });

        RingFinder rf;
        rf.prepare (fs);
        const double start = cpuNanoseconds();
        for (const float x : line)
            rf.feed (x);
        const double ns = cpuNanoseconds() - start;
        std::cout << "[ feed    ] " << ns / (double) line.size() << " ns/sample at 48 kHz (sung line with breaths)\n";

        EXPECT_GT (rf.frameCount, 300);
        EXPECT_GT (rf.pitchedSeconds, 25.0);

        const auto r = rf.finish();
        // Notes run 196..392 Hz; a whole-lag tracker may put a note an octave low.
        EXPECT_GT (r.pitchLo, 98.0f * 0.97f);
        EXPECT_LT (r.pitchHi, 392.0f * 1.03f);
        EXPECT_LT (r.pitchLo, r.pitchHi);
        std::cout << "[ result  ] pitch range " << r.pitchLo << " .. " << r.pitchHi << " Hz, " << r.ringCount
                  << " ring(s)" << (r.ringCount > 0 ? ", first at " + std::to_string (r.rings[0].frequency) + " Hz, "
                                                          + std::to_string (r.rings[0].strength) + " dB" : std::string())
                  << "\n";

        if (withRing)
        {
            ASSERT_GE (r.ringCount, 1);
            EXPECT_NEAR (12.0 * std::log2 (r.rings[0].frequency / 3300.0), 0.0, 0.25)
                << r.rings[0].frequency << " Hz, " << r.rings[0].strength << " dB";
            EXPECT_GE (r.rings[0].strength, 3.0f);
        }
        else
        {
            EXPECT_EQ (r.ringCount, 0) << r.rings[0].frequency << " Hz, " << r.rings[0].strength << " dB";
        }
    }
}

TEST (RingFeed, RunsOfSamplesGatherExactlyWhatSingleSamplesDo)
{
    // The processor feeds the search in runs; whatever the run lengths, every piece of evidence must
    // be the one sample-by-sample feeding gathers, bit for bit. A NaN and an infinity ride along.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        auto line = sungLine (fs, { 12.0, true, true });
        line[1234] = std::numeric_limits<float>::quiet_NaN();
        line[56789] = std::numeric_limits<float>::infinity();
        std::vector<double> x (line.begin(), line.end());

        RingFinder single, runs;
        single.prepare (fs);
        runs.prepare (fs);
        for (const double v : x)
            single.feed (v);

        const int lengths[] = { 1, 7, 16, 3, 300, 5000, 2, 511 };
        for (size_t i = 0, k = 0; i < x.size(); ++k)
        {
            const int n = (int) std::min (x.size() - i, (size_t) lengths[k % std::size (lengths)]);
            runs.feed (x.data() + i, n);
            i += (size_t) n;
        }

        EXPECT_EQ (single.levelSum, runs.levelSum) << fs;
        EXPECT_EQ (single.excessSum, runs.excessSum) << fs;
        EXPECT_EQ (single.excessCount, runs.excessCount) << fs;
        EXPECT_EQ (single.pitchHist, runs.pitchHist) << fs;
        EXPECT_EQ (single.frameCount, runs.frameCount) << fs;
        EXPECT_EQ (single.pitchedSeconds, runs.pitchedSeconds) << fs;
        EXPECT_EQ (single.f0History, runs.f0History) << fs;
        EXPECT_GT (single.pitchedSeconds, 5.0) << fs;
        EXPECT_GT (single.frameCount, 0) << fs;

        const auto a = single.finish(), b = runs.finish();
        EXPECT_EQ (a.ringCount, b.ringCount) << fs;
        EXPECT_EQ (a.pitchLo, b.pitchLo) << fs;
        EXPECT_EQ (a.pitchHi, b.pitchHi) << fs;
    }
}

TEST (RingFeed, CorrelationKernelsAgree)
{
    // The wider kernels must give the narrower fused-multiply-add kernel's sums bit for bit, or the
    // pitch found would depend on the processor; the portable kernel rounds each product on its own
    // and may differ in the last bits only. Window lengths with every remainder of 8, lags to the end.
    const auto kernels = RingFinder::correlationKernels();
    ASSERT_FALSE (kernels.empty());
    Random random { 11u };
    for (const int w : { 24, 89, 90, 91, 92, 93, 94, 95, 96, 353, 706 })
    {
        std::vector<double> s ((size_t) w + 16, 0.0);
        for (int j = 0; j < w; ++j)
            s[(size_t) j] = (double) (float) random.uniform();
        const int minLag = 2, maxLag = w - 1;

        std::vector<std::vector<double>> results;
        for (const auto kernel : kernels)
        {
            results.emplace_back ((size_t) w, 0.0);
            kernel (s.data(), w, minLag, maxLag, results.back().data());
        }

        for (int lag = minLag; lag <= maxLag; ++lag)
        {
            double exact = 0.0;
            for (int j = 0; j + lag < w; ++j)
                exact += s[(size_t) j] * s[(size_t) (j + lag)];
            EXPECT_NEAR (results[0][(size_t) lag], exact, 1e-12 * w) << w << " " << lag;
            for (size_t k = 2; k < results.size(); ++k)
                EXPECT_EQ (results[k][(size_t) lag], results[1][(size_t) lag]) << "kernel " << k << ", w " << w << ", lag " << lag;
        }
    }
}

TEST (RingFeed, PitchedFeedCost)
{
    // The search runs on the audio thread while a voice is learned: report what a sample costs.
    const double fs = 48000.0;
    const auto line = sungLine (fs, { 10.0, true, false });
    RingFinder rf;
    rf.prepare (fs);
    double best = std::numeric_limits<double>::max();
    for (int pass = 0; pass < 3; ++pass)
    {
        rf.reset();
        const double start = cpuNanoseconds();
        for (const float x : line)
            rf.feed (x);
        best = std::min (best, cpuNanoseconds() - start);
    }
    const double perSample = best / (double) line.size();
    std::cout << "[ feed    ] " << perSample << " ns/sample at 48 kHz (pitched throughout)\n";
    EXPECT_GT (rf.pitchedSeconds, 8.0);
    EXPECT_LT (perSample, 5000.0); // only catches a pathological slowdown; the figure is the report
}

TEST (RingFeed, FeedAndFinishAllocateNothing)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto line = sungLine (fs, { 4.0, true, true });
        RingFinder rf;
        rf.prepare (fs);

        orvane::test::AllocationCounter counter;
        for (const float x : line)
            rf.feed (x);
        const auto r = rf.finish();
        rf.reset();
        EXPECT_EQ (counter.count(), 0u) << fs;
        EXPECT_GT (rf.levelSum.size(), 0u);
        (void) r;
    }
}

TEST (RingFeed, HostileInputNeverPoisonsTheEvidence)
{
    // Full-scale-times-1000 squares and noise, DC, Nyquist, non-finite and denormal samples, at
    // rates where the upper ring bins lie beyond the spectrum as well as at the usual ones.
    for (const double fs : { 8000.0, 11025.0, 22050.0, 48000.0, 192000.0 })
    {
        RingFinder rf;
        rf.prepare (fs);
        Random random { 3u };
        const int second = (int) fs;

        for (int segment = 0; segment < 8; ++segment)
            for (int i = 0; i < second; ++i)
            {
                double x = 0.0;
                switch (segment)
                {
                    case 0: x = std::fmod (i * 220.0 / fs, 1.0) < 0.5 ? 1000.0 : -1000.0; break;
                    case 1: x = 1000.0 * random.uniform(); break;
                    case 2: x = 1000.0; break;
                    case 3: x = i % 2 == 0 ? 1000.0 : -1000.0; break;
                    case 4: x = i % 97 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : (i % 89 == 0 ? std::numeric_limits<double>::infinity() : 0.2 * random.uniform());
                        break;
                    case 5: x = 1e-40 * random.uniform(); break;
                    case 6: x = 0.3 * std::sin (2.0 * M_PI * 180.0 * i / fs) + 0.01 * random.uniform(); break;
                    default: x = 0.01 * random.uniform(); break;
                }
                rf.feed (x);
            }

        const auto r = rf.finish();
        EXPECT_TRUE (allFinite (rf.levelSum)) << fs;
        EXPECT_TRUE (allFinite (rf.excessSum)) << fs;
        EXPECT_TRUE (allFinite (rf.meanProminence)) << fs;
        EXPECT_TRUE (allFinite (rf.medianProminence)) << fs;
        EXPECT_TRUE (std::isfinite (rf.pitchedSeconds) && std::isfinite (rf.confidence) && std::isfinite (rf.f0));
        EXPECT_TRUE (std::isfinite (r.pitchLo) && std::isfinite (r.pitchHi));
        for (const auto& ring : r.rings)
            EXPECT_TRUE (std::isfinite (ring.frequency) && std::isfinite (ring.strength));
        EXPECT_GE (rf.frameCount, 31) << fs;

        // Ring bins whose span lies beyond the level spectrum carry no mean level at all.
        const double binHz = fs / rf.levelFrameSize;
        int unmeasured = 0;
        for (int b = 0; b < rf.nBins; ++b)
            if (std::floor (1000.0 * std::pow (2.0, b / 48.0) * 0.9928057204912689 / binHz) > rf.levelFrameSize / 2 - 1)
            {
                EXPECT_EQ (rf.meanMask[(size_t) b], 0) << fs << " bin " << b;
                ++unmeasured;
            }
        EXPECT_EQ (unmeasured > 0, fs < 16000.0) << fs;
    }
}
