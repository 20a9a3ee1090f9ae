#pragma once

#include <juce_core/juce_core.h>

class OrvaneProcessor;

namespace orvane
{
/** Opens the editor offscreen on the processor, lets the message loop run for settleMilliseconds (so its
    timer and the version tag have ticked, as in a window that has been open that long), and writes what
    it shows to a PNG file. Message thread only. Returns false if the file could not be written. */
bool writeEditorSnapshot (OrvaneProcessor& processor, const juce::File& pngFile, int settleMilliseconds = 1000);
} // namespace orvane
