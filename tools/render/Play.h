#pragma once

#include "Take.h"

#include <atomic>

namespace orvane::render
{

/** How one take is played through a processor: only learning (pass one of --learn-first), or rendered. */
struct PlayOptions
{
    int blockSize = 512;
    bool bypass = false;
    bool render = true;
    int bits = 24;
    juce::OutputStream* trace = nullptr;
    bool timeline = false; // keep the stages over time for the report
};

/** The header line of the --trace file. */
extern const char* const traceHeader;

/** Plays a take through p block by block as a host would, from the play head's current position.
    Returns false when a read or write failed (t.error says which) or a stop signal came (t.stopped). */
bool play (Take& t, int takeIndex, OrvaneProcessor& p, RenderPlayHead& head, int channels, const PlayOptions& o,
           Moments& moments, std::atomic<std::int64_t>& done);

} // namespace orvane::render
