/*
 * Runs the built orvane-render as a child process with --snapshot while FERROW_UPDATE_URL names
 * three hostile manifest locations in turn. The child inherits the variable, so it is set before
 * each start and cleared at the end. Each pass must exit with 0, write both the audio and the
 * picture, and leave no dot files in the folder. The listening socket stays open through all the
 * passes, so a connection made by any of them would still be pending when it is polled at the end.
 */
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "common/Display.h"

// The renderer is an offline tool: the editor it draws for --snapshot never checks for updates, so no
// manifest, however broken or slow, can hold up or end a render.

namespace
{
const juce::File renderTool { ORVANE_BINARY_DIR "/tools/orvane-render" };

// The function returns void because ASSERT_NE needs that; a failure leaves only this function, and
// the calling test runs on.
void writeTone (const juce::File& f)
{
    constexpr double rate = 44100.0;
    const int n = (int) rate;
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), rate, 1, 16, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (b, 0, n);
}
} // namespace

TEST (RenderOffline, TheSnapshotNeitherWaitsOnNorDiesWithAnUpdateManifest)
{
    ASSERT_TRUE (renderTool.existsAsFile()) << "build the orvane-render target first";
    ASSERT_TRUE (orvane::test::ensureDisplay());

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-render-offline", {}, false);
    ASSERT_TRUE (dir.createDirectory());
    const auto input = dir.getChildFile ("in.wav");
    writeTone (input);

    // A manifest that would crash a recursive parser, one that never answers, and a server that never does.
    const auto deep = dir.getChildFile ("deep.json");
    ASSERT_TRUE (deep.replaceWithText ("['\"'," + juce::String::repeatedString ("[", 65521)));
    const auto fifo = dir.getChildFile ("fifo.json");
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    juce::StreamingSocket listener;
    // Port 0 lets the system pick a free one, which getBoundPort reports below. Nothing accepts,
    // so a client would wait for its answer.
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));

    const juce::String locations[] = { juce::URL (deep).toString (false), juce::URL (fifo).toString (false),
                                       "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/versions.json" };

    for (const auto& location : locations)
    {
        SCOPED_TRACE (location.toStdString());
        setenv ("FERROW_UPDATE_URL", location.toRawUTF8(), 1);

        const auto output = dir.getChildFile ("out.wav");
        const auto snapshot = dir.getChildFile ("editor.png");
        const auto start = juce::Time::getMillisecondCounterHiRes();

        juce::ChildProcess render;
        ASSERT_TRUE (render.start (juce::StringArray { renderTool.getFullPathName(), input.getFullPathName(),
                                                       output.getFullPathName(), "--snapshot", snapshot.getFullPathName() },
                                   juce::ChildProcess::wantStdErr));
        // Reads until the child closes stderr. Waiting for the exit first could stall a child
        // whose pipe is full.
        const auto errors = render.readAllProcessOutput();
        ASSERT_TRUE (render.waitForProcessToFinish (60000));
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_EQ (render.getExitCode(), 0u) << errors;
        EXPECT_TRUE (output.existsAsFile());
        EXPECT_TRUE (snapshot.existsAsFile());
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "temporary files left behind";
        std::printf ("[ measured ] render with --snapshot took %.0f ms\n", elapsedMs);

        // Without this, files from one pass would satisfy the existence checks of the next.
        output.deleteFile();
        snapshot.deleteFile();
    }

    unsetenv ("FERROW_UPDATE_URL");
    // A listening socket is readable when a connection waits to be accepted, so 1 means some pass
    // tried the server.
    EXPECT_NE (listener.waitUntilReady (true, 0), 1) << "the renderer connected to the manifest server";
    dir.deleteRecursively();
}
