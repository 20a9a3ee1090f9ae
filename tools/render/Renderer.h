#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::render
{

/** A file name as the user's bytes, from argv to open(): never a juce::String. */
using Path = std::filesystem::path;

/** What one run of orvane-render is asked to do. */
struct Options
{
    std::vector<Path> inputs; // files and folders; none (and no --from): the built-in demo vocal
    Path output;              // one input: empty puts it beside the input (or the demo's default name); "-": stdout
    Path outDir;              // every output goes here as NAME-orvane.EXT
    Path from;                // a list of inputs, one a line ("-": standard input)
    bool fromNul = false;     // the list's names end with a zero byte instead
    bool recursive = false;   // folders: every audio file below them
    std::string format;       // extension of the outputs the renderer names (".flac"); empty: ".wav"

    std::optional<float> clarity, mud, resonance, air; // 0..1
    std::optional<float> outputDb;                     // -12..12

    bool bypass = false;
    bool delta = false; // write the output less the input: what Orvane changes
    int blockSize = 512;
    Path stateIn, stateOut, trace, snapshot, report, json;
    bool stateInOptional = false; // a --state-in that cannot be restored only warns
    bool learnFirst = false;      // play everything once to learn the voice, then render with it from the start
    std::optional<int> bits;      // 16 (dithered), 24 (default), or 32 (float, keeps overs)
    int jobs = 0;                 // files rendered at once; 0: one per core
    int shard = 0, shards = 1;    // render only the inputs whose place in the list is shard modulo shards
    bool keepGoing = false;       // a file that fails does not stop the others
    bool skipExisting = false;    // an output that is already there is not rendered again
    bool demoClean = false;
    bool quiet = false;
    bool help = false;
    bool version = false;

    int bitsOrDefault() const { return bits.value_or (24); }
};

/** Reads the command line (without the program name), as the bytes it came in; options may stand
    anywhere. Returns false with a one-line reason when an argument is unknown, missing its value, out
    of range or in conflict with another. */
bool parseArguments (const std::vector<std::string>& args, Options& options, juce::String& error);

/** The text printed by --help. */
juce::String usageText();

/** The line printed by --version. */
juce::String versionText();

/** Exit codes of run(). */
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1, // a file could not be read or written (the summary says which), or the snapshot failed
    exitUsage = 2,  // the command line was wrong
    exitStopped = 3 // stopped by SIGINT, SIGTERM or SIGHUP; finished files stay, unfinished ones leave nothing
};

/** Renders the files (or the demo vocal) through OrvaneProcessor as a host would, writes the results
    and prints the summary to `out`. Errors go to `err` as one line each. Each output appears whole when
    its own file is done, and nothing of an unfinished one is left, also when a stop signal arrives.
    Needs a message manager when a snapshot or a report is asked for. */
int run (const Options& options, std::FILE* out, std::FILE* err);

} // namespace orvane::render
