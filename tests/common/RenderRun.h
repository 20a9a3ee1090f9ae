#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test
{

/** The built orvane-render. */
std::string renderToolPath();

/** How to run the renderer: its arguments as bytes, and what it runs in. */
struct RenderCall
{
    RenderCall (std::vector<std::string> a, std::string f = {}, std::vector<std::string> e = {})
        : args (std::move (a)), folder (std::move (f)), env (std::move (e)) {}

    std::vector<std::string> args;
    std::string folder;            // working folder; empty: the test's own
    std::vector<std::string> env;  // "NAME=value" added to (or replacing in) the test's environment; "NAME" removes it
    std::string standardInput;     // what it reads on standard input
    bool stderrClosed = false;     // standard error is a pipe whose reader has gone
    bool stderrTerminal = false;   // standard error is a terminal (a pseudo-terminal read by the test)
    long maxFiles = 0;             // a lower limit on open descriptors, when above 0
    double limitSeconds = 120.0;   // killed past this
};

struct RenderRun
{
    int exitCode = -1; // -1: killed by a signal (see signal) or not started
    int signal = 0;
    double seconds = 0.0;
    long peakKiB = 0;
    std::string out, err;
};

/** Runs the renderer as a user would, as a separate process, and waits for it. */
RenderRun runRender (const RenderCall& call);

/** The same, started in the background: its process id; finish with finishRender. */
int startRender (const RenderCall& call);
RenderRun finishRender (int pid, const RenderCall& call);

} // namespace orvane::test

namespace orvane::test
{

/** A short sung-like tone written by libsndfile in the given format (SF_FORMAT_* major and subtype),
    with an optional title stored as the raw bytes given (WAV INFO, FLAC Vorbis comment, AIFF NAME). */
bool writeSound (const std::string& name, int format, int channels = 1, int rate = 48000, double seconds = 1.0,
                 const std::string& title = {}, float peak = 0.3f);

/** The frames, channels and rate of a sound file as libsndfile reads it, and its samples (interleaved). */
struct Sound
{
    bool ok = false;
    long long frames = 0;
    int channels = 0, rate = 0, format = 0;
    std::vector<float> samples;
};
Sound readSound (const std::string& name);

/** A file's bytes, or empty. */
std::string fileBytes (const std::string& name);

/** Writes the bytes as the file's whole content. */
void writeBytes (const std::string& name, const std::string& bytes);

/** A test with a folder of its own under /tmp, removed with everything in it (its write protection
    undone first), and tones to render made in it. */
class RenderFolder : public ::testing::Test
{
protected:
    RenderFolder (std::string stem, double toneSeconds) : stem (std::move (stem)), toneSeconds (toneSeconds) {}

    void SetUp() override;
    void TearDown() override;

    std::string at (const std::string& name) const { return dir + "/" + name; }

    /** A 16-bit WAV tone at `name` (its folders made as needed), the fixture's length unless given; its path. */
    std::string tone (const std::string& name, std::optional<double> seconds = {}, int channels = 1, int rate = 48000);

    std::string dir;

private:
    std::string stem;
    double toneSeconds;
};

} // namespace orvane::test
