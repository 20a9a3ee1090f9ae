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
    // v = m 2^e with m in [sqrt(1/2), sqrt(2)), found without a branch: the exponent of v / sqrt(1/2).
    std::uint64_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    const std::int64_t e = (std::int64_t) (bits - 0x3fe6a09e667f3bcdull) >> 52; // arithmetic shift
    bits -= (std::uint64_t) e << 52;
    double m;
    std::memcpy (&m, &bits, sizeof m);

    // ln m = 2 atanh r with |r| <= 0.1716: the series up to r^7 leaves less than 4e-8.
    const double r = (m - 1.0) / (m + 1.0), r2 = r * r;
    const double ln = 2.0 * r * (1.0 + r2 * (1.0 / 3.0 + r2 * (1.0 / 5.0 + r2 * (1.0 / 7.0))));
    return 3.0102999566398120 * (double) e + 4.3429448190325183 * ln;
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
