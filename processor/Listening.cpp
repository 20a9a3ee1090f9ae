#include "OrvaneProcessor.h"

#include <cmath>

// The window's listening aids at the block entry. Compare plays the dry input at the loudness of
// Orvane's output, so an A/B is not won by the louder side; Delta plays what Orvane changes on its own.
// Both fade in and out at the pace of the host's bypass, and the host's bypass wins over both.

namespace
{
// Weights of what is heard: Orvane's output (after the bypass fade), the matched input, the delta.
using Weights = std::array<float, 3>;

Weights weightsFor (OrvaneProcessor::Listening l) noexcept
{
    switch (l)
    {
        case OrvaneProcessor::Listening::compare: return { 0.0f, 1.0f, 0.0f };
        case OrvaneProcessor::Listening::delta: return { 0.0f, 0.0f, 1.0f };
        case OrvaneProcessor::Listening::normal: break;
    }
    return { 1.0f, 0.0f, 0.0f };
}

constexpr double gateLufs = -70.0;     // BS.1770's absolute gate: quieter than this says nothing of a level
constexpr double minimumSeconds = 1.0; // a shorter reading swings with every syllable
constexpr float matchLimitDb = 24.0f;  // beyond any honest difference; keeps a freak reading from blasting
} // namespace

void OrvaneProcessor::setListening (Listening l) noexcept
{
    listening.store (l);
}

void OrvaneProcessor::windowOpened() noexcept
{
    listening.store (Listening::normal);
    ++openWindows;
}

void OrvaneProcessor::windowClosed() noexcept
{
    listening.store (Listening::normal);
    auto open = openWindows.load();
    while (open > 0 && ! openWindows.compare_exchange_weak (open, open - 1))
    {
    }
}

OrvaneProcessor::ListenWeights OrvaneProcessor::heardWeights() const noexcept
{
    ListenWeights w;
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = listenFrom[i] + (listenTo[i] - listenFrom[i]) * listenFade;
    return w;
}

bool OrvaneProcessor::comparing() const noexcept
{
    return listenTo[1] > 0.0f || heardWeights()[1] > 0.0f;
}

// At the start of each piece: the meters follow the windows, and a new request starts a fade from
// what is heard now. Returns whether Orvane's output alone is heard and stays so.
bool OrvaneProcessor::startListening() noexcept
{
    const bool measure = openWindows.load() > 0;
    if (measure && ! measuring)
    {
        inputLoudness.reset();
        outputLoudness.reset();
        matchDb = 0.0f;
        matchMeasured = false;
    }
    measuring = measure;

    const auto target = weightsFor (wetMixTarget == 0.0f ? Listening::normal : listening.load());
    if (target != listenTo)
    {
        // The gain is taken when compare starts to be heard, and held until it is silent again.
        if (! comparing())
        {
            compareDb = matchMeasured ? matchDb : 0.0f;
            compareGain = std::pow (10.0f, compareDb / 20.0f);
            compareMeasured = matchMeasured;
        }
        listenFrom = heardSincePrepare ? heardWeights() : target;
        listenTo = target;
        listenFade = heardSincePrepare ? 0.0f : 1.0f;
    }
    heardSincePrepare = true;
    return listenFade >= 1.0f && listenTo == weightsFor (Listening::normal);
}

// The input from the dry copy and Orvane's output before any mixing: their short-term loudness, and
// the difference once both are above the gate.
void OrvaneProcessor::measureLoudness (const juce::AudioBuffer<float>& wet, int channels, int length) noexcept
{
    inputLoudness.add (dryBuffer.getReadPointer (0), channels > 1 ? dryBuffer.getReadPointer (1) : nullptr, length);
    outputLoudness.add (wet.getReadPointer (0), channels > 1 ? wet.getReadPointer (1) : nullptr, length);

    const double in = inputLoudness.lufs(), out = outputLoudness.lufs();
    if (inputLoudness.secondsMeasured() >= minimumSeconds && in > gateLufs && out > gateLufs)
    {
        matchDb = (float) juce::jlimit (-(double) matchLimitDb, (double) matchLimitDb, out - in);
        matchMeasured = true;
    }
}

// Each sample: the bypass fade as usual, then the listening fade between Orvane's output, the
// matched input and the delta. Every channel starts from the same fade values.
void OrvaneProcessor::mixListening (juce::AudioBuffer<float>& piece, int channels, int length) noexcept
{
    const float m0 = wetMix, f0 = listenFade;
    float m = m0, f = f0;
    for (int k = 0; k < channels; ++k)
    {
        auto* out = piece.getWritePointer (k);
        const auto* dry = dryBuffer.getReadPointer (k);
        m = m0;
        f = f0;
        for (int i = 0; i < length; ++i)
        {
            if (m != wetMixTarget)
                m = wetMixTarget > m ? std::min (m + wetMixStep, wetMixTarget) : std::max (m - wetMixStep, wetMixTarget);
            if (f < 1.0f)
                f = std::min (f + wetMixStep, 1.0f);

            const float w = out[i], d = dry[i];
            const float processed = m == 1.0f ? w : d + (w - d) * m;
            const float a = listenFrom[0] + (listenTo[0] - listenFrom[0]) * f;
            const float b = listenFrom[1] + (listenTo[1] - listenFrom[1]) * f;
            const float c = listenFrom[2] + (listenTo[2] - listenFrom[2]) * f;
            out[i] = a * processed + b * (compareGain * d) + c * (w - d);
        }
    }
    wetMix = m;
    listenFade = f;
}
