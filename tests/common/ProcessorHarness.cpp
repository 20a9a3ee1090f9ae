/*
 * Builds a processor in a chosen bus layout and drives it as a host would, so a test can push a
 * whole signal through it, save its state, set a parameter or alter what it publishes. The
 * processor from makeProcessor is what the other functions work on, and runThrough needs it
 * prepared first.
 */
#include "ProcessorHarness.h"

namespace orvane::test
{

std::unique_ptr<OrvaneProcessor> makeProcessor (double sampleRate, int blockSize, int inputs, int outputs, bool prepare)
{
    auto p = std::make_unique<OrvaneProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputs > 0 ? juce::AudioChannelSet::canonicalChannelSet (inputs) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (outputs > 0 ? juce::AudioChannelSet::canonicalChannelSet (outputs) : juce::AudioChannelSet::disabled());
    p->setBusesLayout (layout);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    if (prepare)
        p->prepareToPlay (sampleRate, blockSize);
    return p;
}

juce::AudioBuffer<float> runThrough (OrvaneProcessor& p, const juce::AudioBuffer<float>& input, int blockSize, bool bypassed)
{
    // Processing is in place, so the buffer holds the larger of the two sides: 1 in and 2 out
    // gives 2 channels, the second silent on entry.
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    const int n = input.getNumSamples();
    juce::AudioBuffer<float> out (channels, n);
    out.clear();
    for (int c = 0; c < std::min (channels, p.getTotalNumInputChannels()); ++c)
        out.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), 0, n);

    juce::MidiBuffer midi;
    for (int start = 0; start < n; start += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 run as 512 and 488.
        const int len = std::min (blockSize, n - start);
        // Refers to the memory of out, so the processor's output lands there without a copy back.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), channels, start, len);
        if (bypassed)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }
    return out;
}

juce::MemoryBlock saveState (OrvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void setParameter (OrvaneProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void show (OrvaneProcessor& p, const std::function<void (PublishedValues&)>& change)
{
    auto v = p.getPublished();
    change (v);
    p.setPublished (v);
}

} // namespace orvane::test
