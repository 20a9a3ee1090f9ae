#include "Engine.h"

#include <cmath>

namespace orvane
{

// The learned correction in the audio path: sections 0..10 of both chains follow clarity times the
// fitted gains, at once after a reset, otherwise through a 0.3 s glide stepped every control tick.

void Engine::applyLearnedEq() noexcept
{
    for (int j = 0; j < numLearnedSections; ++j)
    {
        setChainSection (chain::firstLearned + j, EqFitter::designSection (j, appliedGains[(size_t) j], sampleRate));
        designedGains[(size_t) j] = appliedGains[(size_t) j];
    }
}

void Engine::glideLearnedGains() noexcept
{
    bool moved = false;
    for (size_t j = 0; j < appliedGains.size(); ++j)
    {
        const float target = clarity * fittedGains[j];
        if (appliedGains[j] != target)
        {
            const float before = appliedGains[j];
            appliedGains[j] += (target - appliedGains[j]) * glideCoeff;
            if (std::abs (target - appliedGains[j]) < 0.005f)
                appliedGains[j] = target;
            moved = moved || appliedGains[j] != before;
        }
    }

    if (! moved)
        return;

    // Only sections that moved a hundredth of a dB are redesigned.
    for (int j = 0; j < numLearnedSections; ++j)
    {
        if (std::abs (appliedGains[(size_t) j] - designedGains[(size_t) j]) >= 0.01f)
        {
            setChainSection (chain::firstLearned + j, EqFitter::designSection (j, appliedGains[(size_t) j], sampleRate));
            designedGains[(size_t) j] = appliedGains[(size_t) j];
        }
    }
}

} // namespace orvane
