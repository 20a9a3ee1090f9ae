#pragma once

#include <cmath>

namespace orvane
{

/** Normalised biquad coefficients (already divided by a0):
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** Magnitude response in dB, floored at -180 dB so a zero on the unit circle stays finite. */
    double responseDb (double frequency, double sampleRate) const noexcept;

    bool isIdentity() const noexcept { return b0 == 1.0 && b1 == 0.0 && b2 == 0.0 && a1 == 0.0 && a2 == 0.0; }

    static BiquadCoeffs identity() noexcept { return {}; }

    // Audio-EQ-cookbook designs. Gains in dB enter as A = 10^(g/40); alpha = sin(w0) / (2Q).
    // The caller limits the frequency (most uses clamp it to 0.45 fs).
    static BiquadCoeffs peaking (double frequency, double gainDb, double q, double sampleRate) noexcept;
    static BiquadCoeffs lowShelf (double frequency, double gainDb, double q, double sampleRate) noexcept;
    static BiquadCoeffs highShelf (double frequency, double gainDb, double q, double sampleRate) noexcept;

    /** Constant-peak (0 dB) band-pass with alpha = sin(w0) / k, frequency limited to 0.45 fs. */
    static BiquadCoeffs bandPass (double frequency, double k, double sampleRate) noexcept;

    /** Second-order low-pass, alpha = sin(w0) / 1.414. */
    static BiquadCoeffs lowPass (double frequency, double sampleRate) noexcept;
};

/** Coefficients plus state, run in transposed direct form II. New coefficients replace
    the old ones in place; the state is kept so a redesign never clicks. */
struct BiquadSection
{
    BiquadCoeffs c;
    double s1 = 0.0, s2 = 0.0;

    inline double process (double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }
};

/** N band-passes of the constant-skirt kind BiquadCoeffs::bandPass designs (b1 = 0, b2 = -b0) on the
    same input, kept as parallel arrays so they run side by side; only b0, a1 and a2 are stored. A lane
    that is never set stays silent. */
template <int N>
struct BandPassBank
{
    alignas (64) double b0[N] {};
    alignas (64) double a1[N] {};
    alignas (64) double a2[N] {};
    alignas (64) double s1[N] {};
    alignas (64) double s2[N] {};

    void set (int i, const BiquadCoeffs& c) noexcept
    {
        b0[i] = c.b0; a1[i] = c.a1; a2[i] = c.a2;
    }

    BiquadCoeffs coeffs (int i) const noexcept { return { b0[i], 0.0, -b0[i], a1[i], a2[i] }; }

    void reset() noexcept
    {
        for (int i = 0; i < N; ++i)
            s1[i] = s2[i] = 0.0;
    }
};

/** A frequency limited to 0.45 of the sample rate, as every design except the learned low shelf uses. */
inline double limitFrequency (double frequency, double sampleRate) noexcept
{
    return std::fmin (frequency, 0.45 * sampleRate);
}

} // namespace orvane
