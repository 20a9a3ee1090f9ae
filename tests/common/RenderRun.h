#pragma once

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
    std::vector<std::string> env;  // "NAME=value" added to (or replacing in) the test's environment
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

} // namespace orvane::test
