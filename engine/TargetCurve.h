#pragma once

#include "../dsp/VoiceProfile.h"
#include "Layout.h"

#include <array>

namespace orvane
{

/** How much of the learned correction applies: none before 2 s of singing, all from 8 s. */
inline float learningAmount (const VoiceProfile& v) noexcept
{
    const float w = (v.learnedSec - 2.0f) / 6.0f;
    return w < 0.0f ? 0.0f : (1.0f < w ? 1.0f : w);
}

/** What a learned voice asks of the correction: per-band targets against the reference curve, and the
    bands the mud and honk dips sit on. */
struct VoiceTargets
{
    std::array<float, numBands> bandDb {}; // cut or boost per band, within targetLimits
    float amount = 0.0f;                   // learningAmount of the voice
    int mudBand = bands::defaultMud;
    int honkBand = bands::defaultHonk;
};

VoiceTargets voiceTargets (const VoiceProfile& v) noexcept;

} // namespace orvane
