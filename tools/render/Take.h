#pragma once

#include "Outputs.h"
#include "Renderer.h"
#include "processor/OrvaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::render
{

/** Where the samples come from: an audio file read through libsndfile, or the demo vocal held in memory. */
struct Source
{
    juce::AudioBuffer<float> memory; // the demo vocal
    juce::File file;                 // or this file
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0; // the frames that are really there, counted when the file was opened

    /** numSamples frames from position into dest's channels (non-finite samples as 0); false when the
        file gives fewer. Reading from 0 starts a fresh decoder, so every pass hears the same samples. */
    bool read (juce::AudioBuffer<float>& dest, juce::int64 position, int numSamples);

    struct Closer
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };
    std::unique_ptr<SNDFILE, Closer> handle;
    juce::int64 cursor = 0;
    std::vector<float> interleaved;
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

/** One take: its input, its output, and what happened while it was played. */
struct Take
{
    juce::File inputFile, outputFile;
    juce::String description; // the input's format, for the summary
    juce::String warning;
    Source source;

    std::unique_ptr<PendingFile> pending;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    std::unique_ptr<OrvaneProcessor> processor;
    RenderPlayHead playHead;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    std::int64_t clipped = 0, badSamples = 0, blocks = 0, singingBlocks = 0;
    double inputLufs = -HUGE_VAL, outputLufs = -HUGE_VAL;
    double renderSeconds = 0.0;
    Moments moments;

    // One point per block: the four stages and the singing flag, for the report.
    std::vector<std::array<float, 4>> stages;
    std::vector<char> singing;
    int blocksPerPoint = 1;

    juce::String error;
    bool stopped = false;

    double seconds() const { return (double) source.length / source.sampleRate; }
};

/** The whole job as the summary and the report see it. */
struct Job
{
    explicit Job (const Options& o) : options (o) {}

    const Options& options;
    std::vector<std::unique_ptr<Take>> takes;
    std::unique_ptr<OrvaneProcessor> learner; // pass one of --learn-first
    Moments learnedMoments;
    double wallSeconds = 0.0;
    juce::StringArray replaced; // outputs that were there before the job
};

} // namespace orvane::render
