/*
 * Turns filter settings into normalised second-order coefficients and evaluates the decibel
 * response that such coefficients give. The peaking and shelf designs draw their shared terms from
 * one helper, while the band-pass and low-pass work out their own. Each design divides through by
 * a0 before returning, so the result can go straight into a running section.
 */
#include "Biquad.h"

#include <complex>

namespace orvane
{

double BiquadCoeffs::responseDb (double frequency, double sampleRate) const noexcept
{
    // The angle is negative because z1 stands for z^-1: at a quarter of the sample rate theta is
    // -pi/2 and z1 is -i.
    const double theta = -2.0 * M_PI * frequency / sampleRate;
    const std::complex<double> z1 (std::cos (theta), std::sin (theta));
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = b0 + b1 * z1 + b2 * z2;
    const std::complex<double> den = 1.0 + a1 * z1 + a2 * z2;
    const std::complex<double> h = num / den;
    const double m = std::hypot (h.real(), h.imag());
    // fmax also drops a NaN magnitude, which therefore reads as -180 dB.
    return 20.0 * std::log10 (std::fmax (m, 1e-9));
}

namespace
{
struct Common
{
    // A is the square root of the linear gain: 20 dB gives A = 3.162, and a peak reaches A * A =
    // 10 at its centre.
    double A, cosw, alpha;

    Common (double f, double gainDb, double q, double fs) noexcept
        : A (std::pow (10.0, gainDb / 40.0))
    {
        const double w0 = 2.0 * M_PI * f / fs;
        cosw = std::cos (w0);
        // Positive only while f lies between 0 and fs / 2; just above that it turns negative and
        // the poles leave the unit circle. q must not be zero.
        alpha = std::sin (w0) / (2.0 * q);
    }
};
} // namespace

BiquadCoeffs BiquadCoeffs::peaking (double f, double gainDb, double q, double fs) noexcept
{
    const Common k (f, gainDb, q, fs);
    const double a0 = 1.0 + k.alpha / k.A;
    return { (1.0 + k.alpha * k.A) / a0, -2.0 * k.cosw / a0, (1.0 - k.alpha * k.A) / a0,
             -2.0 * k.cosw / a0, (1.0 - k.alpha / k.A) / a0 };
}

BiquadCoeffs BiquadCoeffs::lowShelf (double f, double gainDb, double q, double fs) noexcept
{
    const Common k (f, gainDb, q, fs);
    const double A = k.A, c = k.cosw, beta = 2.0 * std::sqrt (A) * k.alpha;
    const double a0 = (A + 1.0) + (A - 1.0) * c + beta;
    // The gain is A * A at 0 Hz and exactly 1 at fs / 2; highShelf swaps the two ends by flipping
    // the sign of each cosine term.
    return { A * ((A + 1.0) - (A - 1.0) * c + beta) / a0,
             2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0,
             A * ((A + 1.0) - (A - 1.0) * c - beta) / a0,
             -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0,
             ((A + 1.0) + (A - 1.0) * c - beta) / a0 };
}

BiquadCoeffs BiquadCoeffs::highShelf (double f, double gainDb, double q, double fs) noexcept
{
    const Common k (f, gainDb, q, fs);
    const double A = k.A, c = k.cosw, beta = 2.0 * std::sqrt (A) * k.alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * c + beta;
    return { A * ((A + 1.0) + (A - 1.0) * c + beta) / a0,
             -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0,
             A * ((A + 1.0) + (A - 1.0) * c - beta) / a0,
             2.0 * ((A - 1.0) - (A + 1.0) * c) / a0,
             ((A + 1.0) - (A - 1.0) * c - beta) / a0 };
}

BiquadCoeffs BiquadCoeffs::bandPass (double f, double k, double fs) noexcept
{
    const double w0 = 2.0 * M_PI * limitFrequency (f, fs) / fs;
    const double alpha = std::sin (w0) / k;
    const double a0 = 1.0 + alpha;
    // BandPassBank stores neither b1 nor b2 and rebuilds them as 0 and -b0, so this shape must
    // stay.
    return { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha) / a0 };
}

BiquadCoeffs BiquadCoeffs::lowPass (double f, double fs) noexcept
{
    const double w0 = 2.0 * M_PI * f / fs;
    const double c = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double a0 = 1.0 + alpha;
    return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

} // namespace orvane
