#include "tools/demo/DemoVocal.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

// The built-in demo vocal's own properties: the recording the rest of the tests and the renderer
// rely on. Spectra are long-term averages, so they measure the planted colouring, not the voice.

using orvane::demo::DemoOptions;

namespace
{
constexpr double fs = 48000.0;

enum class Variant
{
    full,
    clean,      // no ring
    uncoloured, // no mud, no dull top
    plain       // no stage passages
};

const juce::AudioBuffer<float>& demo (Variant v)
{
    static std::map<Variant, juce::AudioBuffer<float>> cache;
    auto found = cache.find (v);
    if (found != cache.end())
        return found->second;

    DemoOptions o;
    o.ring = v != Variant::clean;
    o.colouring = v != Variant::uncoloured;
    o.stagePassages = v != Variant::plain;
    return cache[v] = orvane::demo::makeDemoVocal (fs, o);
}

/** Welch average power spectrum (4096-point Hann frames, half overlap) over [from, to) seconds. */
std::vector<double> spectrum (const juce::AudioBuffer<float>& b, double from, double to)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    std::vector<double> power (size / 2, 0.0);

    const int first = (int) (from * fs), last = (int) std::min ((double) b.getNumSamples(), to * fs);
    for (int start = first; start + size <= last; start += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = b.getSample (0, start + i) * (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size));
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        for (int k = 0; k < size / 2; ++k)
            power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    return power;
}

double bandPowerDb (const std::vector<double>& power, double lo, double hi)
{
    const double binHz = fs / (2.0 * (double) power.size());
    double sum = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
        if (k * binHz >= lo && k * binHz <= hi)
            sum += power[k];
    return 10.0 * std::log10 (sum + 1.0e-30);
}

const std::vector<double>& longTermSpectrum (Variant v)
{
    static std::map<Variant, std::vector<double>> cache;
    auto found = cache.find (v);
    return found != cache.end() ? found->second : (cache[v] = spectrum (demo (v), 0.0, 1.0e9));
}

/** Level of one variant over another in a narrow band around f, from the long-term spectra. */
double levelChangeDb (Variant a, Variant b, double f)
{
    const auto& pa = longTermSpectrum (a);
    const auto& pb = longTermSpectrum (b);
    const double half = std::max (0.01 * f, fs / 4096.0);
    return bandPowerDb (pa, f - half, f + half) - bandPowerDb (pb, f - half, f + half);
}
} // namespace

TEST (DemoVocal, IsDeterministicAndOfTheAnnouncedLengthAndLevel)
{
    const auto& a = demo (Variant::full);
    const auto b = orvane::demo::makeDemoVocal (fs);
    ASSERT_EQ (a.getNumChannels(), 1);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    EXPECT_EQ (std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * (size_t) a.getNumSamples()), 0);

    const double seconds = a.getNumSamples() / fs;
    EXPECT_NEAR (seconds, orvane::demo::demoLengthSeconds(), 1.0 / fs);
    EXPECT_GE (seconds, 45.0);
    EXPECT_LE (seconds, 56.0);

    const double peakDb = juce::Decibels::gainToDecibels (a.getMagnitude (0, 0, a.getNumSamples()));
    EXPECT_NEAR (peakDb, -6.0, 1.0);

    // Another rate gives the same piece: the same length in seconds and about the same level.
    const auto other = orvane::demo::makeDemoVocal (44100.0);
    EXPECT_NEAR (other.getNumSamples() / 44100.0, seconds, 1.0 / 44100.0);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (other.getMagnitude (0, 0, other.getNumSamples())), peakDb, 1.0);
}

TEST (DemoVocal, PassagesComeInOrderAfterTheLearningStretch)
{
    const auto& passages = orvane::demo::demoPassages();
    ASSERT_EQ (passages.size(), 4u);
    const char* names[] = { "mud", "honk", "dark", "air" };

    double previousEnd = 0.0;
    for (size_t i = 0; i < passages.size(); ++i)
    {
        const auto& p = passages[i];
        EXPECT_STREQ (p.name, names[i]);
        EXPECT_GE (p.start, previousEnd + 0.3) << p.name << " must be separated from what comes before";
        EXPECT_GE (p.end - p.start, 2.0) << p.name;
        EXPECT_LE (p.end, orvane::demo::demoLengthSeconds()) << p.name;
        EXPECT_GE (orvane::demo::demoSungSeconds (p.start, p.end), 2.0) << p.name;
        previousEnd = p.end;
    }

    // Learning takes the first 30 s of singing and the ring search 30 s of clearly pitched frames.
    EXPECT_GE (orvane::demo::demoSungSeconds (0.0, passages.front().start), 32.0);
    EXPECT_GE (orvane::demo::demoSungSeconds (0.0, 1.0e9), 34.0);
}

TEST (DemoVocal, TheRingIsNarrowAndWhereItIsPlanted)
{
    // The ringed and the clean demo differ only by the ring, so their difference is the ring's work.
    const auto& ringed = demo (Variant::full);
    const auto& clean = demo (Variant::clean);
    ASSERT_EQ (ringed.getNumSamples(), clean.getNumSamples());

    juce::AudioBuffer<float> diff (ringed);
    diff.addFrom (0, 0, clean, 0, 0, clean.getNumSamples(), -1.0f);
    const auto p = spectrum (diff, 0.0, 1.0e9);

    // Ringed over clean is the ring's own response: it peaks where the ring was planted.
    const auto& pr = longTermSpectrum (Variant::full);
    const auto& pc = longTermSpectrum (Variant::clean);
    size_t peak = 0;
    for (size_t k = (size_t) (1000.0 * 4096.0 / fs); k < (size_t) (8000.0 * 4096.0 / fs); ++k)
        if (pr[k] * pc[peak] > pr[peak] * pc[k])
            peak = k;
    EXPECT_NEAR ((double) peak * fs / 4096.0, orvane::demo::ringHz, fs / 4096.0);

    // The ring's skirts reach the strong low harmonics a little, so "mostly" is half an octave wide.
    const double total = bandPowerDb (p, 0.0, fs / 2.0);
    const double near = bandPowerDb (p, orvane::demo::ringHz / std::sqrt (2.0), orvane::demo::ringHz * std::sqrt (2.0));
    EXPECT_GT (near - total, -0.5) << "more than about 10% of the difference lies away from the ring";

    EXPECT_NEAR (levelChangeDb (Variant::full, Variant::clean, orvane::demo::ringHz), orvane::demo::ringGainDb, 1.0);
    EXPECT_NEAR (levelChangeDb (Variant::full, Variant::clean, 2000.0), 0.0, 0.3);
    EXPECT_NEAR (levelChangeDb (Variant::full, Variant::clean, 5000.0), 0.0, 0.3);
}

TEST (DemoVocal, ColouringAddsMudAndDullsTheTop)
{
    struct Case
    {
        double hz, expectedDb, tolerance;
    };
    const Case cases[] = {
        { orvane::demo::mudHz, orvane::demo::mudGainDb, 0.7 },
        { 1000.0, 0.0, 0.7 },
        { 10000.0, orvane::demo::dullShelfDb, 0.7 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (levelChangeDb (Variant::full, Variant::uncoloured, c.hz), c.expectedDb, c.tolerance) << c.hz << " Hz";
}

TEST (DemoVocal, StagePassagesLeaveTheLearningStretchAloneAndColourTheirOwnStretch)
{
    const auto& withPassages = demo (Variant::full);
    const auto& plain = demo (Variant::plain);
    ASSERT_EQ (withPassages.getNumSamples(), plain.getNumSamples());

    const auto& passages = orvane::demo::demoPassages();
    const int before = (int) ((passages.front().start - 0.01) * fs);
    EXPECT_EQ (std::memcmp (withPassages.getReadPointer (0), plain.getReadPointer (0), sizeof (float) * (size_t) before), 0);

    // Each passage's stretch of the spectrum against a stretch its colour leaves alone, compared
    // with the same notes sung plainly.
    struct Case
    {
        const char* name;
        double lo, hi, refLo, refHi, atLeastDb, atMostDb;
    };
    const Case cases[] = {
        { "mud", 150.0, 500.0, 2000.0, 5000.0, 7.0, 14.0 },
        { "honk", 794.0, 1780.0, 2500.0, 5000.0, 6.0, 13.0 },
        { "dark", 2000.0, 5000.0, 150.0, 1500.0, -10.0, -4.0 },
        { "air", 5000.0, 10000.0, 150.0, 1500.0, 3.0, 40.0 }, // the S's between the vowels
    };
    for (const auto& c : cases)
    {
        const auto p = std::find_if (passages.begin(), passages.end(), [&] (const auto& q) { return std::string (q.name) == c.name; });
        ASSERT_NE (p, passages.end()) << c.name;
        const auto a = spectrum (withPassages, p->start, p->end), b = spectrum (plain, p->start, p->end);
        const double change = (bandPowerDb (a, c.lo, c.hi) - bandPowerDb (a, c.refLo, c.refHi))
                            - (bandPowerDb (b, c.lo, c.hi) - bandPowerDb (b, c.refLo, c.refHi));
        EXPECT_GE (change, c.atLeastDb) << c.name;
        EXPECT_LE (change, c.atMostDb) << c.name;
    }
}
