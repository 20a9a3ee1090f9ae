#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <optional>

namespace orvane::render
{

/** What one run of orvane-render is asked to do. */
struct Options
{
    juce::StringArray inputs; // none: the built-in demo vocal
    juce::String output;      // one input: empty puts it beside the input (or the demo's default name)
    juce::String outDir;      // every output goes here as NAME-orvane.wav

    std::optional<float> clarity, mud, resonance, air; // 0..1
    std::optional<float> outputDb;                     // -12..12

    bool bypass = false;
    int blockSize = 512;
    juce::String stateIn, stateOut, trace, snapshot, report;
    bool learnFirst = false; // play everything once to learn the voice, then render with it from the start
    int bits = 24;           // 16 (dithered), 24, or 32 (float, keeps overs)
    int jobs = 0;            // files rendered at once; 0: one per core
    bool demoClean = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

/** Reads the command line (without the program name); options may stand anywhere. Returns false
    with a one-line reason when an argument is unknown, missing its value or out of range. */
bool parseArguments (const juce::StringArray& args, Options& options, juce::String& error);

/** The text printed by --help. */
juce::String usageText();

/** The line printed by --version. */
juce::String versionText();

/** Exit codes of run(). */
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1, // a file could not be read or written, or the snapshot failed
    exitUsage = 2,  // the command line was wrong
    exitStopped = 3 // stopped by SIGINT, SIGTERM or SIGHUP before the end; nothing was written
};

/** Renders the files (or the demo vocal) through OrvaneProcessor as a host would, writes the
    results and prints the summary to `out`. Errors go to `err` as one line each, and no partly
    written file is left behind, also when a stop signal arrives. Needs a message manager when a
    snapshot or a report is asked for. */
int run (const Options& options, std::FILE* out, std::FILE* err);

} // namespace orvane::render
