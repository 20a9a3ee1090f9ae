#include "OrvaneProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The host's block is cut into pieces no longer than the prepared block size; each piece is copied
// dry, processed in place, and mixed back with the dry copy by the bypass fade (20 ms, linear), or by
// the listening aids' fade while one of them is heard (Listening.cpp).

void OrvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    wetMixTarget = 1.0f;
    runBlock (buffer);
}

void OrvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    wetMixTarget = 0.0f;
    runBlock (buffer);
}

namespace
{
// A host may hand us NaN or infinity; one such sample would poison every filter state for the
// rest of the song, so it is heard and analysed as silence instead. Finite input is untouched.
void silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return;

    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        std::uint32_t bad = 0; // an all-ones exponent marks NaN and infinity; the scan runs wide
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, data + i, sizeof bits);
            bad |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }

        if (bad == 0)
            continue;

        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
}
} // namespace

void OrvaneProcessor::runBlock (juce::AudioBuffer<float>& buffer)
{
    silenceNonFinite (buffer);

    const int inputChannels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int outputChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    const int n = buffer.getNumSamples();

    if (n == 0 || ! prepared)
    {
        process (buffer);
        return;
    }

    const auto runPiece = [&] (juce::AudioBuffer<float>& piece)
    {
        const int length = piece.getNumSamples();
        const int dryChannels = std::min ({ 2, outputChannels, buffer.getNumChannels() });
        if (dryChannels == 0)
        {
            process (piece);
            return;
        }

        // Fully wet and staying so, and nothing measured: the dry copy would never be used.
        const bool listeningAtRest = startListening();
        if (wetMix == 1.0f && wetMixTarget == 1.0f && listeningAtRest && ! measuring)
        {
            process (piece);
            return;
        }

        const int sourceLimit = std::min ({ inputChannels, buffer.getNumChannels(), 2 });
        for (int k = 0; k < dryChannels; ++k)
        {
            if (inputChannels == 0)
                dryBuffer.clear (k, 0, length);
            else
                dryBuffer.copyFrom (k, 0, piece, std::min (k, sourceLimit - 1), 0, length);
        }

        process (piece);

        if (measuring)
            measureLoudness (piece, dryChannels, length);
        if (! listeningAtRest)
        {
            mixListening (piece, dryChannels, length);
            return;
        }

        float m = wetMix;
        for (int k = 0; k < dryChannels; ++k)
        {
            auto* wet = piece.getWritePointer (k);
            const auto* dry = dryBuffer.getReadPointer (k);

            if (wetMix == wetMixTarget)
            {
                if (wetMix == 1.0f)
                    continue;
                for (int i = 0; i < length; ++i)
                    wet[i] = dry[i] + (wet[i] - dry[i]) * wetMix;
                continue;
            }

            m = wetMix;
            for (int i = 0; i < length; ++i)
            {
                m = wetMixTarget > m ? std::min (m + wetMixStep, wetMixTarget)
                                     : std::max (m - wetMixStep, wetMixTarget);
                wet[i] = dry[i] + (wet[i] - dry[i]) * m;
            }
        }
        wetMix = m;
    };

    // A block within the prepared size is its own piece: a view of it would call free() when it goes
    // (on no memory, but a call into the allocator all the same).
    if (n <= maxBlockSize)
    {
        runPiece (buffer);
        return;
    }

    for (int start = 0; start < n; start += maxBlockSize)
    {
        const int length = std::min (n - start, maxBlockSize);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        runPiece (piece);
    }
}
