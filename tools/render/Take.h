#pragma once

#include "Containers.h"
#include "Formats.h"
#include "Outputs.h"
#include "Renderer.h"
#include "engine/Engine.h"
#include "processor/OrvaneProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace orvane::render
{

/** What identifies the bytes of an input: the file, its size and when it last changed. */
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    static Stamp of (const struct stat& s);
    bool operator== (const Stamp& o) const;
};

/** An input file held open on one descriptor: every pass reads it from there, through libsndfile's
    virtual I/O, so a file renamed or replaced meanwhile is never half read; one written in place is
    noticed by its stamp. */
struct InputFile
{
    int fd = -1;
    Stamp stamp;
    off_t position = 0;
    ContainerFacts facts;

    InputFile() = default;
    InputFile (const InputFile&) = delete;
    ~InputFile();

    /** Opens name for reading; the reason when it cannot be read as a regular file. */
    juce::String open (const Path& name);

    /** A fresh decoder from the first byte, or null (libsndfile's reason is sf_strerror (nullptr)). */
    SNDFILE* decoder (SF_INFO& info);

    /** The file still has the stamp it had when it was opened. */
    bool unchanged() const;
};

/** Where the samples come from: an audio file read through libsndfile, or the demo vocal held in memory. */
struct Source
{
    juce::AudioBuffer<float> memory; // the demo vocal
    std::unique_ptr<InputFile> file; // or this file, open while its take plays
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0; // the frames that are really there, counted when the file was opened
    std::int64_t nonFinite = 0; // samples of the last pass that were not numbers, read as silence

    /** numSamples frames from position into dest's channels (non-finite samples as 0); false when the
        file gives fewer. Reading from 0 starts a fresh decoder, which reads in the same fixed chunks as
        the count did, so every pass hears the same samples. */
    bool read (juce::AudioBuffer<float>& dest, juce::int64 position, int numSamples);

    /** Closes the file and gives back the decoder and its buffers, once a pass or a take is done. */
    void release()
    {
        handle.reset();
        file.reset();
        memory.setSize (0, 0);
        std::vector<float>().swap (chunk);
    }

    struct Closer
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };
    std::unique_ptr<SNDFILE, Closer> handle;
    juce::int64 cursor = 0;
    std::vector<float> chunk;
    juce::int64 chunkStart = 0, chunkFrames = 0;
    juce::String decodeError;
};

/** The host's transport as a render sees it: playing from the first sample. */
struct RenderPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        return info;
    }

    juce::int64 position = 0;
    double sampleRate = 48000.0;
};

/** The moments of a pass at which the learning reached its two ends, in the take's own seconds. */
struct Moments
{
    int learnedTake = -1, ringsTake = -1;
    double learnedAt = -1.0, ringsAt = -1.0;
    bool learnedAtStart = false, ringsAtStart = false; // brought in by a restored state
    std::int64_t ringFrames = -1;                       // unpitched frames the ring search had when it closed
};

/** What a processor had learned and applied when its take ended: kept, small, once the processor is gone. */
struct Learned
{
    orvane::VoiceProfile voice;
    orvane::EngineReport report;
    orvane::Controls controls;
};

/** One take: its input, its output, and what happened while it was played. */
struct Take
{
    enum Outcome
    {
        waiting,
        rendered,
        skipped,
        failed
    };

    int index = 0;
    Path input, output;
    juce::String description; // the input's format, for the summary
    juce::StringArray warnings;
    Source source;
    RenderPlayHead playHead;
    bool outputExisted = false;

    // For the progress line, read while the take plays: frames of the present pass, of the whole take, and done.
    std::atomic<std::int64_t> played { 0 }, frames { 0 };
    std::atomic<bool> finished { false };
    off_t inputBytes = 0;                    // the input's size, the weight of its work
    Outcome outcome = waiting;
    juce::String reason; // why it failed

    float inputPeak = 0.0f, outputPeak = 0.0f;
    std::int64_t clipped = 0, blocks = 0, singingBlocks = 0;
    double inputLufs = -HUGE_VAL, outputLufs = -HUGE_VAL;
    double renderSeconds = 0.0;
    Moments moments;
    std::unique_ptr<Learned> learned;

    // Pass one of --learn-first: the input as it was then, so pass two reads the same bytes.
    Stamp firstStamp;

    // One point per block: the four stages and the singing flag, for the report.
    std::vector<std::array<float, 4>> stages;
    std::vector<char> singing;
    int blocksPerPoint = 1;

    double seconds() const { return source.sampleRate > 0.0 ? (double) source.length / source.sampleRate : 0.0; }
};

/** The whole job as the summary, the report and the JSON lines see it. */
struct Job
{
    explicit Job (const Options& o) : options (o) {}

    const Options& options;
    std::vector<std::unique_ptr<Take>> takes;
    bool demo = false;
    Path demoInput;
    std::unique_ptr<OrvaneProcessor> learner; // pass one of --learn-first
    std::unique_ptr<Learned> learnerLearned;
    Moments learnedMoments;
    double learnedFromSeconds = 0.0;
    double wallSeconds = 0.0;
    const OutputFormat* format = nullptr; // of every output: its extension, or --format, or WAV ('-', a device)
};

} // namespace orvane::render
