#pragma once

#include "dsp/VoiceProfile.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace orvane::render
{

/** Everything the report picture shows, gathered by the render. */
struct ReportData
{
    juce::String title, subtitle;
    VoiceProfile profile;
    std::array<float, numLearnedSections> fitted {}, applied {};
    int mudBand = 5, honkBand = 10;
    float resonance = 0.6f;
    double sampleRate = 48000.0;

    // Over the file: the four stages (mud, honk, presence, air, dB) and the singing test, one point each
    // secondsPerPoint; the moments learning finished and the ring search closed (negative: not in this file).
    double seconds = 0.0, secondsPerPoint = 0.01;
    std::vector<std::array<float, 4>> stages;
    std::vector<char> singing;
    double learnedAt = -1.0, ringsClosedAt = -1.0;
    bool learnedFirst = false;
    double passOneLearnedAt = -1.0, passOneRingsClosedAt = -1.0; // with learnedFirst: the same moments in pass one

    juce::StringArray notes; // short lines under the graphs
};

/** Draws the report, in the editor's colours and type, as a PNG into a stream (the caller's file, which
    keeps its own write errors); a failure to encode says so. Message thread only. */
juce::Result writeReport (const ReportData& data, juce::OutputStream& png);

} // namespace orvane::render
