/*
 * Runs orvane-render as a separate process on files made in a temporary folder, and judges it by
 * its exit code, its printed text and the files it leaves. The RenderTool fixture owns that folder
 * and deletes it after each test. Most tests go through runTool, which keeps one output stream;
 * runMeasured adds time and peak memory, and the stop test starts and finishes the process in two
 * steps so that a signal can land in between. Helpers further down build or patch WAV, AIFF and
 * FLAC bytes whose headers may disagree with their data. Several tests compare whole files byte
 * for byte, so the same work must give the same bytes, dither included.
 */
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "common/ProcessorHarness.h"
#include "common/RenderRun.h"
#include "ferrow/OutsideText.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The orvane-render command line, run as a user would run it: as a separate process.

namespace
{
// ORVANE_BINARY_DIR must be defined by the build as a string literal, because it is joined to the
// rest of the path at compile time.
const juce::File renderTool { ORVANE_BINARY_DIR "/tools/orvane-render" };

struct Result
{
    int exitCode = -1;
    juce::String text; // stdout or stderr, whichever was asked for
};

// Gives one string per argument, in the same order, so a path with a space in it stays a single
// argument.
std::vector<std::string> words (const juce::StringArray& args)
{
    std::vector<std::string> w;
    for (const auto& a : args)
        w.push_back (a.toStdString());
    return w;
}

// Through the shared runner: JUCE's ChildProcess reads a renderer killed by a signal as exit 0.
Result runTool (const juce::StringArray& args, bool wantErrors)
{
    const auto run = orvane::test::runRender (orvane::test::RenderCall { words (args) });
    // Only the stream asked for is kept, so a failing check prints that one alone. A test that
    // needs both streams from the same run uses runMeasured instead.
    return { run.exitCode, ferrow::fromOutside (wantErrors ? run.err : run.out) };
}

class RenderTool : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // tool and a folder to work in.
    void SetUp() override
    {
        ASSERT_TRUE (renderTool.existsAsFile()) << "build the orvane-render target first";
        // This only picks a name that is not taken yet; the folder exists once createDirectory has
        // succeeded.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-render-test", "", false);
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    /** A short file of a tone with a little noise, in 16-bit WAV. */
    juce::File writeInput (const juce::String& name, int channels, double rate = 44100.0, double seconds = 1.5)
    {
        // The product is cut to whole frames: the default 1.5 s at 44100 Hz gives 66150, and 0.5 s
        // at 48000 Hz gives 24000.
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (channels, n);
        // The fixed seed makes the noise the same on each call, so two files written with the same
        // arguments hold the same samples.
        juce::Random random (7);
        // Each channel has its own pitch: 220 Hz in the first, 330 Hz in the second, 440 Hz in a
        // third. Swapped or merged channels would therefore show in a comparison. The noise adds
        // at most 0.005 to the 0.3 of the tone, so nothing clips.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * (220.0f + 110.0f * (float) c) * (float) i / (float) rate)
                                       + 0.01f * (random.nextFloat() - 0.5f));

        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        // The writer takes over the released stream and deletes it. The WAV header gets its final
        // sizes when the writer is destroyed on leaving this function, so the file is complete
        // once the caller has the result.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned int) channels, 16, {}, 0));
        // ASSERT macros work only in functions that return void, so this one records the failure
        // and then guards the write with its own null check.
        EXPECT_NE (w, nullptr);
        if (w != nullptr)
            w->writeFromAudioSampleBuffer (b, 0, n);
        return f;
    }

    // The result is null when the file is missing or none of the registered formats can read it.
    // Tests check a rendered file for null before they read its properties.
    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f));
    }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};

// Undoes what copyXmlToBinary does to a saved state. An unreadable file, or a block that
// getXmlFromBinary does not recognise, gives an invalid tree, so callers check isValid before they
// look up parameters.
juce::ValueTree stateTree (const juce::File& f)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData (data))
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Looks for a PARAM child with the given id. The -1000 for a missing one is far from the values
// the tests expect, such as 0.2 or -3, so an absent parameter fails the comparison instead of
// passing as a plausible value.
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
        { "bits 20", { in, "--bits", "20" } },
        { "jobs 0", { in, "--jobs", "0" } },
        { "learn first from a state", { in, "--learn-first", "--state-in", in } },
        { "out-dir missing", { in, in, "--out-dir", path ("no-such-folder") } },
        { "report of a batch", { in, in, "--out-dir", dir.getFullPathName(), "--report", path ("r.png") } },
        { "delta of the bypassed output", { in, "--delta", "--bypass" } },
    };

    // Taken once the three inputs are in place, so a leftover output raises the count and a lost
    // input lowers it. Hidden files are counted too, because the search does not ask to ignore
    // them.
    const auto before = dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size();
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args, true);
        // The code must be above 0, not merely different from it, so a negative value in exitCode
        // fails as well.
        EXPECT_GT (r.exitCode, 0) << c.what;
        // Without trimEnd the closing newline would count as a second, empty line. A failure that
        // prints nothing gives no lines at all and fails the check for exactly one.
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
    // The second case names no output, so the tool must choose one beside the input: take2.wav
    // becomes take2-orvane.wav. Neither length is a multiple of its block size: 66150 frames leave
    // 102 after 129 blocks of 512, and 72000 leave 72 after 216 blocks of 333. The length check
    // below thus fails if the last partial block is dropped or filled up.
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
        // No --bits is passed in either case, so this also fixes 24 bits as the default for a WAV
        // output.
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
    // Only the bypass is asked for, with no gain or other control. Blocks of 100 samples put the
    // 20 ms fade, 882 samples at 44100 Hz, across several blocks.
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
    // The comparison starts at sample 1323, which is 30 ms at 44100 Hz, so the 882 samples of the
    // fade are left out with some room to spare.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = fadeEnd; i < n; ++i)
            worst = std::max (worst, std::abs (x.getSample (c, i) - y.getSample (c, i)));
    // One step of a 24-bit file is about 1.2e-7, so the bound allows some 84 steps, still far
    // below the 0.3 peak of the tone.
    EXPECT_LT (worst, 1.0e-5f);
}

TEST_F (RenderTool, DeltaIsWhatOrvaneChanges)
{
    // Input + delta = output, to float precision, from the first sample: mono and stereo, with a gain
    // so that the delta is never silence.
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const auto in = writeInput ("in" + juce::String (channels) + ".wav", channels);
        const auto out = dir.getChildFile ("out.wav"), delta = dir.getChildFile ("delta.wav");
        // The same input is rendered twice with the same settings, once plainly and once with
        // --delta, so the two files differ only in what they hold.
        for (const auto& [file, extra] : { std::pair { out, juce::StringArray {} }, std::pair { delta, juce::StringArray { "--delta" } } })
        {
            // Both files are 32-bit, which a later test shows to be floating point, so no integer
            // rounding gets into the sum. The 3 dB of gain is a factor of about 1.41; on a 0.3
            // tone that alone gives a delta near 0.12, well over the 0.05 required below.
            juce::StringArray args { in.getFullPathName(), file.getFullPathName(), "--bits", "32", "--output", "3" };
            args.addArray (extra);
            const auto r = runTool (args, false);
            ASSERT_EQ (r.exitCode, 0) << r.text;
            if (! extra.isEmpty())
            {
                EXPECT_TRUE (r.text.contains ("delta")) << r.text;
            }
        }

        const auto a = open (in), b = open (out), d = open (delta);
        ASSERT_TRUE (a != nullptr && b != nullptr && d != nullptr);
        const int n = (int) a->lengthInSamples;
        ASSERT_EQ ((int) d->lengthInSamples, n);
        juce::AudioBuffer<float> x (channels, n), y (channels, n), z (channels, n);
        a->read (&x, 0, n, 0, true, true);
        b->read (&y, 0, n, 0, true, true);
        d->read (&z, 0, n, 0, true, true);

        float worst = 0.0f, deltaPeak = 0.0f;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float sum = x.getSample (c, i) + z.getSample (c, i);
                // Dividing by the larger of 1 and the output makes the error absolute below full
                // scale and relative above it. The limit of 1.2e-7 is just over 2 to the power of
                // -23, the spacing of floats at 1.0.
                worst = std::max (worst, std::abs (sum - y.getSample (c, i)) / std::max (1.0f, std::abs (y.getSample (c, i))));
                deltaPeak = std::max (deltaPeak, std::abs (z.getSample (c, i)));
            }
        EXPECT_LE (worst, 1.2e-7f); // one rounding of the difference
        EXPECT_GT (deltaPeak, 0.05f);
        // Both names are used again for the next channel count, so old files must not be left to
        // be read in place of new ones.
        out.deleteFile();
        delta.deleteFile();
    }
}

TEST_F (RenderTool, StateOutThenStateInCarriesTheParameters)
{
    const auto in = writeInput ("in.wav", 1).getFullPathName();
    const auto first = dir.getChildFile ("first.state"), second = dir.getChildFile ("second.state");

    auto r = runTool ({ in, path ("one.wav"), "--mud", "0.2", "--output", "-3", "--state-out", first.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    // copyXmlToBinary puts 8 bytes ahead of the XML text, so a file of 8 bytes or fewer would hold
    // no state at all.
    ASSERT_GT (first.getSize(), 8);
    const auto saved = stateTree (first);
    ASSERT_TRUE (saved.isValid());
    EXPECT_FLOAT_EQ (storedParameter (saved, "mud"), 0.2f);
    EXPECT_FLOAT_EQ (storedParameter (saved, "output"), -3.0f);

    // The restored state holds unless an option overrides it.
    r = runTool ({ in, path ("two.wav"), "--state-in", first.getFullPathName(), "--clarity", "0.3", "--state-out", second.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    // The second file shows what the processor really held after the restore. mud and output can
    // only have come from first.state, as the second command does not name them, while clarity has
    // to be the 0.3 given on the command line.
    const auto restored = stateTree (second);
    ASSERT_TRUE (restored.isValid());
    EXPECT_FLOAT_EQ (storedParameter (restored, "mud"), 0.2f);
    EXPECT_FLOAT_EQ (storedParameter (restored, "output"), -3.0f);
    EXPECT_FLOAT_EQ (storedParameter (restored, "clarity"), 0.3f);
}

TEST_F (RenderTool, AStateItCannotUseStopsTheJobUnlessItIsOptional)
{
    const auto in = writeInput ("in.wav", 1, 44100.0, 0.5).getFullPathName();
    const auto good = dir.getChildFile ("good.state");
    // Running without --state-in gives a state the tool wrote itself. It is the raw material for
    // two of the damaged cases and the good state of the last check.
    ASSERT_EQ (runTool ({ in, path ("first.wav"), "--state-out", good.getFullPathName() }, false).exitCode, 0);

    juce::MemoryBlock noVoice;
    good.loadFileAsData (noVoice);
    // Skips the 8 bytes that come before the XML. The String constructor then reads up to the null
    // byte that copyXmlToBinary writes after the text.
    const juce::String text (static_cast<const char*> (noVoice.getData()) + 8);
    // Puts a minus sign in front of the stored number, so learnedSec="12" would become
    // learnedSec="-12". The XML stays well formed, and only the learned voice becomes unusable.
    const auto damaged = text.replace ("learnedSec=\"", "learnedSec=\"-"); // a negative count of seconds

    struct Case { const char* name; juce::MemoryBlock bytes; const char* says; };
    // Each row fails at a different stage: no bytes, bytes that are no state, one byte over
    // maxStateBytes, good XML with a voice value out of range, and a real state cut in half. The
    // last keeps its first 8 bytes, so it is recognised as a state and fails only in its XML. The
    // voice row is the one where the controls are still restored.
    const Case cases[] = {
        { "empty.state", {}, "not restored (the file is empty)" },
        { "text.state", juce::MemoryBlock ("not a state at all", 18), "not restored (not an Orvane state)" },
        { "huge.state", juce::MemoryBlock ((size_t) OrvaneProcessor::maxStateBytes + 1, true), "not restored (larger than any state Orvane saves)" },
        { "voice.state", [&] { juce::MemoryBlock b; juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (damaged), b); return b; }(),
          "the controls were restored, but it holds no usable learned voice (\"learnedSec\" is out of range)" },
        { "cut.state", juce::MemoryBlock (noVoice.getData(), noVoice.getSize() / 2), "not restored (its XML is damaged at byte" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = dir.getChildFile (c.name);
        // replaceWithData deletes the file when it is given no bytes, so the empty case has to be
        // made with create().
        ASSERT_TRUE (c.bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto out = dir.getChildFile ("out.wav");
        // The optional run at the end of each pass leaves this file behind. It has to go before
        // the next strict run, which is checked for writing no output.
        out.deleteFile();

        // Named, it is needed: the job stops before any work, with the reason, in one line.
        auto r = runTool ({ in, out.getFullPathName(), "--state-in", f.getFullPathName() }, true);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.text.contains (c.says)) << r.text;
        EXPECT_EQ (juce::StringArray::fromLines (r.text.trimEnd()).size(), 1) << r.text;
        EXPECT_FALSE (out.exists());

        // Optional, it is said and the render goes on.
        r = runTool ({ in, out.getFullPathName(), "--state-in", f.getFullPathName(), "--state-in-optional" }, true);
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_TRUE (r.text.contains (c.says)) << r.text;
        EXPECT_TRUE (r.text.contains ("starting without a learned voice")) << r.text;
        EXPECT_TRUE (out.existsAsFile());
    }

    // A good state says nothing of the kind.
    EXPECT_FALSE (runTool ({ in, path ("out.wav"), "--state-in", good.getFullPathName() }, true).text.contains ("learned voice"));
}

TEST_F (RenderTool, RingsTheRateCannotHoldAreListedAsNotNotched)
{
    // A voice with two rings, as one learned at a higher rate would bring them.
    const auto plain = dir.getChildFile ("plain.state");
    // The ring attributes are edited into a state the tool has just saved, so everything else in
    // it stays as the tool writes it.
    ASSERT_EQ (runTool ({ writeInput ("in.wav", 1, 44100.0, 0.5).getFullPathName(), path ("first.wav"), "--state-out", plain.getFullPathName() }, false).exitCode, 0);
    juce::MemoryBlock bytes;
    plain.loadFileAsData (bytes);
    auto xml = juce::parseXML (juce::String (static_cast<const char*> (bytes.getData()) + 8));
    ASSERT_NE (xml, nullptr);
    // Each pair is a frequency in Hz and a strength in dB, as the expected lines below show:
    // 7900:7.8 is printed as "7900.0 Hz, strength +7.80 dB".
    xml->setAttribute ("rings", "7900:7.8 3315:6.5");
    xml->setAttribute ("ringsSet", "1");
    juce::MemoryBlock withRings;
    juce::AudioProcessor::copyXmlToBinary (*xml, withRings);
    const auto state = dir.getChildFile ("rings.state");
    ASSERT_TRUE (state.replaceWithData (withRings.getData(), withRings.getSize()));

    struct Case { double rate; const char* says; };
    // One ring at 7900 Hz meets three outcomes. At 8000 Hz it lies above half the rate, 4000 Hz.
    // At 16000 Hz it is below half the rate, 8000 Hz, but above the 7200 Hz that notches reach. At
    // 44100 Hz it gets its notch. The ring at 3315 Hz is in reach at all three rates, so its line
    // must stay the same and show that refusing one ring does not drop the other.
    const Case cases[] = {
        { 8000.0, "7900.0 Hz, strength +7.80 dB, not notched: 8000 Hz audio holds only frequencies below 4000 Hz\n" },
        { 16000.0, "7900.0 Hz, strength +7.80 dB, not notched: too close to the top of 16000 Hz audio (notches reach only 7200 Hz)\n" },
        { 44100.0, "7900.0 Hz, strength +7.80 dB, notch -8.00 dB\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto in = writeInput ("at-" + juce::String ((int) c.rate) + ".wav", 1, c.rate, 0.5);
        const auto r = runTool ({ in.getFullPathName(), path ("out.wav"), "--state-in", state.getFullPathName() }, false);
        ASSERT_EQ (r.exitCode, 0) << r.text;
        EXPECT_TRUE (r.text.contains (c.says)) << r.text;
        EXPECT_TRUE (r.text.contains ("3315.0 Hz, strength +6.50 dB, notch -8.00 dB\n")) << r.text;
    }
}

TEST_F (RenderTool, StateInGivesTheLearnedCorrectionFromTheFirstBlock)
{
    // A voice learned on the demo vocal, then a new file rendered with it.
    const auto state = dir.getChildFile ("demo.state");
    // With no input file named, the tool renders its own demo vocal, and --state-out saves the
    // voice learned from it.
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
        // The play head is declared before the processor and detached before the return, so the
        // processor never holds a pointer to one that is gone.
        orvane::test::TestPlayHead playHead;
        playHead.playing = true;
        auto p = orvane::test::makeProcessor (48000.0, 512, 1, 1);
        p->setPlayHead (&playHead);
        if (restored)
        {
            // The file is handed over as it is, which ties the --state-out format to what
            // setStateInformation accepts.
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
    // Only the first 512 samples count, about 10.7 ms at 48000 Hz. A correction that was learned
    // again from the input, or faded in later, would be missing here.
    for (int i = 0; i < 512; ++i)
    {
        fromRestored = std::max (fromRestored, std::abs (output.getSample (0, i) - learned.getSample (0, i)));
        fromUnlearned = std::max (fromUnlearned, std::abs (output.getSample (0, i) - unlearned.getSample (0, i)));
    }
    EXPECT_LE (fromRestored, 1.5f / 8388608.0f); // within one step of the 24-bit file
    // Shows that the restored voice really changes the first block. Without this, a state that did
    // nothing would pass the check above.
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
        // The header names 11 columns, so a row with a missing or an extra value fails here before
        // its time is read.
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        ASSERT_EQ (fields.size(), 11) << lines[i];
        // Starting from 0, this demands that even the first row has a time above zero, and that no
        // two rows share one.
        EXPECT_GT (fields[0].getDoubleValue(), previous);
        previous = fields[0].getDoubleValue();
    }
    // The last row must stand at the end of the audio, 44100 / 44100 = 1.0 s. The final block
    // holds only 100 frames; counting it as a full 1000 would give 45000 / 44100, about 1.02 s,
    // and fail.
    EXPECT_NEAR (previous, 1.0, 1.0e-4);
}

//==============================================================================
namespace
{
// A WAV file written byte by byte, so encodings JUCE does not write and damaged headers can be made.
juce::File writeRawWav (const juce::File& f, int formatTag, int bits, int channels, int rate,
                        const juce::MemoryBlock& data, std::uint32_t declaredDataBytes)
{
    juce::MemoryOutputStream s;
    s.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of the data
    // chunk's header, and the data. It uses the real data size, so only the data chunk's own size
    // can be false.
    s.writeInt ((int) (36 + data.getSize()));
    s.write ("WAVEfmt ", 8);
    s.writeInt (16);
    s.writeShort ((short) formatTag);
    s.writeShort ((short) channels);
    s.writeInt (rate);
    // Bytes per second, then bytes per frame: 384000 and 8 for a mono 64-bit file at 48000 Hz. For
    // the 4-bit ADPCM case the integer division makes the frame size 0.
    s.writeInt (rate * channels * bits / 8);
    s.writeShort ((short) (channels * bits / 8));
    s.writeShort ((short) bits);
    s.write ("data", 4);
    // Written as given, whatever the data really holds. This is how short.wav promises 5 s and
    // delivers half a second.
    s.writeInt ((int) declaredDataBytes);
    s.write (data.getData(), data.getSize());
    f.replaceWithData (s.getData(), s.getDataSize());
    return f;
}

// A 220 Hz tone of the given peak as 64-bit floats.
juce::MemoryBlock float64Tone (int frames, int rate, double peak)
{
    // Each frame takes 8 bytes, so 24000 frames give 192000, which is the 24000 * 8 that the
    // callers declare.
    juce::MemoryOutputStream s;
    for (int i = 0; i < frames; ++i)
        s.writeDouble (peak * std::sin (2.0 * M_PI * 220.0 * i / rate));
    return s.getMemoryBlock();
}

// Returns stdout and hands the exit code back through the reference, so a test can keep the
// summary and print it when the code is wrong. What the tool writes to stderr is not in the
// returned text.
juce::String runFor (const juce::StringArray& args, int& exitCode)
{
    const auto r = runTool (args, false);
    exitCode = r.exitCode;
    return r.text;
}
} // namespace

TEST_F (RenderTool, LearnFirstIsStateOutThenStateIn)
{
    // The demo vocal (long enough to learn from) as an input file.
    int code = 0;
    runFor ({ "--quiet", "--out", path ("demo-out.wav") }, code);
    ASSERT_EQ (code, 0);
    // The run without an input also leaves the demo vocal itself beside the output, as
    // orvane-demo.wav. The runs below need it there, since they take it as an ordinary input file.
    const auto take = path ("orvane-demo.wav"), state = path ("voice.state");

    // Pass one by hand: the render starts without a voice and saves what it learned by the end.
    // The next run starts from that state, and --learn-first has to do both steps in a single run.
    runFor ({ "--quiet", take, path ("plain.wav"), "--state-out", state }, code);
    ASSERT_EQ (code, 0);
    runFor ({ "--quiet", take, path ("restored.wav"), "--state-in", state }, code);
    ASSERT_EQ (code, 0);
    const auto summary = runFor ({ "--quiet", take, path ("first.wav"), "--learn-first" }, code);
    ASSERT_EQ (code, 0) << summary;

    juce::MemoryBlock restored, first, plain;
    dir.getChildFile ("restored.wav").loadFileAsData (restored);
    dir.getChildFile ("first.wav").loadFileAsData (first);
    dir.getChildFile ("plain.wav").loadFileAsData (plain);
    // The whole files are compared, header and samples, so the voice passed on inside one run must
    // equal the one that went through a state file.
    EXPECT_TRUE (restored == first);
    EXPECT_FALSE (plain == first); // a plain render starts uncorrected
    EXPECT_TRUE (summary.contains ("learned first: pass one played 55.0 s of orvane-demo.wav")) << summary;
}

TEST_F (RenderTool, BatchWritesEveryTakeTheSameWhateverRunsAtOnce)
{
    juce::StringArray takes;
    // Makes a mono take of 1 s, a stereo one of 2 s and a mono one of 3 s. The unequal lengths let
    // jobs running side by side finish at different times.
    for (int i = 0; i < 3; ++i)
        takes.add (writeInput ("take" + juce::String (i) + ".wav", 1 + i % 2, 44100.0, 1.0 + i).getFullPathName());
    ASSERT_TRUE (dir.getChildFile ("one").createDirectory());
    ASSERT_TRUE (dir.getChildFile ("three").createDirectory());

    juce::String summaries[2];
    // The same batch goes through one job and then through three, each into its own folder, so the
    // results can be compared file by file.
    for (const auto& [folder, jobs, index] : { std::tuple { "one", "1", 0 }, std::tuple { "three", "3", 1 } })
    {
        juce::StringArray args { "--quiet", "--learn-first", "--out-dir", path (folder), "--jobs", jobs };
        args.addArray (takes);
        int code = 0;
        summaries[index] = runFor (args, code);
        ASSERT_EQ (code, 0) << summaries[index];
    }
    for (int i = 0; i < 3; ++i)
    {
        const auto name = "take" + juce::String (i) + "-orvane.wav";
        juce::MemoryBlock a, b;
        ASSERT_TRUE (dir.getChildFile ("one").getChildFile (name).loadFileAsData (a)) << name;
        ASSERT_TRUE (dir.getChildFile ("three").getChildFile (name).loadFileAsData (b)) << name;
        EXPECT_TRUE (a == b) << name;
        // The first and the last place of a take's line must be the same, so no take is reported
        // twice when three jobs share the output.
        EXPECT_EQ (summaries[1].indexOf ("take" + juce::String (i) + ".wav -> "), summaries[1].lastIndexOf ("take" + juce::String (i) + ".wav -> "));
    }
    // The takes are listed in the order given on the command line, even though three jobs may
    // finish them in another.
    EXPECT_TRUE (summaries[1].contains ("of take0.wav, take1.wav, take2.wav")) << summaries[1];
}

TEST_F (RenderTool, OversAreClippedOnlyInIntegerFilesAndSaidSo)
{
    // A full-scale 64-bit float tone with +6 dB of output gain on top.
    const auto in = writeRawWav (dir.getChildFile ("hot.wav"), 3, 64, 1, 48000, float64Tone (48000, 48000, 1.0), 48000 * 8);
    for (const auto& [bits, clips] : { std::pair { 16, true }, std::pair { 24, true }, std::pair { 32, false } })
    {
        const auto out = dir.getChildFile ("hot-" + juce::String (bits) + ".wav");
        int code = 0;
        const auto summary = runFor ({ "--quiet", "--output", "6", "--bits", juce::String (bits), in.getFullPathName(), out.getFullPathName() }, code);
        ASSERT_EQ (code, 0) << summary;
        // 6 dB is a factor of about 2, so the full-scale tone peaks near 2.0. The peak is reported
        // with a plus sign in all three formats, clipped or not.
        EXPECT_TRUE (summary.contains ("output peak +")) << summary;
        // Comparing with clips checks both directions: the 16-bit and 24-bit runs must report the
        // clipping, and the 32-bit run must not mention it.
        EXPECT_EQ (summary.contains ("samples went over full scale and were clipped"), clips) << summary;
        EXPECT_EQ (summary.contains ("use --bits 32 to keep them, or --output "), clips) << summary;

        const auto reader = open (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, (unsigned int) bits);
        EXPECT_EQ (reader->usesFloatingPointData, bits == 32);
        juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, false);
        // An integer file cannot hold more than 1.0, while the float file keeps the peak near 2.0.
        // The limit of 1.5 lies between the two.
        EXPECT_EQ (b.getMagnitude (0, 0, b.getNumSamples()) > 1.5f, ! clips);
    }

    // Dither comes from a fixed seed: the same 16-bit file twice.
    int code = 0;
    // Repeats the 16-bit run under another file name. The bytes can match hot-16.wav only if the
    // dither noise is the same in both runs.
    runFor ({ "--quiet", "--output", "6", "--bits", "16", in.getFullPathName(), path ("again.wav") }, code);
    juce::MemoryBlock a, b;
    dir.getChildFile ("hot-16.wav").loadFileAsData (a);
    dir.getChildFile ("again.wav").loadFileAsData (b);
    EXPECT_TRUE (a == b);
}

TEST_F (RenderTool, SummaryClaimsOnlyWhatWasLearned)
{
    // Silence teaches nothing; a steady sung tone with no breaths closes the ring search unjudged.
    const int rate = 48000;
    juce::AudioBuffer<float> silence (1, 3 * rate), steady (1, 34 * rate);
    silence.clear();
    for (int i = 0; i < steady.getNumSamples(); ++i)
    {
        double x = 0.0;
        // Adds the harmonics of 196 Hz below 8000 Hz, 40 of them up to 7840 Hz, each at 1/h of the
        // first. This is a band-limited sawtooth whose sum stays under 1.86, so the factor 0.2
        // below keeps the peak under 0.38.
        for (int h = 1; h * 196.0 < 8000.0; ++h)
            x += std::sin (2.0 * M_PI * 196.0 * h * i / rate) / h;
        steady.setSample (0, i, (float) (0.2 * x));
    }
    juce::WavAudioFormat wav;
    // The pairs hold pointers, so the buffers are not copied; the longer one is 34 s of floats.
    for (const auto& [name, buffer] : { std::pair { "silence.wav", &silence }, std::pair { "steady.wav", &steady } })
    {
        // The writer is destroyed at the end of each pass, which completes the file's header
        // before the tool reads it.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (dir.getChildFile (name).createOutputStream().release(), rate, 1, 24, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (*buffer, 0, buffer->getNumSamples());
    }

    int code = 0;
    const auto quiet = runFor ({ "--quiet", path ("silence.wav") }, code);
    ASSERT_EQ (code, 0) << quiet;
    EXPECT_TRUE (quiet.contains ("nothing learned")) << quiet;
    // With nothing learned, the tone and correction tables must be left out altogether, not
    // printed with zeros.
    EXPECT_FALSE (quiet.contains ("tone (dB)")) << quiet;
    EXPECT_FALSE (quiet.contains ("correction (dB)")) << quiet;
    EXPECT_TRUE (quiet.contains ("loudness    input silent, output silent")) << quiet;

    const auto sung = runFor ({ "--quiet", path ("steady.wav") }, code);
    ASSERT_EQ (code, 0) << sung;
    EXPECT_TRUE (sung.contains ("learning    finished at ")) << sung;
    // Learning and the ring search are reported apart: the tone was learned and its tables are
    // printed, but the search closed with too little to judge by, so the summary must say so
    // instead of claiming there are no rings.
    EXPECT_TRUE (sung.contains ("rings       could not be judged: only ")) << sung;
    EXPECT_TRUE (sung.contains ("of the 31 unpitched frames")) << sung;
    EXPECT_TRUE (sung.contains ("search closed at ")) << sung;
    EXPECT_TRUE (sung.contains ("difference: learned minus reference")) << sung;
    EXPECT_TRUE (sung.contains ("low shelf") && sung.contains ("high shelf")) << sung;
}

TEST_F (RenderTool, ReadsOrNamesEveryWavEncoding)
{
    // The bytes swing by up to 40 around 0x80, from 0x58 to 0xA8. They are used directly as mu-law
    // and A-law codes, so the decoded wave is no true sine, but it is far from silence, which is
    // all the level check needs.
    juce::MemoryBlock law (48000, true);
    for (size_t i = 0; i < law.getSize(); ++i)
        law[i] = (char) (0x80 + (int) (40.0 * std::sin (2.0 * M_PI * 220.0 * (double) i / 48000.0)));

    struct Case
    {
        const char* name;
        int tag, bits;
        juce::MemoryBlock data;
        std::uint32_t declared;
        const char* says; // in the summary, or in the error when empty output is expected
        bool renders;
        double seconds;
    };
    // The short.wav row holds 24000 frames, or 0.5 s, but declares 5 * 48000 * 8 bytes, or 5 s.
    // Its output must have the length of the real data. The ADPCM row is the one that must be
    // refused, with the file's name in the message.
    const Case cases[] = {
        { "float64.wav", 3, 64, float64Tone (24000, 48000, 0.5), 24000 * 8, "64-bit float", true, 0.5 },
        { "mulaw.wav", 7, 8, law, 48000, "mu-law", true, 1.0 },
        { "alaw.wav", 6, 8, law, 48000, "A-law", true, 1.0 },
        { "adpcm.wav", 2, 4, law, 48000, "adpcm.wav': ", false, 0.0 },
        { "short.wav", 3, 64, float64Tone (24000, 48000, 0.5), 5 * 48000 * 8, "holds 0.5 s of audio though its header promises 5.0 s", true, 0.5 },
    };
    for (const auto& c : cases)
    {
        const auto in = writeRawWav (dir.getChildFile (c.name), c.tag, c.bits, 1, 48000, c.data, c.declared);
        const auto out = dir.getChildFile (juce::String ("out-") + c.name);
        // Asks for stderr when the row must be refused and for stdout when it must render, so says
        // is looked up in the stream where that text belongs.
        const auto r = runTool ({ "--quiet", in.getFullPathName(), out.getFullPathName() }, ! c.renders);
        EXPECT_EQ (r.exitCode == 0, c.renders) << c.name << ": " << r.text;
        EXPECT_TRUE (r.text.contains (c.says)) << c.name << ": " << r.text;
        if (c.renders)
        {
            const auto reader = open (out);
            ASSERT_NE (reader, nullptr) << c.name;
            EXPECT_EQ (reader->lengthInSamples, (juce::int64) (c.seconds * 48000.0)) << c.name;
            juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
            reader->read (&b, 0, b.getNumSamples(), 0, true, false);
            EXPECT_GT (b.getRMSLevel (0, 0, b.getNumSamples()), 0.01f) << c.name; // decoded, not silence
        }
        else
            EXPECT_FALSE (out.exists()) << c.name;
    }

    const auto help = runTool ({ "--help" }, false).text;
    EXPECT_TRUE (help.contains ("FLAC")) << help;
    EXPECT_TRUE (help.contains ("Ogg")) << help;
}

TEST_F (RenderTool, AStopKeepsFinishedFilesLeavesNothingElseAndARerunFinishesTheSame)
{
    // Two short takes, then a long one in tiny blocks, so the signal lands while the last renders.
    const auto a = writeInput ("a.wav", 1, 48000.0, 0.5), b = writeInput ("b.wav", 1, 48000.0, 0.5);
    const auto c = writeInput ("c.wav", 2, 48000.0, 40.0);
    const auto out = dir.getChildFile ("out"), whole = dir.getChildFile ("whole");
    const std::vector<std::string> inputs { a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), c.getFullPathName().toStdString() };
    auto call = [&] (const juce::File& folder, bool skip)
    {
        // One job takes the inputs in order, so b-orvane.wav appearing means that a and b are done
        // and c comes next. Blocks of 16 samples cut the 40 s of c into 120000 steps, which makes
        // that render long enough to be caught.
        std::vector<std::string> args { "--quiet", "--jobs", "1", "--block", "16", "--out-dir", folder.getFullPathName().toStdString() };
        if (skip)
            args.push_back ("--skip-existing");
        args.insert (args.end(), inputs.begin(), inputs.end());
        return orvane::test::RenderCall (args);
    };
    // An uninterrupted run with the same options is the reference for the byte comparison at the
    // end.
    ASSERT_EQ (orvane::test::runRender (call (whole, false)).exitCode, 0);

    // Counts dot files, also in subfolders; this is the form in which a leftover temporary would
    // show.
    const auto hidden = [] (const juce::File& f) { return f.findChildFiles (juce::File::findFiles, true, ".*", juce::File::FollowSymlinks::no).size(); };
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        // Clears the folder at the start of a pass and not at its end, so the last pass leaves a
        // and b finished for the --skip-existing run below.
        out.deleteRecursively();
        const auto started = call (out, false);
        const int pid = orvane::test::startRender (started);
        // Looks every 5 ms, for up to 20 s, for the second output. If it never comes, the loop
        // ends anyway and the checks below report it.
        for (int waited = 0; waited < 20000 && ! out.getChildFile ("b-orvane.wav").existsAsFile(); waited += 5)
            juce::Thread::sleep (5);
        // Gives the renderer time to get under way with c before the signal is sent.
        juce::Thread::sleep (100);
        ::kill (pid, signal);
        // Takes the same call that started the process. It collects the output and the way the
        // process ended, so each started process is finished before the next pass.
        const auto r = orvane::test::finishRender (pid, started);
        EXPECT_EQ (r.signal, 0) << "killed by the signal instead of stopping";
        // Exit code 3 tells a stopped run from one that failed, which the other tests see as 1.
        EXPECT_EQ (r.exitCode, 3) << r.err;
        EXPECT_NE (r.err.find ("2 finished files were kept"), std::string::npos) << r.err;
        EXPECT_TRUE (out.getChildFile ("a-orvane.wav").existsAsFile());
        EXPECT_FALSE (out.getChildFile ("c-orvane.wav").exists());
        EXPECT_EQ (hidden (out) + hidden (dir), 0) << "a temporary was left";
    }

    // Run again with --skip-existing: the finished files are left, the rest is rendered, and every file
    // is the same bytes as one uninterrupted run.
    const auto r = orvane::test::runRender (call (out, true));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Exactly the two finished files are skipped, so c was rendered again from its start and not
    // taken for done.
    EXPECT_NE (r.out.find ("2 skipped"), std::string::npos) << r.out;
    for (const auto* name : { "a-orvane.wav", "b-orvane.wav", "c-orvane.wav" })
    {
        juce::MemoryBlock x, y;
        ASSERT_TRUE (out.getChildFile (name).loadFileAsData (x)) << name;
        ASSERT_TRUE (whole.getChildFile (name).loadFileAsData (y)) << name;
        EXPECT_TRUE (x == y) << name;
    }
}

TEST_F (RenderTool, ReportIsAPictureOfTheRender)
{
    const auto in = writeInput ("in.wav", 1, 48000.0, 2.0);
    int code = 0;
    const auto summary = runFor ({ "--quiet", in.getFullPathName(), "--report", path ("report.png") }, code);
    ASSERT_EQ (code, 0) << summary;
    // Decoding the file proves that it is a real image; its size must then be exactly 1280 by 900.
    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("report.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1280);
    EXPECT_EQ (image.getHeight(), 900);
    EXPECT_TRUE (summary.contains ("report      " + path ("report.png"))) << summary;
}

//==============================================================================
namespace
{
/** The renderer run with its time, its peak memory and what it printed, stopped if it runs past `limit`. */
struct Measured
{
    int exitCode = -1;
    double seconds = 0.0;
    long peakKiB = 0;
    juce::String out, err;
};

// Keeps both streams along with time and memory. The limit, 20 s unless given, turns a renderer
// that hangs into a failed check instead of a test that never ends.
Measured runMeasured (const juce::StringArray& args, double limit = 20.0)
{
    orvane::test::RenderCall call { words (args) };
    call.limitSeconds = limit;
    const auto run = orvane::test::runRender (call);
    return { run.exitCode, run.seconds, run.peakKiB, ferrow::fromOutside (run.out), ferrow::fromOutside (run.err) };
}

// writeInt stores the low byte first, and the cast keeps all 32 bits, so sizes above the int range
// such as 0xfffffff0 reach the file unchanged.
void put32le (juce::MemoryOutputStream& s, std::uint32_t v) { s.writeInt ((int) v); }

// A WAV file laid out chunk by chunk; each chunk is its id, its declared size and the bytes it really holds.
struct Chunk
{
    // Must have four characters, counting spaces, as in "cue "; wavOf copies 4 bytes without
    // checking the length.
    const char* id;
    // Goes into the file as it stands, even when it differs from the size of bytes. The damaged
    // cases are made this way.
    std::uint32_t declared;
    juce::MemoryBlock bytes;
};

// Lays out the 16 bytes of a plain fmt chunk. blockAlign is passed in and not worked out from
// channels and bits, so a test can make the fields contradict each other.
juce::MemoryBlock fmtBody (int tag, int channels, int bits, int blockAlign, int rate = 48000)
{
    juce::MemoryOutputStream s;
    s.writeShort ((short) tag);
    s.writeShort ((short) channels);
    s.writeInt (rate);
    s.writeInt ((int) ((std::uint32_t) rate * (std::uint32_t) blockAlign)); // a 32-bit field: huge headers wrap, as on disk
    s.writeShort ((short) blockAlign);
    s.writeShort ((short) bits);
    return s.getMemoryBlock();
}

// The defaults describe sound 16-bit mono PCM with a true chunk size. The mulaw and alaw cases
// pass a frame size of 3 where one 8-bit channel needs 1, and must still render.
Chunk fmtChunk (int tag = 1, int channels = 1, int bits = 16, int blockAlign = 2)
{
    auto b = fmtBody (tag, channels, bits, blockAlign);
    return { "fmt ", (std::uint32_t) b.getSize(), b };
}

juce::MemoryBlock wavOf (const std::vector<Chunk>& chunks)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        body.write (c.id, 4);
        put32le (body, c.declared);
        body.write (c.bytes.getData(), c.bytes.getSize());
        // RIFF chunks start at even offsets, so an odd one gets a padding byte. A chunk with a
        // false size gets none: its bytes simply end, as in a file that was cut off.
        if (c.declared == c.bytes.getSize() && (c.bytes.getSize() & 1) != 0)
            body.writeByte (0);
    }
    juce::MemoryOutputStream s;
    s.write ("RIFF", 4);
    // The outer size is the true one, so a false length can only come from a chunk's own header.
    put32le (s, (std::uint32_t) body.getDataSize());
    s << body.getMemoryBlock();
    return s.getMemoryBlock();
}

// One second of a 220 Hz tone at 48 kHz: 16-bit, 32-bit float, or 8-bit G.711 bytes around silence.
juce::MemoryBlock toneBytes (int kind)
{
    // One second takes 96000 bytes for kind 16, 192000 for kind 32 and 48000 for any other kind;
    // the data chunks in the cases declare these sizes.
    juce::MemoryOutputStream s;
    for (int i = 0; i < 48000; ++i)
    {
        const double x = std::sin (2.0 * M_PI * 220.0 * i / 48000.0);
        if (kind == 16)
            s.writeShort ((short) (9000.0 * x));
        else if (kind == 32)
            s.writeFloat ((float) (0.3 * x));
        else
            s.writeByte ((char) (0x80 + (int) (40.0 * x)));
    }
    return s.getMemoryBlock();
}

juce::MemoryBlock aiffPromising (std::uint32_t frames)
{
    juce::MemoryOutputStream ssnd;
    // The samples of an SSND chunk come after two 32-bit fields, the offset and the block size,
    // which are both 0 here.
    ssnd.writeIntBigEndian (0);
    ssnd.writeIntBigEndian (0);
    for (int i = 0; i < 48000; ++i)
        ssnd.writeShortBigEndian ((short) (9000.0 * std::sin (2.0 * M_PI * 220.0 * i / 48000.0)));
    const std::uint8_t rate48k[10] { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 48000 as an 80-bit float

    juce::MemoryOutputStream body;
    body.write ("AIFFCOMM", 8);
    // The COMM body is 18 bytes: 2 for the channels, 4 for the frames, 2 for the bits and 10 for
    // the rate.
    body.writeIntBigEndian (18);
    body.writeShortBigEndian (1);
    // Only this count can be false; the SSND size below is the real one. 0x7fffffff frames at
    // 48000 Hz make the 44739.2 s that the test expects to be named.
    body.writeIntBigEndian ((int) frames);
    body.writeShortBigEndian (16);
    body.write (rate48k, 10);
    body.write ("SSND", 4);
    body.writeIntBigEndian ((int) ssnd.getDataSize());
    body << ssnd.getMemoryBlock();

    juce::MemoryOutputStream s;
    s.write ("FORM", 4);
    s.writeIntBigEndian ((int) body.getDataSize());
    s << body.getMemoryBlock();
    return s.getMemoryBlock();
}

/** One second of FLAC whose stream header says it holds 2^36 - 1 samples, the largest count it can give. */
juce::MemoryBlock flacPromisingForever()
{
    juce::MemoryBlock bytes;
    {
        // The inner scope destroys the writer, and with it the stream it owns, so the whole file
        // is in bytes before the header is patched.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> w (flac.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 1, 16, {}, 0));
        if (w == nullptr)
            return {};
        juce::AudioBuffer<float> b (1, 48000);
        for (int i = 0; i < 48000; ++i)
            b.setSample (0, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / 48000.0f));
        w->writeFromAudioSampleBuffer (b, 0, 48000);
    }
    // The STREAMINFO block comes first; its total-samples field is the low 36 bits of bytes 18..25.
    if (bytes.getSize() < 26 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return {};
    auto* p = static_cast<std::uint8_t*> (bytes.getData());
    // The 36-bit count is the low half of byte 21 and all of bytes 22 to 25. The OR leaves the
    // high half of byte 21 alone, as it belongs to the sample format. All ones make 68719476735
    // samples, which at 48000 Hz is the 1431655.8 s in the expected message.
    p[21] |= 0x0f;
    for (int i = 22; i < 26; ++i)
        p[i] = 0xff;
    return bytes;
}
} // namespace

TEST_F (RenderTool, DamagedAudioIsReadAsFarAsItGoesOrRefusedWithItsReason)
{
    const auto pcm = toneBytes (16), floats = toneBytes (32), law = toneBytes (8);
    const juce::MemoryBlock none;
    auto shortList = [] { return Chunk { "LIST", 8, juce::MemoryBlock ("adtl", 4) }; }; // a copy cut off in its last chunk
    // Declares nearly 2 GiB and holds 64 bytes. A reader that filled a buffer of the declared size
    // would go past the memory limit checked below.
    auto hugeChunk = [] (const char* id) { return Chunk { id, 0x7ffffff0u, juce::MemoryBlock (64, true) }; };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        double seconds; // rendered; 0: refused
        const char* says;
    };
    // The rows with 1.0 s have a whole second of samples that can be found in spite of the damage,
    // and must render all of it. The rows with 0 must be refused. In list-pcm.wav the damage comes
    // after the audio; in cue.wav the false size stands before it.
    const Case cases[] = {
        { "list-pcm.wav", wavOf ({ fmtChunk(), { "data", 96000, pcm }, shortList() }), 1.0, "16-bit PCM" },
        { "list-float.wav", wavOf ({ fmtChunk (3, 1, 32, 4), { "data", 192000, floats }, shortList() }), 1.0, "32-bit float" },
        { "cue.wav", wavOf ({ fmtChunk(), hugeChunk ("cue "), { "data", 96000, pcm } }), 0.0, "" },
        { "smpl.wav", wavOf ({ fmtChunk(), hugeChunk ("smpl"), { "data", 96000, pcm } }), 0.0, "" },
        { "bext.wav", wavOf ({ fmtChunk(), hugeChunk ("bext"), { "data", 96000, pcm } }), 0.0, "" },
        { "junk.wav", wavOf ({ fmtChunk(), { "junk", 0, none }, { "data", 96000, pcm } }), 1.0, "16-bit PCM" },
        { "fmt-after.wav", wavOf ({ { "data", 96000, pcm }, fmtChunk() }), 0.0, "" },
        { "no-data.wav", wavOf ({ fmtChunk() }), 0.0, "" },
        { "empty-data.wav", wavOf ({ fmtChunk(), { "data", 0, none } }), 0.0, "it holds no audio" },
        { "fmt-huge.wav", wavOf ({ { "fmt ", 0xfffffff0u, fmtBody (1, 1, 16, 2) }, { "data", 96000, pcm } }), 0.0, "" },
        { "mulaw.wav", wavOf ({ fmtChunk (7, 1, 8, 3), { "data", 48000, law } }), 1.0, "mu-law" },
        { "alaw.wav", wavOf ({ fmtChunk (6, 1, 8, 3), { "data", 48000, law } }), 1.0, "A-law" },
        { "channels.wav", wavOf ({ fmtChunk (1, 65535, 16, 0xfffe), { "data", 96000, pcm } }), 0.0, "" },
        { "frames.aiff", aiffPromising (0x7fffffffu), 1.0, "holds 1.0 s of audio though its header promises 44739.2 s" },
        { "forever.flac", flacPromisingForever(), 1.0, "holds 1.0 s of audio though its header promises 1431655.8 s" },
    };

#if defined(__SANITIZE_THREAD__)
    const long peakBoundKiB = 1000 * 1024; // the thread sanitizer's own memory is some 720 MB before a byte is read
#else
    // 300 MiB in KiB, well below the nearly 2 GiB that the oversized chunks declare.
    const long peakBoundKiB = 300 * 1024;
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // flacPromisingForever returns an empty block when it cannot build its file; this stops
        // the test there instead of running the tool on nothing.
        ASSERT_GT (c.bytes.getSize(), 0u);
        const auto in = dir.getChildFile (c.name), out = dir.getChildFile (juce::String (c.name) + "-out.wav");
        ASSERT_TRUE (in.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const auto m = runMeasured ({ "--quiet", in.getFullPathName(), out.getFullPathName() });
        EXPECT_LT (m.seconds, 10.0);
        EXPECT_LT (m.peakKiB, peakBoundKiB);
        if (c.seconds > 0.0)
        {
            EXPECT_EQ (m.exitCode, 0) << m.err;
            // Looks in both streams, because a row may expect either the format named in the
            // summary or a remark on the missing audio.
            EXPECT_TRUE ((m.out + m.err).contains (c.says)) << m.out << m.err;
            const auto reader = open (out);
            if (reader == nullptr)
            {
                // Records the failure and goes on, so one missing output does not keep the
                // remaining rows from being tested.
                ADD_FAILURE() << "no output";
                continue;
            }
            EXPECT_EQ (reader->lengthInSamples, (juce::int64) (c.seconds * 48000.0));
            juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
            reader->read (&b, 0, b.getNumSamples(), 0, true, false);
            EXPECT_GT (b.getRMSLevel (0, 0, b.getNumSamples()), 0.01f); // decoded, not silence
        }
        else
        {
            EXPECT_EQ (m.exitCode, 1) << m.out;
            // A refusal is one line that starts with the path of the input in quotes, followed by
            // the reason.
            const auto lines = juce::StringArray::fromLines (m.err.trimEnd());
            EXPECT_EQ (lines.size(), 1) << m.err;
            EXPECT_TRUE (m.err.startsWith ("orvane-render: cannot read " + in.getFullPathName().quoted ('\'') + ": ")) << m.err;
            EXPECT_TRUE (m.err.contains (c.says)) << m.err;
            EXPECT_FALSE (m.err.contains ("-1")) << m.err;
            EXPECT_FALSE (out.exists());
        }
    }

    // Something that is not a regular file is refused before it is opened: a FIFO would block forever.
    const auto fifo = dir.getChildFile ("fifo.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    // If the tool did open the FIFO it would wait for a writer that never comes; the limit of 10 s
    // ends the run and the checks below fail.
    const auto m = runMeasured ({ "--quiet", fifo.getFullPathName(), path ("fifo-out.wav") }, 10.0);
    EXPECT_EQ (m.exitCode, 1) << m.err;
    EXPECT_TRUE (m.err.contains ("not a regular file")) << m.err;
}

TEST_F (RenderTool, AnOutputThatLandsOnAnInputOrAnotherOutputIsRefusedBeforeAnythingStarts)
{
    ASSERT_TRUE (dir.getChildFile ("real").createDirectory());
    const auto in = writeInput ("real/in.wav", 1, 44100.0, 0.5);
    writeInput ("a.wav", 1, 44100.0, 0.5);
    writeInput ("a-orvane.wav", 1, 44100.0, 0.5);
    // Called on the target: this creates lnk as a link to real, so lnk/in.wav and real/in.wav are
    // one file under two paths.
    ASSERT_TRUE (dir.getChildFile ("real").createSymbolicLink (dir.getChildFile ("lnk"), true));
    // A hard link is a second name for the same file. Resolving links in the path does not reveal
    // it; only the identity of the file does.
    ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
    const auto state = dir.getChildFile ("s.state");
    // The content is no valid state on purpose. The snapshot row expects the clash of paths to be
    // named, so that check has to come before the state is judged.
    ASSERT_TRUE (state.replaceWithText ("not a state"));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* says;
    };
    const auto input = in.getFullPathName();
    // The first six rows put an output on something the same run reads. In the batch row the clash
    // is indirect: a.wav would be written as a-orvane.wav, which is the second input. The last two
    // rows set outputs against each other, with no input involved.
    const Case cases[] = {
        { "output through a linked folder", { input, path ("lnk/in.wav") }, "the output" },
        { "output on a hard link", { input, path ("hard.wav") }, "the output" },
        { "trace on the input", { input, path ("o.wav"), "--trace", input }, "the trace" },
        { "state on the input", { input, path ("o.wav"), "--state-out", path ("lnk/in.wav") }, "the state file of --state-out" },
        { "report on the input", { input, path ("o.wav"), "--report", input }, "the report" },
        { "snapshot on the state read", { input, path ("o.wav"), "--state-in", state.getFullPathName(), "--snapshot", state.getFullPathName() }, "the snapshot" },
        { "an output named as another input", { "--out-dir", dir.getFullPathName(), path ("a.wav"), path ("a-orvane.wav") }, "would overwrite the input" },
        { "two side outputs on one file", { input, path ("o.wav"), "--trace", path ("side"), "--report", path ("side") }, "would both be written to" },
        { "an output and a side output", { input, path ("o.wav"), "--report", path ("real/../o.wav") }, "would both be written to" },
    };

    juce::MemoryBlock original;
    ASSERT_TRUE (in.loadFileAsData (original));
    // Counts the files in subfolders as well, so something left in real is noticed too.
    const auto everything = [&] { return dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(); };
    const auto before = everything();
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args, true);
        EXPECT_EQ (r.exitCode, 1) << c.what << ": " << r.text;
        EXPECT_EQ (juce::StringArray::fromLines (r.text.trimEnd()).size(), 1) << c.what << ": " << r.text;
        EXPECT_TRUE (r.text.contains (c.says)) << c.what << ": " << r.text;
        juce::MemoryBlock now;
        ASSERT_TRUE (in.loadFileAsData (now));
        // Reads the input again after each refusal, since an output opened too early could have
        // emptied it even though the exit code is right.
        EXPECT_TRUE (now == original) << c.what;
        EXPECT_EQ (everything(), before) << c.what << " left a file behind";
    }

    // An output that is no input is replaced, and the summary says so.
    const auto out = dir.getChildFile ("o.wav");
    ASSERT_TRUE (out.replaceWithText ("an older render"));
    const auto r = runTool ({ "--quiet", input, out.getFullPathName() }, false);
    ASSERT_EQ (r.exitCode, 0) << r.text;
    EXPECT_TRUE (r.text.contains ("replaced    " + out.getFullPathName())) << r.text;
    // The old file was plain text, so a reader that opens proves the render has taken its place.
    EXPECT_NE (open (out), nullptr);
}

TEST_F (RenderTool, AWriteThatFailsGivesTheSystemsReasonAndLeavesNothing)
{
    // Five seconds of 24-bit stereo at 48000 Hz come to 1440000 bytes, far over the 65536 allowed
    // below. The input is written before the limit is set, as it would not fit either.
    const auto in = writeInput ("in.wav", 2, 48000.0, 5.0);

    // A file size limit stands in for a full disk: the write fails part way with the system's reason.
    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Lowers only the soft limit. A process may raise that again up to the hard limit, but getting
    // back a lowered hard limit takes privileges.
    small.rlim_cur = 64 * 1024;
    // The child inherits the limit, but it holds for this process as well, so it is lifted
    // straight after the run and before any check.
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto m = runMeasured ({ "--quiet", in.getFullPathName(), path ("out.wav") });
    setrlimit (RLIMIT_FSIZE, &old);

    // Going over the limit also raises SIGXFSZ, which ends a process by default. Exit code 1 with
    // the EFBIG text therefore shows that the renderer lived to report the failed write.
    EXPECT_EQ (m.exitCode, 1) << m.err;
    EXPECT_TRUE (m.err.contains ("cannot write " + path ("out.wav").quoted ('\'') + ": " + juce::String (std::strerror (EFBIG)))) << m.err;
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 1) << "only the input";

    // A folder the user cannot write to (root writes anywhere, so only for other users).
    if (geteuid() != 0)
    {
        const auto locked = dir.getChildFile ("locked");
        ASSERT_TRUE (locked.createDirectory());
        ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);
        const auto r = runTool ({ "--quiet", in.getFullPathName(), locked.getChildFile ("out.wav").getFullPathName() }, true);
        // Makes the folder writable again before the checks, so TearDown can clear whatever is in
        // it.
        chmod (locked.getFullPathName().toRawUTF8(), 0755);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.text.contains (juce::String (std::strerror (EACCES)))) << r.text;
    }
}

TEST_F (RenderTool, VersionIsOneLineAndHelpNamesEveryOption)
{
    // The whole output is compared, so one extra line or a missing newline fails.
    EXPECT_EQ (runTool ({ "--version" }, false).text, "orvane-render " ORVANE_VERSION_STRING "\n");

    const auto help = runTool ({ "--help" }, false).text;
    // These are plain substring checks. The short option is listed as "-o," because "-o" alone
    // would also be found inside "--out" and "--output".
    for (const auto* option : { "--clarity", "--mud", "--resonance", "--air", "--output", "--learn-first", "--bits", "--out-dir", "--jobs",
                                "--bypass", "--block", "--state-in", "--state-out", "--report", "--trace", "--snapshot", "--out", "-o,",
                                "--demo-clean", "--quiet", "--help", "--version", "--format", "--recursive", "--from", "--from0",
                                "--shard", "--skip-existing", "--keep-going", "--json", "--state-in-optional" })
        EXPECT_TRUE (help.contains (option)) << option;
    for (const auto* format : { "WAV", "W64", "RF64", "AIFF", "CAF", "FLAC", "Ogg", "MP3" })
        EXPECT_TRUE (help.contains (format)) << format;
}
