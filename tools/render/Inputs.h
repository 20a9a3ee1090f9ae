#pragma once

#include "Take.h"

namespace orvane::render
{

/** The formats the tool reads, for the help text. */
juce::String readableFormatsText();

/** Opens a take's input through libsndfile and counts the audio that is really there; returns why it
    cannot be rendered, or nothing (also when a stop signal came while counting). A header that promises
    more than the file holds leaves a warning in the take. */
juce::String openInput (Take& t);

} // namespace orvane::render
