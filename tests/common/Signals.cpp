/*
 * Wraps the plain tone and noise generators, which return vectors, as mono JUCE buffers, spreads
 * such a buffer over several channels, and measures levels in decibels.
 */
#include "Signals.h"
#include "plain/Tones.h"

#include <cmath>

namespace orvane::test
{

namespace
{
juce::AudioBuffer<float> bufferOf (const std::vector<float>& x)
{
    juce::AudioBuffer<float> b (1, (int) x.size());
    b.copyFrom (0, 0, x.data(), (int) x.size());
    return b;
}
} // namespace

juce::AudioBuffer<float> sine (double frequency, float amplitude, double sampleRate, int numSamples)
{
    return bufferOf (sineTone (frequency, amplitude, sampleRate, numSamples));
}

juce::AudioBuffer<float> voiced (double f0, float amplitude, double sampleRate, int numSamples)
{
    return bufferOf (voicedTone (f0, amplitude, sampleRate, numSamples));
}

juce::AudioBuffer<float> noise (float amplitude, int numSamples, std::uint32_t seed)
{
    return bufferOf (whiteNoise (amplitude, numSamples, seed));
}

// Reads channel 0 alone, whatever else the source holds.
juce::AudioBuffer<float> toChannels (const juce::AudioBuffer<float>& mono, int numChannels)
{
    juce::AudioBuffer<float> b (numChannels, mono.getNumSamples());
    for (int c = 0; c < numChannels; ++c)
        b.copyFrom (c, 0, mono, 0, 0, mono.getNumSamples());
    return b;
}

// The range must lie within the buffer. A full number of periods of a sine of amplitude 1 has a
// mean square of 0.5, hence about -3.01 dB; the tiny addend makes silence read -300 dB instead of
// minus infinity.
double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double x = b.getSample (channel, i);
        sum += x * x;
    }
    return 10.0 * std::log10 (sum / std::max (1, length) + 1e-30);
}

} // namespace orvane::test
