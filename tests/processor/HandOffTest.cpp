#include "common/ProcessorHarness.h"
#include "common/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orvane::test;

namespace
{
orvane::VoiceProfile someVoice (float learnedSec)
{
    orvane::VoiceProfile v;
    for (int k = 0; k < orvane::numBands; ++k)
        v.tone[(size_t) k] = -2.0f - 0.25f * (float) k;
    v.lvp = 3.5f;
    v.bright = -12.0f;
    v.learnedSec = learnedSec;
    v.honkSec = 5.0f;
    return v;
}

// The learned seconds of the voice a saved block holds, as a new instance restores it.
float savedLearnedSec (OrvaneProcessor& p)
{
    const auto block = saveState (p);
    OrvaneProcessor reader;
    reader.setStateInformation (block.getData(), (int) block.getSize());
    return reader.getVoiceSnapshot().learnedSec;
}
} // namespace

// Saves on this thread right after each Relearn and restore (a whole state block, as a host restores
// one), while another thread runs short blocks of silence (which learn nothing): each save must hold the
// voice just asked for, never the one the running block still had.
TEST (HandOff, SaveRightAfterRelearnOrRestoreHoldsTheNewVoice)
{
    std::vector<juce::MemoryBlock> stored; // learned seconds 10 + i, and a control the blocks read
    for (int i = 0; i < 20; ++i)
    {
        OrvaneProcessor donor;
        setParameter (donor, "clarity", 0.05f * (float) i);
        donor.adoptVoice (someVoice (10.0f + (float) i));
        stored.push_back (saveState (donor));
    }

    auto p = makeProcessor (48000.0, 32);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> io (2, 32);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            io.clear();
            p->processBlock (io, midi);
            blocks.fetch_add (1);
        }
    });

    const auto waitForBlocks = [&] (int count)
    {
        for (const int target = blocks.load() + count; blocks.load() < target;)
            std::this_thread::yield();
    };

    int staleAfterRelearn = 0, staleAfterRestore = 0;
    const int rounds = 400;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& block = stored[(size_t) (round % 20)];
        const float learnedSec = 10.0f + (float) (round % 20);
        p->setStateInformation (block.getData(), (int) block.getSize());
        staleAfterRestore += savedLearnedSec (*p) != learnedSec ? 1 : 0;
        waitForBlocks (2); // the engine now holds the restored voice

        p->requestRelearn();
        staleAfterRelearn += savedLearnedSec (*p) != 0.0f ? 1 : 0;
        waitForBlocks (2);
        staleAfterRelearn += savedLearnedSec (*p) != 0.0f ? 1 : 0; // and once the engine has taken it over
    }
    stop = true;
    audio.join();
    std::printf ("[ measured ] %d restores, %d Relearns, %d saves against %.1f s of audio in %d blocks\n", rounds, rounds,
                 3 * rounds, blocks.load() * 32 / 48000.0, blocks.load());

    EXPECT_EQ (staleAfterRestore, 0) << "of " << rounds;
    EXPECT_EQ (staleAfterRelearn, 0) << "of " << rounds;
}

// Both requests made before one block: the later one wins, whichever it is.
TEST (HandOff, TheLaterOfRelearnAndRestoreWins)
{
    auto p = makeProcessor (48000.0, 512);
    const auto silence = [] { juce::AudioBuffer<float> b (2, 512); b.clear(); return b; }();

    p->requestRelearn();
    p->adoptVoice (someVoice (25.0f));
    runThrough (*p, silence, 512);
    EXPECT_FLOAT_EQ (p->getEngine().voice().learnedSec, 25.0f);
    EXPECT_FLOAT_EQ (p->getVoiceSnapshot().learnedSec, 25.0f);

    p->adoptVoice (someVoice (20.0f));
    p->requestRelearn();
    runThrough (*p, silence, 512);
    EXPECT_FLOAT_EQ (p->getEngine().voice().learnedSec, 0.0f);
    EXPECT_FLOAT_EQ (p->getVoiceSnapshot().learnedSec, 0.0f);
}
