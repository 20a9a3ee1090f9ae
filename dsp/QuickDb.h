#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvane
{
/** 10 log10(v) for a positive, normal v, within quickDbError of the library's value, in a few
    multiplies and one divide. The stages use it only to see that a comparison comes out the same
    way with room to spare; when it is close they ask std::log10. */
inline double quickDb (double v) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    int e = (int) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m); // v = m 2^e, m in [1, 2)
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh r with |r| <= 0.1716: the series up to r^7 leaves less than 4e-8.
    const double r = (m - 1.0) / (m + 1.0), r2 = r * r;
    const double ln = 2.0 * r * (1.0 + r2 * (1.0 / 3.0 + r2 * (1.0 / 5.0 + r2 * (1.0 / 7.0))));
    return 3.0102999566398120 * e + 4.3429448190325183 * ln;
}

/** A bound on |quickDb (v) - 10 log10 (v)|, with a wide margin. */
constexpr double quickDbError = 1.0e-5;

/** Room a quick comparison must clear before its answer is taken without the exact one. */
constexpr double quickDbMargin = 1.0e-3;

/** True when a lies below b by more than quick estimates' errors and the single-precision rounding of
    the exact comparison could make up; false when it is close, or either is NaN. */
inline bool surelyBelow (double a, double b) noexcept
{
    return a < b - (quickDbMargin + 1.0e-6 * (std::fabs (a) + std::fabs (b)));
}
} // namespace orvane
