#include "EngineRig.h"
#include "plain/Tones.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::test;

// Ring notches against the sample rate: a voice learned at one rate can bring a ring that another rate
// cannot hold. Such a ring must not be notched at 0.45 fs, where it is not.

namespace
{
orvane::VoiceProfile voiceWithRing (float hz)
{
    orvane::VoiceProfile v;
    v.ringsSet = true;
    v.ringCount = 1;
    v.rings[0] = { hz, 6.5f }; // an 8 dB notch at the default resonance
    return v;
}

// A rig that designed its notches at 48 kHz first, then was prepared again at `rate`.
EngineRig rigMovedTo (double rate, float ringHz, float resonance)
{
    EngineRig rig (48000.0);
    rig.controls.resonance = resonance;
    rig.engine->adoptVoice (voiceWithRing (ringHz));
    rig.run (std::vector<float> (64, 0.0f), 64);
    rig.engine->prepare (rate, rig.controls);
    return rig;
}

double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// What the notches do to a sine at `hz`: the output against that of the same rig with the notches at
// 0 dB (resonance 0), so everything else in the chain cancels.
double measuredNotchDb (double rate, float ringHz, double hz)
{
    const int n = (int) rate;
    const auto tone = sineTone (hz, 0.02f, rate, n);
    auto notched = rigMovedTo (rate, ringHz, 0.6f);
    auto flat = rigMovedTo (rate, ringHz, 0.0f);
    return 20.0 * std::log10 (rms (notched.run (tone, 256), (size_t) n / 2) / rms (flat.run (tone, 256), (size_t) n / 2));
}
} // namespace

TEST (RingNotches, OnlyRingsTheRateCanHoldAreNotched)
{
    struct Case
    {
        double rate;
        float ringHz;
        bool notched;
    };
    const Case cases[] = {
        { 8000.0, 7900.0f, false },  // far past the Nyquist frequency
        { 8000.0, 4000.0f, false },  // at it
        { 16000.0, 7600.0f, false }, // below it, but above where notches stop (0.45 fs)
        { 16000.0, 7200.0f, true },  // exactly at 0.45 fs
        { 8000.0, 3000.0f, true },
        { 44100.0, 7900.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ringHz << " Hz at " << c.rate << " Hz");
        const double top = 0.45 * c.rate;
        const auto design = orvane::ringNotch (c.ringHz, -8.0, c.rate);
        for (double hz : { (double) c.ringHz, top })
        {
            if (hz >= 0.5 * c.rate)
                continue; // the rate cannot carry that tone
            EXPECT_NEAR (measuredNotchDb (c.rate, c.ringHz, hz), c.notched ? design.responseDb (hz, c.rate) : 0.0, 0.05) << "at " << hz << " Hz";
        }

        // What the editor draws follows, and each preparation decides again.
        auto rig = rigMovedTo (c.rate, c.ringHz, 0.6f);
        rig.run (std::vector<float> (64, 0.0f), 64);
        EXPECT_EQ (rig.report().notchHz[0], c.notched ? c.ringHz : 0.0f);
        EXPECT_EQ (rig.report().notchDb[0], c.notched ? -8.0f : 0.0f);
        rig.engine->prepare (48000.0, rig.controls);
        rig.run (std::vector<float> (64, 0.0f), 64);
        EXPECT_EQ (rig.report().notchHz[0], c.ringHz);
        EXPECT_EQ (rig.report().notchDb[0], -8.0f);
    }
}
