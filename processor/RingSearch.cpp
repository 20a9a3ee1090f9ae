#include "OrvaneProcessor.h"

// Closing the ring search: the rings and the singer's pitch range go into the live voice, the notches
// are marked for redesign at the next block start, and the targets are rebuilt (the pitch range can
// limit low-mid cuts).
void OrvaneProcessor::finishRings (bool finishFit) noexcept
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
