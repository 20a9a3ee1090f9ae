#pragma once

#include <cstdint>
#include <vector>

namespace orvane::test
{

/** A sine of the given frequency and peak amplitude. */
std::vector<float> sineTone (double frequency, float amplitude, double sampleRate, int numSamples);

/** A voiced, vowel-like tone: harmonics of f0 with 1/h amplitudes up to 8 kHz, peak about `amplitude`. */
std::vector<float> voicedTone (double f0, float amplitude, double sampleRate, int numSamples);

/** Deterministic white noise. */
std::vector<float> whiteNoise (float amplitude, int numSamples, std::uint32_t seed = 1);

} // namespace orvane::test
