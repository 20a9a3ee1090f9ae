/*
 * Checks filter designs against known decibel responses, then checks that the section which runs
 * them delivers what the designs promise. A table pins designs at frequencies where the gain is
 * known in closed form, and zero-gain designs are swept across the spectrum for flatness. The last
 * test drives sines through a section and compares measured power with responseDb, so it leans on
 * the response calculation that the earlier tests pin down.
 */
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using orvane::BiquadCoeffs;
using orvane::BiquadSection;

namespace
{
struct DesignCase
{
    std::string name;
    BiquadCoeffs c;
    double probeHz, expectedDb, tolerance;
};

const double fs = 48000.0;
}

TEST (Biquad, DesignsMeetTheirDefiningResponses)
{
    const DesignCase cases[] = {
        { "peak centre +6", BiquadCoeffs::peaking (1000.0, 6.0, 1.6, fs), 1000.0, 6.0, 1e-9 },
        { "peak centre -8 Q8", BiquadCoeffs::peaking (3300.0, -8.0, 8.0, fs), 3300.0, -8.0, 1e-9 },
        { "peak far below", BiquadCoeffs::peaking (4000.0, 9.0, 1.6, fs), 20.0, 0.0, 0.01 },
        { "low shelf DC", BiquadCoeffs::lowShelf (126.0, -5.0, 0.7, fs), 0.0, -5.0, 1e-9 },
        { "low shelf Nyquist", BiquadCoeffs::lowShelf (126.0, -5.0, 0.7, fs), fs / 2, 0.0, 1e-6 },
        { "high shelf DC", BiquadCoeffs::highShelf (7000.0, 4.0, 0.7, fs), 0.0, 0.0, 1e-9 },
        { "high shelf Nyquist", BiquadCoeffs::highShelf (7000.0, 4.0, 0.7, fs), fs / 2, 4.0, 1e-6 },
        { "low-pass DC", BiquadCoeffs::lowPass (4800.0, fs), 0.0, 0.0, 1e-9 },
        { "low-pass corner", BiquadCoeffs::lowPass (4800.0, fs), 4800.0, 20.0 * std::log10 (0.707), 1e-6 },
        { "band-pass centre", BiquadCoeffs::bandPass (1000.0, 2.0, fs), 1000.0, 0.0, 1e-9 },
        // Zeros on the unit circle report the -180 dB floor, never minus infinity.
        { "band-pass DC zero", BiquadCoeffs::bandPass (1000.0, 2.0, fs), 0.0, -180.0, 0.0 },
        { "low-pass Nyquist zero", BiquadCoeffs::lowPass (4800.0, fs), fs / 2, -180.0, 0.0 },
        { "identity", BiquadCoeffs::identity(), 1234.0, 0.0, 0.0 },
    };

    // EXPECT_NEAR accepts a difference up to and including its bound, so a tolerance of 0.0
    // demands exact equality, as the -180 dB floor and the identity do.
    for (const auto& k : cases)
        EXPECT_NEAR (k.c.responseDb (k.probeHz, fs), k.expectedDb, k.tolerance) << k.name;
}

TEST (Biquad, ZeroGainIsFlatAndIdentityIsExact)
{
    const std::function<BiquadCoeffs (double)> designs[] = {
        [] (double f) { return BiquadCoeffs::peaking (f, 0.0, 1.6, fs); },
        [] (double f) { return BiquadCoeffs::lowShelf (f, 0.0, 0.7, fs); },
        [] (double f) { return BiquadCoeffs::highShelf (f, 0.0, 0.7, fs); },
    };

    for (const auto& design : designs)
        for (double f = 20.0; f < 24000.0; f *= 1.37)
        {
            // The design stays at 2000 Hz while the probe climbs geometrically: 20, 27.4, 37.5 Hz
            // and so on, below 24 kHz.
            const auto c = design (2000.0);
            EXPECT_NEAR (c.responseDb (f, fs), 0.0, 1e-9) << f;
        }

    for (double f = 0.0; f <= 24000.0; f += 997.0)
        EXPECT_EQ (BiquadCoeffs::identity().responseDb (f, fs), 0.0);
    EXPECT_TRUE (BiquadCoeffs::identity().isIdentity());
    // A gain as small as 0.1 dB must still count as a real filter.
    EXPECT_FALSE (BiquadCoeffs::peaking (1000.0, 0.1, 1.0, fs).isIdentity());
}

TEST (Biquad, SineThroughSectionMatchesResponse)
{
    // Run a sine through the section in transposed direct form II and compare the steady-state
    // gain with the analytic response.
    const BiquadCoeffs designs[] = {
        BiquadCoeffs::peaking (2539.84, 7.5, 1.6, fs),
        BiquadCoeffs::peaking (3300.0, -8.0, 8.0, fs),
        BiquadCoeffs::lowShelf (125.99, -6.0, 0.7, fs),
        BiquadCoeffs::highShelf (8063.49, 3.0, 0.7, fs),
        BiquadCoeffs::lowPass (4800.0, fs),
    };
    // 2539.84 and 3300 Hz hit the peak centres; 3450 Hz sits on the steep flank of the Q 8 cut.
    const double probes[] = { 90.0, 700.0, 2539.84, 3300.0, 3450.0, 9000.0 };

    for (const auto& c : designs)
        for (const double f : probes)
        {
            // Built anew for each probe, so no filter state carries over from the previous sine.
            BiquadSection s { c };
            // At 48 kHz this skips 0.5 s while the start-up transient dies away, then measures for
            // 2 s, which is 180 periods at 90 Hz.
            const int settle = 24000, measure = 96000;
            double inPower = 0.0, outPower = 0.0;
            for (int i = 0; i < settle + measure; ++i)
            {
                const double x = std::sin (2.0 * M_PI * f * i / fs);
                const double y = s.process (x);
                if (i >= settle)
                {
                    inPower += x * x;
                    outPower += y * y;
                }
            }
            // These are powers, hence 10 and not 20 before the logarithm: doubling the amplitude
            // gives a ratio of 4, or 6.02 dB.
            EXPECT_NEAR (10.0 * std::log10 (outPower / inPower), c.responseDb (f, fs), 0.01) << f;
        }
}
