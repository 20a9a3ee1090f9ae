#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

using namespace orvane::host;

// The editor as a host shows it: opened into a window, resized, closed, again and again, while the
// audio thread keeps processing.

namespace
{
class HostEditor : public ::testing::TestWithParam<Format>
{
};

/** Ends the program if the test has not finished in time: a hang must fail, not stall the run. */
struct Watchdog
{
    explicit Watchdog (int seconds)
        : thread ([this, seconds]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (! done.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
                      {
                          std::fprintf (stderr, "editor test hung for %d s\n", seconds);
                          std::_Exit (3);
                      }
                  })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_one();
        thread.join();
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace

TEST_P (HostEditor, OpensResizesAndClosesWhileAudioRuns)
{
    const auto f = GetParam();
    const Watchdog watchdog (120);

    auto instance = makeInstance (f, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    restoreState (*instance, learnedState (f));
    const auto input = passageMix (48000.0);

    BackgroundAudio audio (*instance, input, true);

    // Each step of the editor's life must leave the audio thread running.
    auto keepsProcessing = [&] (int milliseconds)
    {
        const int before = audio.blocks;
        pumpMessages (milliseconds);
        return audio.blocks > before;
    };

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance->getActiveEditor(), editor.get());
        const auto natural = editor->getBounds();
        EXPECT_EQ (natural.getWidth(), 920); // the plug-in's own fixed-size window, not a generic one
        EXPECT_EQ (natural.getHeight(), 530);

        auto window = std::make_unique<HostWindow> (*editor);
        EXPECT_TRUE (keepsProcessing (300));

        // A host asks for other sizes; whatever the editor makes of it, it stays usable.
        const int w = natural.getWidth(), h = natural.getHeight();
        for (const auto& size : { juce::Point<int> (w * 2, h * 2), juce::Point<int> (w / 2, h / 2), juce::Point<int> (w + 37, h + 11) })
        {
            editor->setSize (size.x, size.y);
            EXPECT_TRUE (keepsProcessing (100));
            EXPECT_GT (editor->getWidth(), 0);
            EXPECT_GT (editor->getHeight(), 0);
        }
        window->setSize (window->getWidth() + 50, window->getHeight() + 30);
        EXPECT_TRUE (keepsProcessing (100));

        // Close as a careful host does: the window, then the editor, each once the window system has
        // settled (see settleMessages).
        settleMessages();
        window.reset();
        settleMessages();
        editor.reset();
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        EXPECT_TRUE (keepsProcessing (100));
    }

    audio.stop();
    EXPECT_EQ (audio.unclean.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostEditor, ::testing::Values (Format::vst3, Format::lv2), FormatName());
