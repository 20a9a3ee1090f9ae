#include "Signals.h"

#include <cmath>

namespace orvane::test
{

juce::AudioBuffer<float> sine (double frequency, float amplitude, double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> b (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        b.setSample (0, i, amplitude * (float) std::sin (2.0 * M_PI * frequency * i / sampleRate));
    return b;
}

juce::AudioBuffer<float> voiced (double f0, float amplitude, double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> b (1, numSamples);
    b.clear();
    const int harmonics = std::max (1, (int) (std::min (8000.0, 0.45 * sampleRate) / f0));
    for (int i = 0; i < numSamples; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            x += std::sin (2.0 * M_PI * f0 * h * i / sampleRate) / h;
        b.setSample (0, i, (float) (amplitude * 0.55 * x));
    }
    return b;
}

juce::AudioBuffer<float> noise (float amplitude, int numSamples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (1, numSamples);
    std::uint32_t s = seed * 2654435761u + 1u;
    for (int i = 0; i < numSamples; ++i)
    {
        s = s * 1664525u + 1013904223u;
        b.setSample (0, i, amplitude * ((float) (s >> 8) / 8388608.0f - 1.0f));
    }
    return b;
}

juce::AudioBuffer<float> toChannels (const juce::AudioBuffer<float>& mono, int numChannels)
{
    juce::AudioBuffer<float> b (numChannels, mono.getNumSamples());
    for (int c = 0; c < numChannels; ++c)
        b.copyFrom (c, 0, mono, 0, 0, mono.getNumSamples());
    return b;
}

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
