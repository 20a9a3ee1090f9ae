#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace orvane::test
{

/** A sine of the given frequency and peak amplitude, one channel. */
juce::AudioBuffer<float> sine (double frequency, float amplitude, double sampleRate, int numSamples);

/** A voiced, vowel-like tone: harmonics of f0 with 1/h amplitudes up to 8 kHz, peak about `amplitude`. */
juce::AudioBuffer<float> voiced (double f0, float amplitude, double sampleRate, int numSamples);

/** Deterministic white noise, one channel. */
juce::AudioBuffer<float> noise (float amplitude, int numSamples, std::uint32_t seed = 1);

/** Copies a mono buffer to numChannels channels. */
juce::AudioBuffer<float> toChannels (const juce::AudioBuffer<float>& mono, int numChannels);

/** RMS level in dBFS of one channel over [start, start + length). */
double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length);

} // namespace orvane::test
