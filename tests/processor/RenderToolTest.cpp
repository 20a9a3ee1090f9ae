#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "common/ProcessorHarness.h"

#include <memory>

// The orvane-render command line, run as a user would run it: as a separate process.

namespace
{
const juce::File renderTool { ORVANE_BINARY_DIR "/tools/orvane-render" };

struct Result
{
    int exitCode = -1;
    juce::String text; // stdout or stderr, whichever was asked for
};

Result runTool (const juce::StringArray& args, bool wantErrors)
{
    juce::StringArray command { renderTool.getFullPathName() };
    command.addArray (args);

    juce::ChildProcess process;
    Result r;
    if (! process.start (command, wantErrors ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
        return r;
    r.text = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (120000))
        r.exitCode = (int) process.getExitCode();
    return r;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (renderTool.existsAsFile()) << "build the orvane-render target first";
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-render-test", "", false);
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    /** A short file of a tone with a little noise, in 16-bit WAV. */
    juce::File writeInput (const juce::String& name, int channels, double rate = 44100.0, double seconds = 1.5)
    {
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (channels, n);
        juce::Random random (7);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * (220.0f + 110.0f * (float) c) * (float) i / (float) rate)
                                       + 0.01f * (random.nextFloat() - 0.5f));

        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned int) channels, 16, {}, 0));
        EXPECT_NE (w, nullptr);
        if (w != nullptr)
            w->writeFromAudioSampleBuffer (b, 0, n);
        return f;
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f));
    }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};

juce::ValueTree stateTree (const juce::File& f)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData (data))
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

float storedParameter (const juce::ValueTree& state, const juce::String& id)
{
    for (const auto& child : state)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return (float) child["value"];
    return -1000.0f;
}
} // namespace

TEST_F (RenderTool, BadInvocationsFailWithOneLineAndLeaveNoFiles)
{
    const auto in = writeInput ("in.wav", 1).getFullPathName();
    const auto surround = writeInput ("surround.wav", 3).getFullPathName();
    const auto notAudio = dir.getChildFile ("text.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("not a sound file"));

    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "unknown option", { "--frobnicate", in } },
        { "clarity out of range", { in, "--clarity", "2" } },
        { "output gain out of range", { "--output", "12.5", in } },
        { "not a number", { "--mud", "half", in } },
        { "missing value", { in, "--air" } },
        { "block size 0", { "--block", "0", in } },
        { "block size too large", { "--block", "65537", in } },
        { "missing input", { path ("missing.wav") } },
        { "not an audio file", { notAudio.getFullPathName() } },
        { "three channels", { surround } },
        { "output folder missing", { in, path ("no-such-folder/out.wav") } },
        { "missing state file", { in, "--state-in", path ("missing.state") } },
        { "three file names", { in, path ("a.wav"), path ("b.wav") } },
    };

    const auto before = dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size();
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args, true);
        EXPECT_GT (r.exitCode, 0) << c.what;
        const auto lines = juce::StringArray::fromLines (r.text.trimEnd());
        EXPECT_EQ (lines.size(), 1) << c.what << ": " << r.text;
        EXPECT_TRUE (r.text.startsWith ("orvane-render: ")) << c.what << ": " << r.text;
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), before)
            << c.what << " left a file behind";
    }
}

TEST_F (RenderTool, RendersMonoAndStereoTo24BitWavOfTheSameShape)
{
    struct Case
    {
        int channels;
        double rate;
        bool explicitOutput;
        const char* block;
    };
    const Case cases[] = { { 1, 44100.0, true, "512" }, { 2, 48000.0, false, "333" } };

    for (const auto& c : cases)
    {
        const auto in = writeInput ("take" + juce::String (c.channels) + ".wav", c.channels, c.rate);
        const auto out = c.explicitOutput ? dir.getChildFile ("rendered.wav") : in.getSiblingFile (in.getFileNameWithoutExtension() + "-orvane.wav");
        juce::StringArray args { "--block", c.block, in.getFullPathName() };
        if (c.explicitOutput)
            args.add (out.getFullPathName());

        const auto r = runTool (args, false);
        ASSERT_EQ (r.exitCode, 0) << r.text;
        EXPECT_TRUE (r.text.contains (out.getFullPathName())) << r.text;

        const auto source = open (in);
        const auto rendered = open (out);
        ASSERT_NE (rendered, nullptr);
        EXPECT_EQ (rendered->bitsPerSample, 24u);
        EXPECT_EQ (rendered->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (rendered->sampleRate, c.rate);
        EXPECT_EQ (rendered->lengthInSamples, source->lengthInSamples);
    }
}

TEST_F (RenderTool, BypassGivesBackTheInputOnceTheFadeHasRun)
{
    const auto in = writeInput ("in.wav", 2);
    const auto out = dir.getChildFile ("bypassed.wav");
    const auto r = runTool ({ in.getFullPathName(), out.getFullPathName(), "--bypass", "--block", "100" }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;

    const auto a = open (in), b = open (out);
    ASSERT_NE (b, nullptr);
    const int n = (int) a->lengthInSamples;
    juce::AudioBuffer<float> x (2, n), y (2, n);
    a->read (&x, 0, n, 0, true, true);
    b->read (&y, 0, n, 0, true, true);

    // After the 20 ms bypass fade the output is the input, sample for sample (24-bit rounding aside).
    const int fadeEnd = (int) (0.03 * a->sampleRate);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = fadeEnd; i < n; ++i)
            worst = std::max (worst, std::abs (x.getSample (c, i) - y.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-5f);
}

TEST_F (RenderTool, StateOutThenStateInCarriesTheParameters)
{
    const auto in = writeInput ("in.wav", 1).getFullPathName();
    const auto first = dir.getChildFile ("first.state"), second = dir.getChildFile ("second.state");

    auto r = runTool ({ in, path ("one.wav"), "--mud", "0.2", "--output", "-3", "--state-out", first.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    ASSERT_GT (first.getSize(), 8);
    const auto saved = stateTree (first);
    ASSERT_TRUE (saved.isValid());
    EXPECT_FLOAT_EQ (storedParameter (saved, "mud"), 0.2f);
    EXPECT_FLOAT_EQ (storedParameter (saved, "output"), -3.0f);

    // The restored state holds unless an option overrides it.
    r = runTool ({ in, path ("two.wav"), "--state-in", first.getFullPathName(), "--clarity", "0.3", "--state-out", second.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    const auto restored = stateTree (second);
    ASSERT_TRUE (restored.isValid());
    EXPECT_FLOAT_EQ (storedParameter (restored, "mud"), 0.2f);
    EXPECT_FLOAT_EQ (storedParameter (restored, "output"), -3.0f);
    EXPECT_FLOAT_EQ (storedParameter (restored, "clarity"), 0.3f);
}

TEST_F (RenderTool, AStateItCannotUseIsNamedInOneLineAndTheRenderGoesOn)
{
    const auto in = writeInput ("in.wav", 1, 44100.0, 0.5).getFullPathName();
    const auto good = dir.getChildFile ("good.state");
    ASSERT_EQ (runTool ({ in, path ("first.wav"), "--state-out", good.getFullPathName() }, false).exitCode, 0);

    juce::MemoryBlock noVoice;
    good.loadFileAsData (noVoice);
    const juce::String text (static_cast<const char*> (noVoice.getData()) + 8);
    const auto damaged = text.replace ("learnedSec=\"", "learnedSec=\"-"); // a negative count of seconds

    struct Case { const char* name; juce::MemoryBlock bytes; const char* says; };
    const Case cases[] = {
        { "empty.state", {}, "not restored (the file is empty)" },
        { "text.state", juce::MemoryBlock ("not a state at all", 18), "not restored (not an Orvane state)" },
        { "huge.state", juce::MemoryBlock ((size_t) OrvaneProcessor::maxStateBytes + 1, true), "not restored (larger than any state Orvane saves)" },
        { "voice.state", [&] { juce::MemoryBlock b; juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (damaged), b); return b; }(),
          "the controls were restored, but it holds no usable learned voice" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = dir.getChildFile (c.name);
        ASSERT_TRUE (c.bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto r = runTool ({ in, path ("out.wav"), "--state-in", f.getFullPathName() }, true);
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_TRUE (r.text.contains (c.says)) << r.text;
        EXPECT_TRUE (r.text.contains ("starting without a learned voice")) << r.text;
        EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
    }

    // A good state says nothing of the kind.
    EXPECT_FALSE (runTool ({ in, path ("out.wav"), "--state-in", good.getFullPathName() }, true).text.contains ("learned voice"));
}

TEST_F (RenderTool, StateInGivesTheLearnedCorrectionFromTheFirstBlock)
{
    // A voice learned on the demo vocal, then a new file rendered with it.
    const auto state = dir.getChildFile ("demo.state");
    auto r = runTool ({ "--quiet", "--out", path ("demo-out.wav"), "--state-out", state.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    const auto in = writeInput ("in.wav", 1, 48000.0, 0.5);
    r = runTool ({ "--quiet", "--state-in", state.getFullPathName(), in.getFullPathName(), path ("out.wav") }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;

    auto reader = open (in), rendered = open (dir.getChildFile ("out.wav"));
    ASSERT_NE (reader, nullptr);
    ASSERT_NE (rendered, nullptr);
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> input (1, n), output (1, n);
    reader->read (&input, 0, n, 0, true, false);
    rendered->read (&output, 0, n, 0, true, false);

    // The same file through a processor that restored the same block, and through one that knows no voice.
    auto heard = [&] (bool restored)
    {
        orvane::test::TestPlayHead playHead;
        playHead.playing = true;
        auto p = orvane::test::makeProcessor (48000.0, 512, 1, 1);
        p->setPlayHead (&playHead);
        if (restored)
        {
            juce::MemoryBlock block;
            state.loadFileAsData (block);
            p->setStateInformation (block.getData(), (int) block.getSize());
        }
        auto out = orvane::test::runThrough (*p, input, 512);
        p->setPlayHead (nullptr);
        return out;
    };
    const auto learned = heard (true), unlearned = heard (false);

    float fromRestored = 0.0f, fromUnlearned = 0.0f;
    for (int i = 0; i < 512; ++i)
    {
        fromRestored = std::max (fromRestored, std::abs (output.getSample (0, i) - learned.getSample (0, i)));
        fromUnlearned = std::max (fromUnlearned, std::abs (output.getSample (0, i) - unlearned.getSample (0, i)));
    }
    EXPECT_LE (fromRestored, 1.5f / 8388608.0f); // within one step of the 24-bit file
    EXPECT_GT (fromUnlearned, 0.005f);
}

TEST_F (RenderTool, TraceHasOneRowPerBlock)
{
    const auto in = writeInput ("in.wav", 1, 44100.0, 1.0);
    const auto trace = dir.getChildFile ("trace.csv");
    const auto r = runTool ({ "--trace", trace.getFullPathName(), "--block", "1000", in.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;

    juce::StringArray lines;
    lines.addLines (trace.loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 1 + 45); // header, then ceil (44100 / 1000) blocks
    EXPECT_EQ (lines[0], "time,mudDipDb,honkDipDb,presenceLiftDb,airLiftDb,mudDipHoldDb,honkDipHoldDb,"
                         "presenceLiftHoldDb,airLiftHoldDb,secondsHeard,singingNow");
    double previous = 0.0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        ASSERT_EQ (fields.size(), 11) << lines[i];
        EXPECT_GT (fields[0].getDoubleValue(), previous);
        previous = fields[0].getDoubleValue();
    }
    EXPECT_NEAR (previous, 1.0, 1.0e-4);
}
