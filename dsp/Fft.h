#pragma once

#include "Vectors.h"

#include <vector>

namespace orvane
{

/** Forward complex FFT of a power-of-two size (32 or more), single precision, with the real and
    imaginary parts in separate arrays: X[k] = sum over j of x[j] e^(-2 pi i j k / size), unscaled.

    Radix-4 passes in self-sorting (Stockham) order, so no bit reversal; every pass reads one buffer and
    writes the other, eight lanes at a time. The arithmetic is the same on every processor (no fused
    multiply-adds), so the spectrum does not depend on the machine. The constructor allocates; `perform`
    never does. */
class ComplexFft
{
public:
    explicit ComplexFft (int order);

    int getSize() const noexcept { return size; }

    /** Transforms re and im (size values each) in place. */
    void perform (float* re, float* im) noexcept;

private:
    int size = 0;
    simd::Isa path;
    std::vector<int> strides; // per radix-4 pass: s, the distance between the sequences it combines
    std::vector<int> offsets; // per radix-4 pass: where its factors start in `twiddles`
    bool finalRadix2 = false;
    // Per pass and k = 1..3: Re, then Im of e^(-2 pi i k p / n), laid out as the pass reads them.
    std::vector<float> twiddles;
    std::vector<float> scratchRe, scratchIm;
};

} // namespace orvane
