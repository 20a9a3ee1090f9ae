#pragma once

#include "../dsp/Biquad.h"
#include "Layout.h"

namespace orvane
{

/** The filter a signal-following stage sets at a gain: the mud and honk dips are peaks (Q 1 and 0.9)
    on their bands, the presence lift a peak (Q 0.7) at 2.54 kHz, the air shelf a high shelf (Q 0.7)
    from 7 kHz; each below 0.45 fs. `band` is the dip's band on the third-octave grid; the lifts ignore
    it. The engine runs these, the editor draws them. */
BiquadCoeffs stageFilter (Stage stage, float gainDb, int band, double sampleRate) noexcept;

} // namespace orvane
