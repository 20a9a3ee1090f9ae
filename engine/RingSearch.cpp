#include "Engine.h"

#include <cmath>

namespace orvane
{

// Closing the ring search: the rings and the singer's pitch range go into the live voice, the notches
// are marked for redesign at the next block start, and the targets are rebuilt (the pitch range can
// limit low-mid cuts).
void Engine::finishRings (bool finishFit) noexcept
{
    const auto result = ringFinder.finish();

    auto& v = liveProfile;
    v.rings = result.rings;
    v.ringCount = result.ringCount;
    v.ringsSet = true;
    v.pitchLo = result.pitchLo;
    v.pitchHi = result.pitchHi;

    notchResonance = -1.0f;
    setTargets (finishFit);
}

// The notches follow the rings and the resonance control, redesigned when it moves by 0.002 or more.
// A ring this rate cannot hold gets no notch (see ringNotched); preparing at another rate redecides.
void Engine::updateRingNotches() noexcept
{
    if (notchResonance >= 0.0f && std::abs (resonance - notchResonance) < 0.002f)
        return;

    notchResonance = resonance;
    const auto& v = liveProfile;

    for (int k = 0; k < maxRings; ++k)
    {
        const auto& ring = v.rings[(size_t) k];
        if (v.ringsSet && k < v.ringCount && ringNotched (ring.frequency, sampleRate))
        {
            const float depth = ringNotchDepthDb (ring.strength, resonance);
            setChainSection (chain::firstRingNotch + k, ringNotch (ring.frequency, depth, sampleRate));
            notchHz[(size_t) k] = ring.frequency;
            notchDb[(size_t) k] = depth;
        }
        else
        {
            setChainSection (chain::firstRingNotch + k, BiquadCoeffs::identity());
            notchHz[(size_t) k] = 0.0f;
            notchDb[(size_t) k] = 0.0f;
        }
    }
}

} // namespace orvane
