#pragma once

#include "Take.h"

namespace orvane::render
{

/** Fills job.takes with every input to render, in a stable order, and the output each goes to: files
    named one by one or listed with --from, and the audio files found in folders (below them with
    --recursive, keeping their path below the folder under --out-dir); then only this shard's slice.
    Returns the reason when the list cannot be made; nothing is read or written but names and folders. */
juce::String buildCatalogue (Job& job);

} // namespace orvane::render
