// The window's listening aids at the block entry: Compare plays the input at the output's loudness,
// Delta plays what Orvane changes; both fade in and out, yield to the host's bypass, and leave no trace
// in a saved state.

#include "common/ProcessorHarness.h"
#include "common/Signals.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>

using namespace orvane::test;
using Listening = OrvaneProcessor::Listening;

namespace
{
const juce::AudioBuffer<float>& demo()
{
    static const auto vocal = orvane::demo::makeDemoVocal (48000.0);
    return vocal;
}

/** The demo's voice as a saved state, learned once. */
const juce::MemoryBlock& learnedState()
{
    static const auto state = []
    {
        auto learner = makeProcessor (48000.0, 512, 1, 1);
        runThrough (*learner, demo(), 512);
        return saveState (*learner);
    }();
    return state;
}

juce::AudioBuffer<float> part (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds, int channels)
{
    const int from = (int) (fromSeconds * 48000.0), n = (int) ((toSeconds - fromSeconds) * 48000.0);
    juce::AudioBuffer<float> out (channels, n);
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, b, std::min (c, b.getNumChannels() - 1), from, n);
    return out;
}

/** Integrated loudness (BS.1770, gated) by libebur128, of [from, to) seconds of a buffer. */
double loudness (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds)
{
    const int channels = b.getNumChannels();
    auto* state = ebur128_init ((unsigned int) channels, 48000, EBUR128_MODE_I);
    const int from = (int) (fromSeconds * 48000.0), to = (int) (toSeconds * 48000.0);
    std::vector<float> frames ((size_t) ((to - from) * channels));
    for (int i = from; i < to; ++i)
        for (int c = 0; c < channels; ++c)
            frames[(size_t) ((i - from) * channels + c)] = b.getSample (c, i);
    ebur128_add_frames_float (state, frames.data(), (size_t) (to - from));
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

/** A processor with the demo's learned voice and the output control at outputDb. */
std::unique_ptr<OrvaneProcessor> learnedProcessor (int inputs, int outputs, float outputDb, int blockSize = 512)
{
    auto p = makeProcessor (48000.0, blockSize, inputs, outputs, false);
    p->setStateInformation (learnedState().getData(), (int) learnedState().getSize());
    setParameter (*p, "output", outputDb);
    p->prepareToPlay (48000.0, blockSize);
    return p;
}

/** Runs the processor over [from, to) of `in` in place of a host, as blocks of blockSize. */
void run (OrvaneProcessor& p, juce::AudioBuffer<float>& io, int from, int to, int blockSize, bool bypassed = false)
{
    juce::MidiBuffer midi;
    for (int start = from; start < to; start += blockSize)
    {
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), start, std::min (blockSize, to - start));
        bypassed ? p.processBlockBypassed (block, midi) : p.processBlock (block, midi);
    }
}
} // namespace

TEST (Listening, CompareMatchesTheOutputsLoudness)
{
    // The learned correction with the output control: the processed voice is louder or quieter than
    // the input by several dB. Compare is pressed after 8 s of listening; from then on the host hears
    // the input, which must be as loud as the output it replaces.
    const struct
    {
        const char* name;
        float outputDb;
        int inputs, outputs;
    } cases[] { { "output -6 dB", -6.0f, 2, 2 }, { "output +5 dB, mono into stereo", 5.0f, 1, 2 },
                { "the correction alone", 0.0f, 1, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto comparing = learnedProcessor (c.inputs, c.outputs, c.outputDb);
        auto normal = learnedProcessor (c.inputs, c.outputs, c.outputDb);
        comparing->windowOpened();

        const auto input = part (demo(), 5.0, 27.0, c.outputs);
        auto heard = input, processed = input;
        const int press = 8 * 48000;
        run (*comparing, heard, 0, press, 512);
        run (*normal, processed, 0, input.getNumSamples(), 512);

        EXPECT_TRUE (comparing->getPublished().compareMeasured);
        comparing->setListening (Listening::compare);
        run (*comparing, heard, press, input.getNumSamples(), 512);
        EXPECT_EQ (comparing->getListening(), Listening::compare);

        const double outputLufs = loudness (processed, 8.5, 22.0), inputLufs = loudness (input, 8.5, 22.0);
        EXPECT_GT (std::abs (outputLufs - inputLufs), c.outputDb == 0.0f ? 0.4 : 3.0); // processing changed the loudness
        EXPECT_NEAR (loudness (heard, 8.5, 22.0), outputLufs, 0.5);

        // The window is told the gain it applies, and it stays put while compare is heard.
        const float shown = comparing->getPublished().compareDb;
        EXPECT_NEAR (shown, outputLufs - inputLufs, 0.5);
        EXPECT_FLOAT_EQ (heard.getSample (0, input.getNumSamples() - 1),
                         input.getSample (0, input.getNumSamples() - 1) * std::pow (10.0f, shown / 20.0f));
    }
}

TEST (Listening, NoWindowNoMeasurementAndCompareAtUnity)
{
    // The meters run only while a window is open; a compare asked for without one (or before anything
    // was measured) plays the input as it is, and says it was not measured.
    auto p = learnedProcessor (2, 2, -6.0f);
    auto io = part (demo(), 5.0, 10.0, 2);
    const auto input = io;
    run (*p, io, 0, 4 * 48000, 512);
    EXPECT_FALSE (p->getPublished().compareMeasured);

    p->setListening (Listening::compare);
    run (*p, io, 4 * 48000, io.getNumSamples(), 512);
    EXPECT_FALSE (p->getPublished().compareMeasured);
    EXPECT_EQ (p->getPublished().compareDb, 0.0f);
    for (int i = io.getNumSamples() - 100; i < io.getNumSamples(); ++i)
        ASSERT_EQ (io.getSample (1, i), input.getSample (1, i));
}

TEST (Listening, InputPlusDeltaIsTheOutput)
{
    // Through learning, the ring search and every stage: the delta added to the input gives the normal
    // output to float precision, from the first sample (set before preparing, as an offline render does).
    const struct
    {
        int inputs, outputs, blockSize;
    } layouts[] { { 2, 2, 512 }, { 1, 2, 333 }, { 1, 1, 64 } };

    for (const auto& l : layouts)
    {
        SCOPED_TRACE (testing::Message() << l.inputs << " in, " << l.outputs << " out, blocks of " << l.blockSize);
        auto normal = makeProcessor (48000.0, l.blockSize, l.inputs, l.outputs);
        auto delta = makeProcessor (48000.0, l.blockSize, l.inputs, l.outputs, false);
        delta->setListening (Listening::delta);
        delta->prepareToPlay (48000.0, l.blockSize);

        const auto input = part (demo(), 0.0, 40.0, l.outputs);
        const auto out = runThrough (*normal, input, l.blockSize);
        const auto diff = runThrough (*delta, input, l.blockSize);
        ASSERT_TRUE (delta->getEngine().voice().ringsSet); // the search closed within the stretch

        double worst = 0.0, deltaEnergy = 0.0;
        for (int c = 0; c < l.outputs; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double x = input.getSample (c, i), y = out.getSample (c, i), d = diff.getSample (c, i);
                const double scale = std::max ({ std::abs (x), std::abs (y), 1.0e-30 });
                worst = std::max (worst, std::abs (x + d - y) / scale);
                deltaEnergy += d * d;
            }
        EXPECT_LE (worst, std::ldexp (1.0, -23)); // one rounding of the difference
        EXPECT_GT (10.0 * std::log10 (deltaEnergy / input.getNumSamples()), -60.0); // it does carry the changes
    }
}

TEST (Listening, SwitchesFadeLikeTheBypass)
{
    // From each aid to the next, the output moves along a straight 20 ms line between what the two
    // give, and then is exactly the new one; the host's bypass wins over any aid.
    auto switching = learnedProcessor (2, 2, 4.0f, 4096);
    auto reference = learnedProcessor (2, 2, 4.0f, 4096);
    switching->windowOpened();
    auto input = part (demo(), 5.0, 20.0, 2);
    auto heard = input, processed = input;
    run (*switching, heard, 0, 4096 * 20, 4096);
    run (*reference, processed, 0, input.getNumSamples(), 4096);

    float gain = 1.0f;
    const auto give = [&] (Listening l, int i)
    {
        const float w = processed.getSample (0, i), d = input.getSample (0, i);
        return l == Listening::compare ? gain * d : l == Listening::delta ? w - d : w;
    };

    const Listening steps[] { Listening::delta, Listening::compare, Listening::normal, Listening::compare };
    Listening before = Listening::normal;
    int at = 4096 * 20;
    for (const auto l : steps)
    {
        switching->setListening (l);
        run (*switching, heard, at, at + 4096, 4096);
        if (l == Listening::compare)
            gain = std::pow (10.0f, switching->getPublished().compareDb / 20.0f);
        for (const int i : { 0, 1, 479, 958 })
        {
            const float f = (float) (i + 1) / 960.0f;
            EXPECT_NEAR (heard.getSample (0, at + i), (1.0f - f) * give (before, at + i) + f * give (l, at + i), 2e-6f)
                << "sample " << i << " of the switch to " << (int) l;
        }
        for (int i = 960; i < 4096; ++i)
            ASSERT_FLOAT_EQ (heard.getSample (0, at + i), give (l, at + i)) << "sample " << i << " after the switch to " << (int) l;
        before = l;
        at += 4096;
    }

    // The host bypasses while compare is asked for: the input as it is, bit for bit, after the fade.
    run (*switching, heard, at, at + 4096, 4096, true);
    for (int i = 960; i < 4096; ++i)
        ASSERT_EQ (heard.getSample (1, at + i), input.getSample (1, at + i));
}

TEST (Listening, NeverSavedAndOffAfterARestoreOrWithTheWindow)
{
    for (const auto l : { Listening::compare, Listening::delta })
    {
        SCOPED_TRACE ((int) l);
        auto plain = learnedProcessor (2, 2, 0.0f);
        auto listening = learnedProcessor (2, 2, 0.0f);
        listening->windowOpened();
        listening->setListening (l);
        auto io = part (demo(), 5.0, 6.0, 2), same = io;
        run (*listening, io, 0, io.getNumSamples(), 512);
        run (*plain, same, 0, same.getNumSamples(), 512);

        // The state holds nothing of it: the same bytes as without, and it restores with both off,
        // into a fresh instance and into the one that was listening.
        const auto saved = saveState (*listening);
        EXPECT_EQ (saved, saveState (*plain));
        auto fresh = makeProcessor();
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (fresh->getListening(), Listening::normal);
        listening->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (listening->getListening(), Listening::normal);

        // A window opening or closing switches it off.
        for (const bool opening : { true, false })
        {
            listening->setListening (l);
            opening ? listening->windowOpened() : listening->windowClosed();
            EXPECT_EQ (listening->getListening(), Listening::normal);
        }
    }
}
