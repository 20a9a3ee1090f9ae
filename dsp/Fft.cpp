#include "Fft.h"
#include "Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane
{

namespace
{
// Eight floats; functions here take and return only pointers, so the builds of the transform for each
// instruction set never pass a vector between them.
using V = simd::Floats8;
typedef float VSlot __attribute__ ((vector_size (32), aligned (4), may_alias));

#define ORVANE_INLINE ORVANE_ALWAYS_INLINE
#define ORVANE_LOAD(p) (*reinterpret_cast<const VSlot*> (p))
#define ORVANE_STORE(p) (*reinterpret_cast<VSlot*> (p))
#define ORVANE_MIX(a, b, ...) ORVANE_SHUFFLE_FLOATS8 (a, b, __VA_ARGS__)

#define ORVANE_LO(a, b) ORVANE_MIX (a, b, 0, 8, 1, 9, 2, 10, 3, 11)
#define ORVANE_HI(a, b) ORVANE_MIX (a, b, 4, 12, 5, 13, 6, 14, 7, 15)
#define ORVANE_INTERLEAVE(v0, v1, v2, v3, y)                                                  \
    do                                                                                        \
    {                                                                                         \
        const V t0 = ORVANE_LO (v0, v2), t1 = ORVANE_HI (v0, v2);                             \
        const V t2 = ORVANE_LO (v1, v3), t3 = ORVANE_HI (v1, v3);                             \
        ORVANE_STORE (y) = ORVANE_LO (t0, t2);                                                \
        ORVANE_STORE ((y) + 8) = ORVANE_HI (t0, t2);                                          \
        ORVANE_STORE ((y) + 16) = ORVANE_LO (t1, t3);                                         \
        ORVANE_STORE ((y) + 24) = ORVANE_HI (t1, t3);                                         \
    } while (false)
#define ORVANE_PLACE(v0, v1, v2, v3, y)                                                       \
    do                                                                                        \
    {                                                                                         \
        ORVANE_STORE (y) = ORVANE_MIX (v0, v1, 0, 1, 2, 3, 8, 9, 10, 11);                     \
        ORVANE_STORE ((y) + 8) = ORVANE_MIX (v2, v3, 0, 1, 2, 3, 8, 9, 10, 11);               \
        ORVANE_STORE ((y) + 16) = ORVANE_MIX (v0, v1, 4, 5, 6, 7, 12, 13, 14, 15);            \
        ORVANE_STORE ((y) + 24) = ORVANE_MIX (v2, v3, 4, 5, 6, 7, 12, 13, 14, 15);            \
    } while (false)

// How a pass lays its eight lanes: over p (stride 1), over two p and four q (stride 4), or over q.
enum class Lanes { overP, pairsOfP, overQ };

/** One radix-4 pass: with m = n / 4 and w = e^(-2 pi i / n), for every p < m and q < s, from
    a, b, c, d = x[q + s (p + j m)], j = 0..3:
        y[q + s (4p)]     = (a + c) + (b + d)
        y[q + s (4p + 1)] = w^p  ((a - c) - i (b - d))
        y[q + s (4p + 2)] = w^2p ((a + c) - (b + d))
        y[q + s (4p + 3)] = w^3p ((a - c) + i (b - d))
    `tw` holds Re w^kp then Im w^kp for k = 1, 2, 3, each as `count` floats in the pass's lane order. */
template <Lanes lanes>
ORVANE_INLINE void radix4Pass (const float* xr, const float* xi, float* yr, float* yi, int n, int s, const float* tw) noexcept
{
    const int m = n / 4;
    const int count = lanes == Lanes::pairsOfP ? 4 * m : m;
    const int outer = lanes == Lanes::overQ ? m : m * s / 8;
    const int inner = lanes == Lanes::overQ ? s / 8 : 1;

    for (int o = 0; o < outer; ++o)
    {
        const int p = lanes == Lanes::overP ? 8 * o : (lanes == Lanes::pairsOfP ? 2 * o : o);
        const int twIndex = lanes == Lanes::pairsOfP ? 4 * p : p;

        V w1r, w1i, w2r, w2i, w3r, w3i;
        if constexpr (lanes == Lanes::overQ)
        {
            w1r = V {} + tw[twIndex]; w1i = V {} + tw[count + twIndex];
            w2r = V {} + tw[2 * count + twIndex]; w2i = V {} + tw[3 * count + twIndex];
            w3r = V {} + tw[4 * count + twIndex]; w3i = V {} + tw[5 * count + twIndex];
        }
        else
        {
            w1r = ORVANE_LOAD (tw + twIndex); w1i = ORVANE_LOAD (tw + count + twIndex);
            w2r = ORVANE_LOAD (tw + 2 * count + twIndex); w2i = ORVANE_LOAD (tw + 3 * count + twIndex);
            w3r = ORVANE_LOAD (tw + 4 * count + twIndex); w3i = ORVANE_LOAD (tw + 5 * count + twIndex);
        }

        for (int u = 0; u < inner; ++u)
        {
            const int q = 8 * u;
            // Where a (j = 0) starts: over p the lanes are p..p+7, in pairs they are q = 0..3 of p and p + 1.
            const int in = lanes == Lanes::overQ ? q + s * p : (lanes == Lanes::overP ? p : 4 * p);
            const int jump = lanes == Lanes::overQ ? s * m : (lanes == Lanes::overP ? m : 4 * m);

            const V ar = ORVANE_LOAD (xr + in), ai = ORVANE_LOAD (xi + in);
            const V br = ORVANE_LOAD (xr + in + jump), bi = ORVANE_LOAD (xi + in + jump);
            const V cr = ORVANE_LOAD (xr + in + 2 * jump), ci = ORVANE_LOAD (xi + in + 2 * jump);
            const V dr = ORVANE_LOAD (xr + in + 3 * jump), di = ORVANE_LOAD (xi + in + 3 * jump);

            const V apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
            const V bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;

            // -i (b - d) = Im(b - d) - i Re(b - d)
            const V y0r = apcR + bpdR, y0i = apcI + bpdI;
            const V u1r = amcR + bmdI, u1i = amcI - bmdR;
            const V u2r = apcR - bpdR, u2i = apcI - bpdI;
            const V u3r = amcR - bmdI, u3i = amcI + bmdR;
            const V y1r = u1r * w1r - u1i * w1i, y1i = u1r * w1i + u1i * w1r;
            const V y2r = u2r * w2r - u2i * w2i, y2i = u2r * w2i + u2i * w2r;
            const V y3r = u3r * w3r - u3i * w3i, y3i = u3r * w3i + u3i * w3r;

            if constexpr (lanes == Lanes::overQ)
            {
                const int out = q + s * 4 * p;
                ORVANE_STORE (yr + out) = y0r; ORVANE_STORE (yi + out) = y0i;
                ORVANE_STORE (yr + out + s) = y1r; ORVANE_STORE (yi + out + s) = y1i;
                ORVANE_STORE (yr + out + 2 * s) = y2r; ORVANE_STORE (yi + out + 2 * s) = y2i;
                ORVANE_STORE (yr + out + 3 * s) = y3r; ORVANE_STORE (yi + out + 3 * s) = y3i;
            }
            else if constexpr (lanes == Lanes::overP)
            {
                // y[4p + k] for the eight p: interleave the four outputs.
                ORVANE_INTERLEAVE (y0r, y1r, y2r, y3r, yr + 4 * p);
                ORVANE_INTERLEAVE (y0i, y1i, y2i, y3i, yi + 4 * p);
            }
            else
            {
                // y[q + 4 (4p + k)]: sixteen floats per p, the first four lanes of each output for p,
                // the last four for p + 1.
                ORVANE_PLACE (y0r, y1r, y2r, y3r, yr + 16 * p);
                ORVANE_PLACE (y0i, y1i, y2i, y3i, yi + 16 * p);
            }
        }
    }
}

// The last pass when the size is not a power of four: n = 2, s = size / 2.
ORVANE_INLINE void radix2Pass (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
{
    for (int q = 0; q < s; q += 8)
    {
        const V ar = ORVANE_LOAD (xr + q), ai = ORVANE_LOAD (xi + q);
        const V br = ORVANE_LOAD (xr + q + s), bi = ORVANE_LOAD (xi + q + s);
        ORVANE_STORE (yr + q) = ar + br; ORVANE_STORE (yi + q) = ai + bi;
        ORVANE_STORE (yr + q + s) = ar - br; ORVANE_STORE (yi + q + s) = ai - bi;
    }
}

ORVANE_INLINE void transformBody (float* re, float* im, float* workRe, float* workIm, int size, const int* strides,
                                  int numPasses, bool finalRadix2, const float* twiddles, const int* offsets) noexcept
{
    float *xr = re, *xi = im, *yr = workRe, *yi = workIm;
    int n = size;
    for (int k = 0; k < numPasses; ++k)
    {
        const int s = strides[k];
        const float* tw = twiddles + offsets[k];
        if (s == 1)
            radix4Pass<Lanes::overP> (xr, xi, yr, yi, n, s, tw);
        else if (s == 4)
            radix4Pass<Lanes::pairsOfP> (xr, xi, yr, yi, n, s, tw);
        else
            radix4Pass<Lanes::overQ> (xr, xi, yr, yi, n, s, tw);
        std::swap (xr, yr);
        std::swap (xi, yi);
        n /= 4;
    }
    if (finalRadix2)
    {
        radix2Pass (xr, xi, yr, yi, size / 2);
        std::swap (xr, yr);
        std::swap (xi, yi);
    }
    if (xr != re)
    {
        std::memcpy (re, xr, sizeof (float) * (size_t) size);
        std::memcpy (im, xi, sizeof (float) * (size_t) size);
    }
}
#define ORVANE_TRANSFORM_ARGS float* re, float* im, float* workRe, float* workIm, int size, const int* strides, \
                              int numPasses, bool finalRadix2, const float* twiddles, const int* offsets
#define ORVANE_TRANSFORM_CALL re, im, workRe, workIm, size, strides, numPasses, finalRadix2, twiddles, offsets

#if ORVANE_X86_VARIANTS
ORVANE_TARGET_AVX512 void transformAvx512 (ORVANE_TRANSFORM_ARGS) noexcept { transformBody (ORVANE_TRANSFORM_CALL); }
ORVANE_TARGET_AVX2 void transformAvx2 (ORVANE_TRANSFORM_ARGS) noexcept { transformBody (ORVANE_TRANSFORM_CALL); }
#endif

void transform (simd::Isa path, ORVANE_TRANSFORM_ARGS) noexcept
{
#if ORVANE_X86_VARIANTS
    if (path == simd::Isa::avx512)
        return transformAvx512 (ORVANE_TRANSFORM_CALL);
    if (path == simd::Isa::avx2)
        return transformAvx2 (ORVANE_TRANSFORM_CALL);
#endif
    (void) path;
    transformBody (ORVANE_TRANSFORM_CALL);
}
#undef ORVANE_TRANSFORM_ARGS
#undef ORVANE_TRANSFORM_CALL
} // namespace

ComplexFft::ComplexFft (int order)
    : size (1 << std::clamp (order, 5, 20)), path (simd::isa())
{
    int n = size, s = 1;
    for (; n >= 4; n /= 4, s *= 4)
    {
        strides.push_back (s);
        offsets.push_back ((int) twiddles.size());

        // Factors in double, rounded once.
        const int m = n / 4, repeat = s == 4 ? 4 : 1;
        for (int k = 1; k <= 3; ++k)
            for (const bool imaginary : { false, true })
                for (int p = 0; p < m; ++p)
                {
                    const double angle = -2.0 * M_PI * (double) (k * p) / (double) n;
                    const auto v = (float) (imaginary ? std::sin (angle) : std::cos (angle));
                    twiddles.insert (twiddles.end(), (size_t) repeat, v);
                }
    }
    finalRadix2 = n == 2;
    scratchRe.assign ((size_t) size, 0.0f);
    scratchIm.assign ((size_t) size, 0.0f);
}

void ComplexFft::perform (float* re, float* im) noexcept
{
    transform (path, re, im, scratchRe.data(), scratchIm.data(), size, strides.data(), (int) strides.size(), finalRadix2,
               twiddles.data(), offsets.data());
}

} // namespace orvane
