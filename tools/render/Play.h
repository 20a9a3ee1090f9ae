#pragma once

#include "Take.h"

namespace orvane::render
{

/** How one take is played through a processor: only learning (pass one of --learn-first), or rendered. */
struct PlayOptions
{
    int blockSize = 512;
    bool bypass = false;
    bool render = true;
    AudioWriter* writer = nullptr;      // where a render goes
    bool clips = true;                  // the output's format clips overs (they are counted)
    juce::OutputStream* trace = nullptr;
    bool timeline = false;              // keep the stages over time for the report
};

/** The header line of the --trace file. */
extern const char* const traceHeader;

/** Plays a take through p block by block as a host would, from the play head's current position,
    counting the frames played in t.played. Returns false when a read or write failed (t.reason says
    which) or the job is stopping. */
bool play (Take& t, OrvaneProcessor& p, RenderPlayHead& head, int channels, const PlayOptions& o, Moments& moments);

} // namespace orvane::render
