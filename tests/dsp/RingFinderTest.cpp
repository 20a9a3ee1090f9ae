#include "dsp/RingFinder.h"
#include "tools/demo/DemoVocal.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

using orvane::RingFinder;

namespace
{
// Deterministic uniform white noise with a given RMS level in dBFS.
struct Noise
{
    double amplitude;
    std::uint32_t state = 12345u;

    explicit Noise (double rmsDb) : amplitude (std::sqrt (3.0) * std::pow (10.0, rmsDb / 20.0)) {}

    double operator()() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * ((state >> 8) * (2.0 / 16777216.0) - 1.0);
    }
};

// Harmonics of f0 up to maxHz with 1/h amplitudes (sawtooth-like), peak about `amplitude`.
struct HarmonicTone
{
    double f0, fs, amplitude, maxHz;
    double phase = 0.0;

    double operator()() noexcept
    {
        double x = 0.0;
        for (int h = 1; h * f0 < maxHz && h * f0 < 0.5 * fs; ++h)
            x += std::sin (h * phase) / h;
        phase = std::fmod (phase + 2.0 * M_PI * f0 / fs, 2.0 * M_PI);
        return amplitude * 0.55 * x;
    }
};

struct Sine
{
    double f, fs, amplitude;
    long n = 0;
    double operator()() noexcept { return amplitude * std::sin (2.0 * M_PI * f * (double) n++ / fs); }
};

template <typename Source>
void feedFor (RingFinder& rf, Source& source, double seconds)
{
    const long n = std::lround (seconds * rf.sampleRate);
    for (long i = 0; i < n; ++i)
        rf.feed (source());
}

// Feeds until the next sample completes a pitch frame. That sample also records a history entry,
// so the frame's centre is the slot returned here, counted before the last sample.
template <typename Source>
int feedToPitchFrameEdge (RingFinder& rf, Source& source)
{
    while (rf.pitchHopCounter != rf.pitchFrameSize / 4 - 1)
        rf.feed (source());
    EXPECT_EQ (rf.historyCounter, 63);
    const int len = (int) rf.confidenceHistory.size();
    return ((rf.historyIndex - rf.pitchFrameSize / 128) % len + len) % len;
}

template <typename Source>
void feedToLevelFrameEdge (RingFinder& rf, Source& source)
{
    while (rf.levelHopCounter != rf.pitchFrameSize / 8 - 1)
        rf.feed (source());
    EXPECT_EQ (rf.historyCounter, 63);
}

int historySlot (const RingFinder& rf, int back)
{
    const int len = (int) rf.confidenceHistory.size();
    return ((rf.historyIndex - back) % len + len) % len;
}

} // namespace

//==============================================================================
TEST (RingFinderSetUp, DerivedFromTheSampleRate)
{
    const struct
    {
        double fs;
        int n, decimation, window, minLag, maxLag, hop;
    } cases[] = {
        { 44100.0, 4096, 4, 353, 11, 158, 55 },
        { 48000.0, 4096, 4, 384, 12, 172, 60 },
        { 96000.0, 8192, 9, 341, 10, 153, 53 },
    };
    for (const auto& k : cases)
    {
        RingFinder rf;
        rf.prepare (k.fs);
        EXPECT_EQ (rf.pitchFrameSize, k.n) << k.fs;
        EXPECT_EQ (rf.levelFrameSize, k.n / 2);
        EXPECT_EQ (rf.nBins, 145);
        EXPECT_EQ (rf.decimation, k.decimation);
        EXPECT_DOUBLE_EQ (rf.decimatedRate, k.fs / k.decimation);
        EXPECT_EQ (rf.trackerWindowLength, k.window);
        EXPECT_EQ (rf.minLag, k.minLag);
        EXPECT_EQ (rf.maxLag, k.maxLag);
        EXPECT_EQ (rf.trackerHop, k.hop);
        EXPECT_EQ (rf.confidenceHistory.size(), (size_t) (k.n / 64 + 2));
        EXPECT_FLOAT_EQ (rf.pitchWindow[0], 0.0f);
        EXPECT_FLOAT_EQ (rf.pitchWindow[(size_t) k.n / 2], 1.0f); // periodic: the peak sits at size/2
        EXPECT_FLOAT_EQ (rf.levelWindow[(size_t) k.n / 8], 0.5f);
        EXPECT_DOUBLE_EQ (rf.levelPeakDb, -120.0);
    }
}

//==============================================================================
TEST (RingFinderPitch, ReportsOnlyWholeLagsWithinRange)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        RingFinder rf;
        rf.prepare (fs);
        int analyses = 0;
        float lastF0 = -1.0f;

        const auto check = [&]
        {
            if (rf.f0 == lastF0)
                return;
            lastF0 = rf.f0;
            ++analyses;
            if (rf.f0 == 0.0f)
                return;
            const long lag = std::lround (rf.decimatedRate / rf.f0);
            EXPECT_GE (lag, rf.minLag) << fs;
            EXPECT_LE (lag, rf.maxLag) << fs;
            EXPECT_EQ (rf.f0, (float) (rf.decimatedRate / (double) lag)) << fs << " f0 " << rf.f0;
            EXPECT_GE (rf.confidence, 0.0f);
            EXPECT_LE (rf.confidence, 1.0f);
        };

        for (const double f : { 60.0, 83.0, 147.0, 233.0, 410.0, 655.0, 990.0, 1500.0 })
        {
            HarmonicTone tone { f, fs, 0.3, 6000.0 };
            for (int i = 0; i < (int) (0.3 * fs); ++i)
            {
                rf.feed (tone());
                check();
            }
        }
        Noise noise (-20.0);
        for (int i = 0; i < (int) (0.3 * fs); ++i)
        {
            rf.feed (noise());
            check();
        }
        EXPECT_GT (analyses, 30) << fs;
    }
}

TEST (RingFinderPitch, TracksSungTonesOnly)
{
    // A harmonic tone in range is tracked with high confidence at a whole lag next to its period or
    // twice its period: with no interpolation, twice a fractional period can sit nearer a whole lag
    // (220 Hz at 12 kHz: 54.5 samples, but 109.1 for two periods) and then wins. Pure tones above
    // 1 kHz or below 70 Hz have their period outside the lag range and are never reported.
    const double fs = 48000.0;
    const struct
    {
        std::string name;
        double f;
        bool harmonic, tracked;
    } cases[] = {
        { "220 Hz sawtooth", 220.0, true, true },  { "110 Hz sawtooth", 110.0, true, true },
        { "200 Hz sawtooth", 200.0, true, true },  { "600 Hz sawtooth", 600.0, true, true },
        { "1500 Hz sine", 1500.0, false, false }, { "60 Hz sine", 60.0, false, false },
    };

    for (const auto& k : cases)
    {
        RingFinder rf;
        rf.prepare (fs);
        HarmonicTone tone { k.f, fs, 0.3, 8000.0 };
        Sine sine { k.f, fs, 0.3 };

        double minConfidence = 1.0;
        bool reportedNearTone = false;
        for (int i = 0; i < (int) fs; ++i)
        {
            rf.feed (k.harmonic ? tone() : sine());
            if (i < (int) (0.1 * fs))
                continue;
            minConfidence = std::min (minConfidence, (double) rf.confidence);
            reportedNearTone = reportedNearTone || std::abs (rf.f0 / k.f - 1.0) < 0.03;
            if (k.tracked)
            {
                const double lag = rf.decimatedRate / rf.f0, period = rf.decimatedRate / k.f;
                EXPECT_TRUE (std::abs (lag - period) < 1.0 || std::abs (lag - 2.0 * period) < 1.0)
                    << k.name << ": " << rf.f0 << " Hz";
            }
        }

        if (k.tracked)
        {
            EXPECT_GT (minConfidence, 0.9) << k.name;
        }
        else
        {
            EXPECT_FALSE (reportedNearTone) << k.name;
        }
        if (k.f < 70.0)
        {
            EXPECT_LT (rf.confidence, 0.85f) << k.name;
        }
        if (k.f == 110.0)
        {
            EXPECT_FLOAT_EQ (rf.f0, (float) (12000.0 / 109.0)); // twice the period is out of range
        }
    }
}

TEST (RingFinderPitch, SilenceAndResetClearTheEstimate)
{
    RingFinder rf;
    rf.prepare (48000.0);
    HarmonicTone tone { 220.0, 48000.0, 0.3, 8000.0 };
    feedFor (rf, tone, 0.5);
    ASSERT_GT (rf.confidence, 0.9f);

    Sine silence { 0.0, 48000.0, 0.0 };
    feedFor (rf, silence, 0.2);
    EXPECT_EQ (rf.confidence, 0.0f);
    EXPECT_EQ (rf.f0, 0.0f);

    feedFor (rf, tone, 0.5);
    rf.reset();
    EXPECT_EQ (rf.confidence, 0.0f);
    EXPECT_EQ (rf.f0, 0.0f);
    EXPECT_EQ (rf.pitchedSeconds, 0.0);
    EXPECT_EQ (rf.frameCount, 0);
    for (const float c : rf.confidenceHistory)
        EXPECT_EQ (c, 0.0f);
    EXPECT_EQ (rf.lowpass[0].s1, 0.0);
    EXPECT_EQ (rf.levelPeakDb, -120.0);

    for (const float v : rf.decimatedRing)
        EXPECT_EQ (v, 0.0f);
    for (const float v : rf.inputRing)
        EXPECT_EQ (v, 0.0f);
}

//==============================================================================
TEST (RingFinderGates, LevelFramesNeedLevelAndNoRecentPeak)
{
    const struct
    {
        double rmsDb;
        bool counted;
    } levels[] = { { -57.0, false }, { -53.0, true }, { -20.0, true } };
    for (const auto& k : levels)
    {
        RingFinder rf;
        rf.prepare (48000.0);
        Noise noise (k.rmsDb);
        feedFor (rf, noise, 1.0);
        EXPECT_EQ (rf.frameCount >= 80, k.counted) << k.rmsDb << " dB: " << rf.frameCount;
        EXPECT_EQ (rf.frameCount == 0, ! k.counted) << k.rmsDb;
    }

    // 35 dB below a loud passage: nothing counts until the remembered peak has sunk 5 dB at 6 dB/s.
    RingFinder rf;
    rf.prepare (48000.0);
    Noise loud (-10.0), quiet (-45.0);
    feedFor (rf, loud, 1.0);
    feedFor (rf, quiet, 0.05); // frames still overlapping the loud passage
    const auto before = rf.frameCount;
    feedFor (rf, quiet, 0.65);
    EXPECT_EQ (rf.frameCount, before);
    feedFor (rf, quiet, 0.5);
    EXPECT_GT (rf.frameCount, before);
}

TEST (RingFinderGates, LevelFramesSkipAnyClearlyPitchedMomentInTheirSpan)
{
    RingFinder rf;
    rf.prepare (48000.0);
    Noise noise (-30.0);
    HarmonicTone tone { 220.0, 48000.0, 0.3, 8000.0 };

    feedFor (rf, tone, 1.0);
    EXPECT_EQ (rf.frameCount, 0);
    feedFor (rf, noise, 1.0);
    EXPECT_GT (rf.frameCount, 60);

    // One confidence above 0.35 among the 32 entries recorded during the frame's span skips it.
    const struct
    {
        int back; // entries before the frame's last sample
        float confidence;
        bool counted;
    } cases[] = {
        { 5, 0.36f, false }, { 5, 0.35f, true }, { 31, 0.9f, false }, { 32, 0.9f, true },
    };
    for (const auto& k : cases)
    {
        feedToLevelFrameEdge (rf, noise);
        std::fill (rf.confidenceHistory.begin(), rf.confidenceHistory.end(), 0.0f);
        rf.confidenceHistory[(size_t) historySlot (rf, k.back)] = k.confidence;
        rf.confidence = 0.0f;
        const auto before = rf.frameCount;
        rf.feed (noise());
        EXPECT_EQ (rf.frameCount - before, k.counted ? 1 : 0) << k.back << " " << k.confidence;
    }
}

TEST (RingFinderGates, PitchFramesNeedAClearPitchInRange)
{
    const double fs = 48000.0;
    const struct
    {
        float confidence, f0;
        bool counted;
    } cases[] = {
        { 0.851f, 220.0f, true }, { 0.849f, 220.0f, false }, { 0.99f, 70.0f, false },
        { 0.99f, 70.5f, true },   { 0.99f, 1099.0f, true },  { 0.99f, 1100.0f, false },
    };

    RingFinder rf;
    rf.prepare (fs);
    Noise noise (-30.0);
    feedFor (rf, noise, 0.5);
    EXPECT_EQ (rf.pitchedSeconds, 0.0); // noise alone never counts as pitched

    double expectedSeconds = 0.0;
    std::array<double, RingFinder::numHistogramBins> expectedHist {};
    for (const auto& k : cases)
    {
        const int centre = feedToPitchFrameEdge (rf, noise);
        rf.confidenceHistory[(size_t) centre] = k.confidence;
        rf.f0History[(size_t) centre] = k.f0;
        rf.feed (noise());
        if (k.counted)
        {
            expectedSeconds += 1024.0 / fs;
            expectedHist[(size_t) std::floor (12.0 * std::log2 (k.f0 / 70.0))] += 1.0;
        }
        EXPECT_NEAR (rf.pitchedSeconds, expectedSeconds, 1e-12) << k.confidence << " " << k.f0;
    }
    EXPECT_EQ (rf.pitchHist, expectedHist);

    // Too quiet a frame is not credited, however clear the pitch.
    Noise faint (-70.0);
    feedFor (rf, faint, 0.2);
    const int centre = feedToPitchFrameEdge (rf, faint);
    rf.confidenceHistory[(size_t) centre] = 0.99f;
    rf.f0History[(size_t) centre] = 220.0f;
    const double seconds = rf.pitchedSeconds;
    rf.feed (faint());
    EXPECT_EQ (rf.pitchedSeconds, seconds);
}

TEST (RingFinderGates, HarmonicsExaminedUpTo10400Hz)
{
    // At 400 Hz harmonics 3..25 are located, at 1 kHz harmonics 3..10, though the tone goes higher.
    const double fs = 48000.0;
    for (const auto& [f0, first, last] : { std::tuple { 400.0, 3, 25 }, std::tuple { 1000.0, 3, 10 } })
    {
        RingFinder rf;
        rf.prepare (fs);
        HarmonicTone tone { f0, fs, 0.3, 16000.0 };
        feedFor (rf, tone, 0.2);
        const int centre = feedToPitchFrameEdge (rf, tone);
        rf.confidenceHistory[(size_t) centre] = 0.99f;
        rf.f0History[(size_t) centre] = (float) f0;
        rf.feed (tone());

        ASSERT_EQ ((int) rf.harmonics.size(), last - first + 1) << f0;
        for (int i = 0; i < (int) rf.harmonics.size(); ++i)
            EXPECT_NEAR (rf.harmonics[(size_t) i].first, (first + i) * f0, fs / 4096.0) << f0;
    }
}

TEST (RingFinderGates, HarmonicsAt1And8KilohertzFallIntoTheEndBins)
{
    // At 64 kHz the pitch-frame bins are 7.8125 Hz apart, so a 125 Hz pitch puts harmonics 8 and 64
    // exactly on 1 kHz and 8 kHz. Harmonics 8..64 are recorded, each once, in pitch row 10.
    const double fs = 64000.0;
    RingFinder rf;
    rf.prepare (fs);
    ASSERT_EQ (rf.pitchFrameSize, 8192);
    HarmonicTone tone { 125.0, fs, 0.3, 12000.0 };
    feedFor (rf, tone, 0.2);
    const int centre = feedToPitchFrameEdge (rf, tone);
    rf.confidenceHistory[(size_t) centre] = 0.99f;
    rf.f0History[(size_t) centre] = 125.0f;
    const auto countsBefore = rf.excessCount; // the tracker may have credited earlier frames
    const double histBefore = rf.pitchHist[10];
    rf.feed (tone());

    // Every harmonic from 1 kHz to 8 kHz lands in its own ring bin of row 10, and nothing else
    // moves. (Above harmonic 40 the +-2.5% peak span reaches the stronger harmonic below, so a
    // bin may be counted twice; the end bins are not.)
    const int row = 10, bins = rf.nBins;
    std::vector<char> expected ((size_t) bins, 0);
    for (int h = 8; h <= 64; ++h)
        expected[(size_t) std::lround (48.0 * std::log2 (125.0 * h / 1000.0))] = 1;
    for (int r = 0; r < RingFinder::numPitchRows; ++r)
        for (int b = 0; b < bins; ++b)
        {
            const auto i = (size_t) (r * bins + b);
            const double added = rf.excessCount[i] - countsBefore[i];
            if (r == row && expected[(size_t) b] != 0)
            {
                EXPECT_GE (added, 1.0) << b;
            }
            else
            {
                EXPECT_EQ (added, 0.0) << r << " " << b;
            }
        }
    EXPECT_EQ (rf.excessCount[(size_t) (row * bins)] - countsBefore[(size_t) (row * bins)], 1.0);
    EXPECT_EQ (rf.excessCount[(size_t) (row * bins + 144)] - countsBefore[(size_t) (row * bins + 144)], 1.0);
    EXPECT_EQ (rf.pitchHist[10] - histBefore, 1.0);
}

TEST (RingFinderGates, FrameSpectraMatchTheRealTransform)
{
    // The power spectrum of each frame kind equals the squared magnitudes of JUCE's real transform
    // of the same windowed samples.
    const auto compare = [] (const RingFinder& rf, int size, const std::vector<float>& window, const char* what)
    {
        juce::dsp::FFT fft ((int) std::lround (std::log2 (size)));
        std::vector<float> buffer ((size_t) (2 * size), 0.0f);
        const int n = rf.pitchFrameSize;
        for (int j = 0; j < size; ++j)
            buffer[(size_t) j] = rf.inputRing[(size_t) ((rf.inputWriteIndex - size + j + n) % n)] * window[(size_t) j];
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);

        double peak = 0.0;
        for (int k = 1; k < size / 2; ++k)
            peak = std::max (peak, (double) buffer[(size_t) k] * buffer[(size_t) k]);
        ASSERT_GT (peak, 0.0);
        for (int k = 1; k < size / 2; ++k)
        {
            const double q = (double) buffer[(size_t) k] * buffer[(size_t) k];
            EXPECT_NEAR (rf.powerSpectrum[(size_t) k], q, 1e-6 * peak + 1e-4 * q) << what << " bin " << k;
        }
    };

    for (const double fs : { 48000.0, 96000.0 })
    {
        RingFinder rf;
        rf.prepare (fs);
        HarmonicTone tone { 233.0, fs, 0.3, 12000.0 };
        feedFor (rf, tone, 0.3);
        const int centre = feedToPitchFrameEdge (rf, tone);
        rf.confidenceHistory[(size_t) centre] = 0.99f;
        rf.f0History[(size_t) centre] = 233.0f;
        rf.feed (tone());
        ASSERT_FALSE (rf.harmonics.empty());
        compare (rf, rf.pitchFrameSize, rf.pitchWindow, "pitch frame");

        Noise noise (-30.0);
        feedFor (rf, noise, 0.3);
        feedToLevelFrameEdge (rf, noise);
        const auto frames = rf.frameCount;
        rf.feed (noise());
        ASSERT_EQ (rf.frameCount, frames + 1);
        compare (rf, rf.levelFrameSize, rf.levelWindow, "level frame");
    }
}

//==============================================================================
namespace
{
// Hand-made evidence: a mean level per ring bin over `frames` level frames, and per source bin a
// harmonic excess recorded three times in each of `rows` pitch rows (so after the +-1 bin pooling
// a source value x reads x/3 in its bin and both neighbours).
void setEvidence (RingFinder& rf, const std::map<int, double>& levelDb, const std::map<int, double>& excessDb,
                  int frames, int rows = 8)
{
    rf.reset();
    rf.frameCount = frames;
    for (const auto& [b, v] : levelDb)
        rf.levelSum[(size_t) b] = v * frames;
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < rf.nBins; ++b)
        {
            const auto it = excessDb.find (b);
            rf.excessCount[(size_t) (r * rf.nBins + b)] = 3.0;
            rf.excessSum[(size_t) (r * rf.nBins + b)] = it != excessDb.end() ? 3.0 * it->second : 0.0;
        }
}
} // namespace

TEST (RingFinderProminence, HeightAboveTheUpperMedianOfMaskedBins2To16Away)
{
    RingFinder rf;
    rf.prepare (48000.0);
    std::vector<double> values (145, 0.0), out (145, 0.0);
    std::vector<char> mask (145, 1);

    values[70] = 5.0;
    values[71] = 40.0; // an immediate neighbour never takes part
    rf.prominence (values, mask, out);
    EXPECT_DOUBLE_EQ (out[70], 5.0);
    EXPECT_DOUBLE_EQ (out[100], 0.0);

    // Mask of bins 0..k only: bin 0 sees bins 2..k, so it needs k >= 7; even counts take the upper middle.
    const struct
    {
        int lastMasked;
        double expected;
    } cases[] = { { 6, -99.0 }, { 7, 10.0 - 5.0 }, { 8, 10.0 - 5.0 }, { 9, 10.0 - 6.0 } };
    for (const auto& k : cases)
    {
        std::vector<char> m (145, 0);
        std::vector<double> v (145, 100.0);
        for (int b = 0; b <= k.lastMasked; ++b)
        {
            m[(size_t) b] = 1;
            v[(size_t) b] = b; // bins 2..k hold 2..k
        }
        v[0] = 10.0;
        rf.prominence (v, m, out);
        EXPECT_DOUBLE_EQ (out[0], k.expected) << k.lastMasked;
    }

    // The top bin likewise needs six masked bins below it; unmasked bins always read -99.
    std::vector<char> top (145, 0);
    for (int b = 137; b < 145; ++b)
        top[(size_t) b] = 1;
    rf.prominence (values, top, out);
    EXPECT_DOUBLE_EQ (out[144], 0.0);
    EXPECT_DOUBLE_EQ (out[143], -99.0); // only 137..141: five
    EXPECT_DOUBLE_EQ (out[70], -99.0);
}

TEST (RingFinderFinish, PicksLevelPeaksThatHarmonicsConfirm)
{
    RingFinder rf;
    rf.prepare (48000.0);

    const struct
    {
        std::string name;
        std::map<int, double> level, excess;
        int frames;
        std::vector<int> ringBins;
    } cases[] = {
        { "clear ring", { { 50, 6.0 } }, { { 50, 24.0 } }, 31, { 50 } },
        { "30 level frames", { { 50, 6.0 } }, { { 50, 24.0 } }, 30, {} },
        { "no harmonic evidence", { { 50, 9.0 } }, {}, 200, {} },
        { "a 6 with e 1.4", { { 50, 6.0 } }, { { 50, 4.2 } }, 100, { 50 } },
        { "a 6 with e 1.25", { { 50, 6.0 } }, { { 50, 3.75 } }, 100, {} },
        { "a 3 with e 5.4", { { 50, 3.0 } }, { { 50, 16.2 } }, 100, { 50 } },
        { "a 3 with e 5.2", { { 50, 3.0 } }, { { 50, 15.6 } }, 100, {} },
        { "a 2.9 with e 8", { { 50, 2.9 } }, { { 50, 24.0 } }, 100, {} },
        { "a 7 with e 0.95", { { 50, 7.0 } }, { { 50, 2.85 } }, 100, {} },
        { "a 7 with e 1.05", { { 50, 7.0 } }, { { 50, 3.15 } }, 100, { 50 } },
        { "higher neighbour wins", { { 50, 5.0 }, { 51, 6.0 } }, { { 50, 24.0 } }, 100, { 51 } },
        { "evidence 3 bins off", { { 50, 6.0 } }, { { 53, 24.0 } }, 100, { 50 } },
        { "evidence 4 bins off", { { 50, 6.0 } }, { { 54, 24.0 } }, 100, {} },
        { "strongest four, first of equals",
          { { 20, 9.0 }, { 40, 4.0 }, { 60, 7.0 }, { 80, 4.0 }, { 100, 6.0 } },
          { { 20, 24.0 }, { 40, 24.0 }, { 60, 24.0 }, { 80, 24.0 }, { 100, 24.0 } }, 100, { 20, 60, 100, 40 } },
        { "edge bins never", { { 0, 9.0 }, { 144, 9.0 } }, { { 0, 24.0 }, { 144, 24.0 } }, 100, {} },
    };

    for (const auto& k : cases)
    {
        setEvidence (rf, k.level, k.excess, k.frames);
        const auto result = rf.finish();
        ASSERT_EQ (result.ringCount, (int) k.ringBins.size()) << k.name;
        for (int i = 0; i < orvane::maxRings; ++i)
        {
            const auto& ring = result.rings[(size_t) i];
            if (i < result.ringCount)
            {
                const int b = k.ringBins[(size_t) i];
                EXPECT_FLOAT_EQ (ring.frequency, (float) (1000.0 * std::pow (2.0, b / 48.0))) << k.name;
                EXPECT_NEAR (ring.strength, k.level.at (b), 1e-6) << k.name;
            }
            else
            {
                EXPECT_EQ (ring.frequency, 0.0f) << k.name;
                EXPECT_EQ (ring.strength, 0.0f) << k.name;
            }
        }
    }
}

TEST (RingFinderFinish, OneResonanceGivesOneRing)
{
    // Hand-made: a weaker level peak within the stronger ring's notch width (f/8) is the same
    // resonance; one just beyond it is a ring of its own, whichever side and order it comes in.
    RingFinder rf;
    rf.prepare (48000.0);
    const struct
    {
        std::string name;
        std::map<int, double> level;
        std::vector<int> ringBins;
    } cases[] = {
        { "2748 Hz and 2828 Hz, 80 Hz apart", { { 70, 7.7 }, { 72, 5.0 } }, { 70 } },
        { "weaker 2 bins above", { { 60, 9.0 }, { 62, 5.0 } }, { 60 } },
        { "weaker 2 bins below", { { 60, 9.0 }, { 58, 5.0 } }, { 60 } },
        { "weaker 8 bins above, inside f/8", { { 60, 9.0 }, { 68, 5.0 } }, { 60 } },
        { "weaker 9 bins above, beyond f/8", { { 60, 9.0 }, { 69, 5.0 } }, { 60, 69 } },
        { "weaker 9 bins below, inside f/8", { { 60, 9.0 }, { 51, 5.0 } }, { 60 } },
        { "weaker 10 bins below, beyond f/8", { { 60, 9.0 }, { 50, 5.0 } }, { 60, 50 } },
        { "a dropped neighbour takes no place",
          { { 20, 9.0 }, { 22, 8.5 }, { 50, 8.0 }, { 80, 7.0 }, { 110, 6.0 }, { 140, 5.0 } }, { 20, 50, 80, 110 } },
    };
    for (const auto& k : cases)
    {
        std::map<int, double> excess;
        for (const auto& [b, v] : k.level)
            excess[b] = 24.0;
        setEvidence (rf, k.level, excess, 100);
        const auto result = rf.finish();
        ASSERT_EQ (result.ringCount, (int) k.ringBins.size()) << k.name;
        for (int i = 0; i < result.ringCount; ++i)
            EXPECT_FLOAT_EQ (result.rings[(size_t) i].frequency, (float) (1000.0 * std::pow (2.0, k.ringBins[(size_t) i] / 48.0))) << k.name;
    }
}

TEST (RingFinderFinish, PlantedResonanceOnSingingGetsOneNotch)
{
    // The demo singer without its own ring, through a +10 dB, Q 10 resonance at 2.75 kHz.
    constexpr double fs = 48000.0, ringHz = 2750.0;
    orvane::demo::DemoOptions options;
    options.ring = false;
    const auto take = orvane::demo::makeDemoVocal (fs, options);
    orvane::BiquadSection resonance { orvane::BiquadCoeffs::peaking (ringHz, 10.0, 10.0, fs) };

    RingFinder rf;
    rf.prepare (fs);
    const float* x = take.getReadPointer (0);
    for (int i = 0; i < take.getNumSamples(); ++i)
        rf.feed (resonance.process ((double) x[i]));
    const auto result = rf.finish();

    int near = 0;
    for (int k = 0; k < result.ringCount; ++k)
    {
        const auto& r = result.rings[(size_t) k];
        std::cout << "ring " << r.frequency << " Hz, " << r.strength << " dB\n";
        if (std::abs (r.frequency - ringHz) < ringHz / 8.0)
            ++near;
    }
    ASSERT_GE (result.ringCount, 1);
    EXPECT_LT (std::abs (12.0 * std::log2 (result.rings[0].frequency / ringHz)), 0.25);
    EXPECT_EQ (near, 1);
}

TEST (RingFinderFinish, RowsNeedThreeHarmonicsAndMoreThanFiveRowsCarry)
{
    RingFinder rf;
    rf.prepare (48000.0);

    // Six rows of evidence are needed before a bin's median excess exists at all.
    for (const auto& [rows, expectRing] : { std::pair { 5, false }, std::pair { 6, true } })
    {
        setEvidence (rf, { { 50, 6.0 } }, { { 50, 24.0 } }, 100, rows);
        EXPECT_EQ (rf.finish().ringCount, expectRing ? 1 : 0) << rows;
    }

    // A row carries a bin only with at least three harmonics pooled over bins b-1..b+1, so with one
    // harmonic per bin the end bins (two bins pooled) never carry.
    for (const auto& [perBin, interior] : { std::pair { 0.9, false }, std::pair { 1.0, true } })
    {
        setEvidence (rf, {}, {}, 100, 8);
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < rf.nBins; ++b)
                rf.excessCount[(size_t) (r * rf.nBins + b)] = perBin;
        rf.finish();
        EXPECT_EQ (rf.medianMask[70], interior ? 1 : 0) << perBin;
        EXPECT_EQ (rf.medianMask[0], 0);
        EXPECT_EQ (rf.medianMask[144], 0);
    }
}

TEST (RingFinderFinish, PitchRangeFromTheHistogramPercentiles)
{
    const auto centre = [] (int e) { return (float) (70.0 * std::pow (2.0, (e + 0.5) / 12.0)); };
    const struct
    {
        std::map<int, double> counts;
        float lo, hi;
    } cases[] = {
        { { { 12, 49.0 } }, 0.0f, 0.0f },
        { { { 12, 50.0 } }, centre (12), centre (12) }, // 144.1 Hz
        { { { 10, 10.0 }, { 11, 10.0 }, { 12, 10.0 }, { 13, 10.0 }, { 14, 10.0 }, { 15, 10.0 }, { 16, 10.0 },
            { 17, 10.0 }, { 18, 10.0 }, { 19, 10.0 } }, centre (11), centre (17) },
        { { { 5, 19.0 }, { 30, 81.0 } }, centre (30), centre (30) },
        { { { 5, 20.0 }, { 30, 80.0 } }, centre (5), centre (30) },
        { { { 0, 10.0 }, { 65, 40.0 } }, centre (0), centre (65) },
    };

    RingFinder rf;
    rf.prepare (48000.0);
    for (const auto& k : cases)
    {
        rf.reset();
        for (const auto& [e, c] : k.counts)
            rf.pitchHist[(size_t) e] = c;
        const auto result = rf.finish();
        EXPECT_NEAR (result.pitchLo, k.lo, 0.05f);
        EXPECT_NEAR (result.pitchHi, k.hi, 0.05f);
    }
}

//==============================================================================
TEST (RingNotch, DepthFollowsStrengthAndResonance)
{
    const struct
    {
        float strength, resonance, depth;
    } cases[] = {
        { 3.0f, 0.6f, -1.17f }, { 5.5f, 0.6f, -7.15f }, { 6.16f, 0.6f, -8.0f }, { 12.0f, 0.6f, -8.0f },
        { 4.0f, 0.3f, -1.04f }, { 9.0f, 0.0f, 0.0f }, { 3.0f, 0.0f, 0.0f },
    };
    for (const auto& k : cases)
        EXPECT_NEAR (orvane::ringNotchDepthDb (k.strength, k.resonance), k.depth, 0.005f)
            << k.strength << " " << k.resonance;

    // A peaking notch of Q 8 that reaches its depth at the ring, limited to 0.45 fs.
    const auto c = orvane::ringNotch (3300.0, -8.0, 48000.0);
    EXPECT_NEAR (c.responseDb (3300.0, 48000.0), -8.0, 1e-9);
    EXPECT_NEAR (c.responseDb (3300.0 * std::pow (2.0, 1.0 / 8.0), 48000.0), -8.0 / 2.0, 1.5);
    const auto limited = orvane::ringNotch (9000.0, -6.0, 16000.0);
    EXPECT_NEAR (limited.responseDb (7200.0, 16000.0), -6.0, 1e-9);
    EXPECT_EQ (orvane::ringNotch (3300.0, 0.0, 48000.0).responseDb (3300.0, 48000.0), 0.0);
}
