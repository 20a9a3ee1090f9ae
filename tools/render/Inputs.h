#pragma once

#include "Take.h"

namespace orvane::render
{

/** The formats the tool reads, for the help text. */
juce::String readableFormatsText();

/** Whether a file found in a folder is one to render, by its extension. */
bool looksLikeAudio (const Path& name);

/** Opens a take's input on one descriptor, reads its header through libsndfile and counts the audio
    that is really there; returns why it cannot be rendered, or nothing (also when a stop signal came
    while counting). What the file's own fields promise beyond that, streams the decoder skips and a
    decoding that ends early are left as warnings in the take. */
juce::String openInput (Take& t);

} // namespace orvane::render
