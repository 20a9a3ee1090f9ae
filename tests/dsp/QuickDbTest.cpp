#include "dsp/QuickDb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

// The stages take a quick comparison's answer without the exact one only when it clears the margin,
// so the estimate must stay within its stated error over every level an envelope can hold.
TEST (QuickDb, StaysWithinItsErrorFromTinyToHugeLevels)
{
    std::mt19937_64 rng (7);
    std::uniform_real_distribution<double> exponent (-300.0, 300.0);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i)
    {
        const double v = std::pow (10.0, exponent (rng));
        worst = std::max (worst, std::abs (orvane::quickDb (v) - 10.0 * std::log10 (v)));
    }
    // Mantissas next to the fold at sqrt(2) and powers of two, where the series is at its longest.
    for (double m : { 1.0, 1.4142135623730949, 1.4142135623730951, 1.4142135623730954, 1.9999999999999998 })
        for (int e = -1000; e <= 1000; e += 37)
        {
            const double v = std::ldexp (m, e);
            worst = std::max (worst, std::abs (orvane::quickDb (v) - 10.0 * std::log10 (v)));
        }
    EXPECT_LT (worst, orvane::quickDbError);
}

TEST (QuickDb, SurelyBelowNeedsRoomAndNeverTrustsNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double a, b; bool sure; };
    const Case cases[] = {
        { 1.0, 2.0, true },       // clear
        { 1.9995, 2.0, false },   // within the margin
        { 2.0, 1.0, false },      // above
        { 1.0e4 - 0.005, 1.0e4, false }, // single-precision rounding of large levels could close the gap
        { nan, 2.0, false },
        { 1.0, nan, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orvane::surelyBelow (c.a, c.b), c.sure) << c.a << " vs " << c.b;
}
