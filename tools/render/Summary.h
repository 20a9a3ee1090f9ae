#pragma once

#include "Report.h"
#include "Take.h"

namespace orvane::render
{

// Numbers and names as the summary, the report and the messages write them.
juce::String fmt (const char* format, double a);
juce::String levelText (float peak);
juce::String loudnessText (double lufs, float peak);
juce::String percentText (float v);
juce::String secondsText (double s);
juce::String outputFormatText (const Job& job); // "24-bit WAV", the format of every output

/** What the job did, as printed at its end. */
juce::String summaryText (const Job& job);

/** What the report picture shows of one take. */
ReportData reportData (const Job& job, const Take& t);

} // namespace orvane::render
