/*
 * Picks the instruction set for the hot loops at the first call and keeps it in a function-local
 * static, so later calls only read the result.
 */
#include "Vectors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvane::simd
{

namespace
{
Isa choosePath() noexcept
{
#if ORVANE_X86_VARIANTS
    const Isa widest = cpuHas ("avx512f") ? Isa::avx512 : cpuHas ("avx2") ? Isa::avx2 : Isa::sse2;
    // The cap can only lower the choice, because min relies on Isa running narrowest first: avx512
    // on an AVX2 machine stays avx2.
    if (const char* cap = std::getenv ("ORVANE_MAX_ISA"))
        for (const Isa path : { Isa::sse2, Isa::avx2, Isa::avx512 })
            if (std::strcmp (cap, isaName (path)) == 0)
                return std::min (widest, path);
    return widest;
#else
    return Isa::portable;
#endif
}
} // namespace

Isa isa() noexcept
{
    static const Isa path = choosePath();
    return path;
}

const char* isaName (Isa path) noexcept
{
    switch (path)
    {
        case Isa::sse2: return "sse2";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
        case Isa::portable: break;
    }
    return "portable";
}

} // namespace orvane::simd
