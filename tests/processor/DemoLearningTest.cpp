#include "common/ProcessorHarness.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <map>

// The whole product on the built-in demo vocal: what it learns from the coloured, ringed recording,
// what the corrected render sounds like, and what the signal-following stages do on their passages.

using namespace orvane::test;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

struct BlockTrace
{
    double time;
    float mud, honk, presence, air;
    bool singing;
};

struct DemoRun
{
    juce::AudioBuffer<float> input, output;
    std::unique_ptr<OrvaneProcessor> processor;
    std::vector<BlockTrace> trace;
    double learnedAt = -1.0;
};

const DemoRun& demoRun (bool ring)
{
    static std::map<bool, DemoRun> runs;
    auto& run = runs[ring];
    if (run.processor != nullptr)
        return run;

    orvane::demo::DemoOptions options;
    options.ring = ring;
    run.input = orvane::demo::makeDemoVocal (fs, options);
    run.processor = makeProcessor (fs, block, 1, 1);
    auto& p = *run.processor;

    const int n = run.input.getNumSamples();
    run.output = run.input;
    juce::MidiBuffer midi;
    for (int start = 0; start < n; start += block)
    {
        juce::AudioBuffer<float> piece (run.output.getArrayOfWritePointers(), 1, start, std::min (block, n - start));
        p.processBlock (piece, midi);
        const auto shown = p.getPublished();
        using orvane::Stage;
        run.trace.push_back ({ (start + block) / fs, shown.stage (Stage::mudDip), shown.stage (Stage::honkDip),
                               shown.stage (Stage::presenceLift), shown.stage (Stage::airShelf), shown.singing });
        if (run.learnedAt < 0.0 && p.getEngine().voice().learnedSec >= 30.0f)
            run.learnedAt = (start + block) / fs;
    }
    return run;
}

// Long-term level of each analysis band relative to the sum over all bands, in dB, from `from` seconds on.
std::array<double, orvane::numBands> bandLevels (const juce::AudioBuffer<float>& b, double from)
{
    std::array<double, orvane::numBands> power {};
    for (int k = 0; k < orvane::numBands; ++k)
    {
        orvane::BiquadSection s;
        s.c = orvane::BiquadCoeffs::bandPass (orvane::bandCentreHz (k), 8.636, fs);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double y = s.process (b.getSample (0, i));
            if (i >= (int) (from * fs))
                power[(size_t) k] += y * y;
        }
    }
    double total = 0.0;
    for (double p : power)
        total += p;
    std::array<double, orvane::numBands> db {};
    for (int k = 0; k < orvane::numBands; ++k)
        db[(size_t) k] = 10.0 * std::log10 (power[(size_t) k] / total + 1e-20);
    return db;
}

// How far a set of band levels lies from the reference curve's shape: RMS over the bands of the
// deviation, with the common offset over 504 Hz..2 kHz removed as the target curve does.
double distanceFromReference (const std::array<double, orvane::numBands>& levels)
{
    double mean = 0.0;
    for (int k = 7; k <= 13; ++k)
        mean += levels[(size_t) k] - orvane::referenceCurve[(size_t) k];
    mean /= 7.0;
    double sum = 0.0;
    for (int k = 0; k < orvane::numBands; ++k)
    {
        const double d = levels[(size_t) k] - orvane::referenceCurve[(size_t) k] - mean;
        sum += d * d;
    }
    return std::sqrt (sum / orvane::numBands);
}
} // namespace

TEST (DemoLearning, LearnsTheVoiceAndUndoesItsColouring)
{
    const auto& run = demoRun (true);
    const auto& engine = run.processor->getEngine();
    ASSERT_GE (engine.voice().learnedSec, 30.0f);

    // +6 dB of mud around 250 Hz is cut; the dull top is lifted.
    const auto fitted = engine.report().fittedGains;
    EXPECT_LT (fitted[2], -1.0f);
    EXPECT_GT (fitted[9] + fitted[10], 1.0f);

    // From the moment the correction is in full (8 s of singing) the corrected render lies closer to the
    // reference shape than the input, overall and in the two coloured regions.
    const auto in = bandLevels (run.input, 10.0), out = bandLevels (run.output, 10.0);
    const double before = distanceFromReference (in), after = distanceFromReference (out);
    std::cout << "distance from the reference shape: input " << before << " dB, corrected " << after << " dB\n";
    EXPECT_LT (after, before - 0.25);

    auto deviation = [] (const std::array<double, orvane::numBands>& levels, int from, int to)
    {
        double mean = 0.0, region = 0.0;
        for (int k = 7; k <= 13; ++k)
            mean += (levels[(size_t) k] - orvane::referenceCurve[(size_t) k]) / 7.0;
        for (int k = from; k <= to; ++k)
            region += (levels[(size_t) k] - orvane::referenceCurve[(size_t) k] - mean) / (to - from + 1);
        return region;
    };
    const double mudIn = deviation (in, 3, 5), mudOut = deviation (out, 3, 5);
    const double topIn = deviation (in, 18, 20), topOut = deviation (out, 18, 20);
    std::cout << "200..317 Hz: " << mudIn << " -> " << mudOut << " dB; 6.4..10 kHz: " << topIn << " -> " << topOut << " dB\n";
    EXPECT_LT (mudOut, mudIn - 1.0);
    EXPECT_GT (topOut, topIn + 1.0);
}

TEST (DemoLearning, FindsThePlantedRingAndNothingOnTheCleanDemo)
{
    const auto& ringed = demoRun (true).processor->getEngine().voice();
    ASSERT_TRUE (ringed.ringsSet);
    ASSERT_GE (ringed.ringCount, 1);
    bool found = false;
    for (int k = 0; k < ringed.ringCount; ++k)
    {
        const auto& r = ringed.rings[(size_t) k];
        std::cout << "ring " << r.frequency << " Hz, " << r.strength << " dB\n";
        if (std::abs (12.0 * std::log2 (r.frequency / orvane::demo::ringHz)) <= 0.25)
        {
            found = true;
            EXPECT_LE (orvane::ringNotchDepthDb (r.strength, 0.6f), -3.0f);
        }
    }
    EXPECT_TRUE (found);

    const auto& clean = demoRun (false).processor->getEngine().voice();
    EXPECT_TRUE (clean.ringsSet);
    EXPECT_EQ (clean.ringCount, 0);
}

TEST (DemoLearning, MeasuresThePitchRange)
{
    const auto& v = demoRun (true).processor->getEngine().voice();
    std::cout << "pitch range " << v.pitchLo << " .. " << v.pitchHi << " Hz\n";
    EXPECT_GT (v.pitchLo, 165.0f);
    EXPECT_LT (v.pitchLo, 240.0f);
    EXPECT_GT (v.pitchHi, 290.0f);
    EXPECT_LT (v.pitchHi, 415.0f);
}

// The stages as a user sees them: the trace that `orvane-render --trace` writes for the demo vocal.
std::vector<BlockTrace> renderedDemoTrace (double& learnedAt)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-demo-trace", "", false);
    std::vector<BlockTrace> trace;
    if (! dir.createDirectory())
        return trace;
    const auto csv = dir.getChildFile ("trace.csv");

    juce::ChildProcess tool;
    const juce::StringArray command { ORVANE_BINARY_DIR "/tools/orvane-render", "--quiet", "--trace", csv.getFullPathName(),
                                      "--out", dir.getChildFile ("demo.wav").getFullPathName() };
    if (tool.start (command, juce::ChildProcess::wantStdOut))
    {
        tool.readAllProcessOutput();
        tool.waitForProcessToFinish (300000);
    }

    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString().trimEnd());
    dir.deleteRecursively();

    // time, mud, honk, presence, air, four holds, seconds heard, singing
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto f = juce::StringArray::fromTokens (lines[i], ",", "");
        if (f.size() != 11)
            return {};
        trace.push_back ({ f[0].getDoubleValue(), f[1].getFloatValue(), f[2].getFloatValue(), f[3].getFloatValue(),
                           f[4].getFloatValue(), f[10].getIntValue() != 0 });
        if (learnedAt < 0.0 && f[9].getFloatValue() >= 30.0f)
            learnedAt = trace.back().time;
    }
    return trace;
}

TEST (DemoLearning, EachStageActsOnItsPassage)
{
    DemoRun run;
    run.trace = renderedDemoTrace (run.learnedAt);
    ASSERT_GT (run.trace.size(), 4000u);
    ASSERT_GT (run.learnedAt, 0.0);

    auto strongest = [&] (double from, double to, float BlockTrace::*stage)
    {
        float m = 0.0f;
        for (const auto& t : run.trace)
            if (t.time >= from && t.time < to)
                m = std::max (m, std::abs (t.*stage));
        return m;
    };

    // Plain singing after learning, outside every passage, is the baseline each stage rests at.
    const auto& passages = orvane::demo::demoPassages();
    ASSERT_FALSE (passages.empty());
    const double plainFrom = run.learnedAt + 1.0, plainTo = passages.front().start - 0.5;

    struct Stage { const char* passage; float BlockTrace::*gain; float acting; };
    const Stage stages[] = { { "mud", &BlockTrace::mud, 1.0f }, { "honk", &BlockTrace::honk, 1.0f },
                             { "dark", &BlockTrace::presence, 1.0f } };
    for (const auto& s : stages)
    {
        for (const auto& passage : passages)
        {
            if (std::string (passage.name) != s.passage)
                continue;
            const float inside = strongest (passage.start, passage.end, s.gain);
            const float plain = plainTo > plainFrom ? strongest (plainFrom, plainTo, s.gain) : 0.0f;
            std::cout << s.passage << ": " << inside << " dB on its passage, " << plain << " dB on plain singing\n";
            EXPECT_GE (inside, s.acting) << s.passage;
            EXPECT_LT (plain, 0.5f * inside) << s.passage;
        }
    }

    // The air shelf lifts the open vowels and backs off on the S's and breaths between them.
    for (const auto& passage : passages)
    {
        if (std::string (passage.name) != "air")
            continue;
        float high = 0.0f, low = 100.0f;
        for (const auto& t : run.trace)
        {
            if (t.time >= passage.start && t.time < passage.end)
            {
                high = std::max (high, t.air);
                low = std::min (low, t.air);
            }
        }
        std::cout << "air: " << low << " .. " << high << " dB on its passage\n";
        EXPECT_GT (high, 0.8f * 5.0f * 0.4f);
        EXPECT_LT (low, 0.2f * high);
    }
}
