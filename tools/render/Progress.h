#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>

namespace orvane::render
{

/** One refreshed line on a terminal for the whole job (files done, their total, the time left); nothing
    when standard error is not a terminal or --quiet was given. */
class Progress
{
public:
    Progress (std::FILE* stream, bool wanted);

    /** fraction: of the whole job's work (by the inputs' sizes); filesDone of filesTotal. */
    void update (double fraction, int filesDone, int filesTotal, const char* stage);
    void finish();

private:
    std::FILE* err;
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    juce::String last;
};

} // namespace orvane::render
