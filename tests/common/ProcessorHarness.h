#pragma once

#include "processor/OrvaneProcessor.h"

#include <functional>
#include <memory>

namespace orvane::test
{

/** A play head whose transport state the test sets. */
struct TestPlayHead : juce::AudioPlayHead
{
    bool playing = false;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

/** A processor with the given bus layout, prepared at the given rate and block size. */
std::unique_ptr<OrvaneProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512,
                                                int inputs = 2, int outputs = 2, bool prepare = true);

/** Runs `input` (any number of channels; channel 0 is copied where the processor has more) through the
    processor in blocks of `blockSize`, as a host would, and returns what came out. */
juce::AudioBuffer<float> runThrough (OrvaneProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                     bool bypassed = false);

/** The processor's saved state block. */
juce::MemoryBlock saveState (OrvaneProcessor& p);

/** Changes what the processor shows the editor, as if a block had published it. */
void show (OrvaneProcessor& p, const std::function<void (PublishedValues&)>& change);

/** Sets a parameter by id to a plain (not normalised) value, as the host would. */
void setParameter (OrvaneProcessor& p, const juce::String& id, float plainValue);

} // namespace orvane::test
