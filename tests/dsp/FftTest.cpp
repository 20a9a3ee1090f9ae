#include "plain/AllocationCounter.h"
#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace
{
// The transform by its definition, in double precision.
std::vector<std::complex<double>> directDft (const std::vector<float>& re, const std::vector<float>& im)
{
    const size_t n = re.size();
    std::vector<std::complex<double>> out (n);
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (size_t j = 0; j < n; ++j)
        {
            const double angle = -2.0 * M_PI * (double) ((j * k) % n) / (double) n;
            sum += std::complex<double> (re[j], im[j]) * std::polar (1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}
} // namespace

TEST (ComplexFft, MatchesTheDefinitionAtEverySize)
{
    // Powers of four and the sizes that end in a radix-2 pass; noise plus a tone, so both the floor
    // and a peak are checked.
    std::uint32_t state = 1u;
    const auto uniform = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((state >> 8) * (2.0 / 16777216.0) - 1.0);
    };

    for (int order = 5; order <= 12; ++order)
    {
        const int n = 1 << order;
        std::vector<float> re ((size_t) n), im ((size_t) n);
        for (int j = 0; j < n; ++j)
        {
            re[(size_t) j] = uniform() + (float) std::cos (2.0 * M_PI * 3.0 * j / n);
            im[(size_t) j] = uniform();
        }
        const auto expected = directDft (re, im);

        orvane::ComplexFft fft (order);
        ASSERT_EQ (fft.getSize(), n);
        {
            orvane::test::AllocationCounter counter;
            fft.perform (re.data(), im.data());
            EXPECT_EQ (counter.count(), 0u);
        }

        // Single-precision rounding grows with log2 n; the reference's scale is sqrt(n) per bin.
        double worst = 0.0;
        for (int k = 0; k < n; ++k)
            worst = std::max (worst, std::abs (std::complex<double> (re[(size_t) k], im[(size_t) k]) - expected[(size_t) k]));
        EXPECT_LT (worst / std::sqrt ((double) n), 2e-6 * order) << "size " << n;
    }
}
