#pragma once

// Orvane's vector code: GCC's vector types (clang reads them too), and one rule for choosing the
// instruction set.
//
// The rule: on x86-64 each hot loop is built three times, for AVX-512, for AVX2 and for any x86-64
// (SSE2), as functions marked ORVANE_TARGET_AVX512 / ORVANE_TARGET_AVX2 around one always-inline
// body; simd::isa() names the one to run, chosen once per process: the widest this processor runs,
// capped by ORVANE_MAX_ISA (avx512, avx2 or sse2; any other value is ignored). Elsewhere the loops
// are built once. No variant may fuse a multiply and an add (every source here builds with
// -ffp-contract=off), so every path, every compiler, every architecture and the sanitizer builds
// give the same bits.
//
// A function taking or returning a vector would change its ABI between variants, so the helpers that
// touch vectors are macros.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ORVANE_X86_VARIANTS 1
 #define ORVANE_TARGET_AVX512 __attribute__ ((target ("avx512f")))
 #define ORVANE_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define ORVANE_X86_VARIANTS 0
#endif

#if defined(__GNUC__) || defined(__clang__)
 #define ORVANE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define ORVANE_ALWAYS_INLINE inline
#endif

namespace orvane::simd
{
using Pair = double __attribute__ ((vector_size (16)));  // one value of both channels
using Quad = double __attribute__ ((vector_size (32)));
using Oct = double __attribute__ ((vector_size (64)));
using Floats8 = float __attribute__ ((vector_size (32)));
using QuadIndex = long long __attribute__ ((vector_size (32)));
using OctIndex = long long __attribute__ ((vector_size (64)));
using Floats8Index = int __attribute__ ((vector_size (32)));

// Views of an array's elements as one vector, for ORVANE_QUAD and ORVANE_OCT.
using QuadSlot = double __attribute__ ((vector_size (32), may_alias));
using OctSlot = double __attribute__ ((vector_size (64), may_alias));

/** The instruction sets the hot loops are built for, narrowest first. */
enum class Isa
{
    portable, // one build for whatever the compiler targets (every architecture but x86-64)
    sse2,     // any x86-64
    avx2,
    avx512,
};

/** The instruction set the hot loops use in this process: the widest this processor runs, capped by
    ORVANE_MAX_ISA. Chosen at the first call; call it first where allocating is fine (set-up). */
Isa isa() noexcept;

/** The path's name as ORVANE_MAX_ISA spells it ("portable" off x86-64). */
const char* isaName (Isa path) noexcept;

/** Whether this processor runs the named extension ("avx2", "avx512f", "fma"); false off x86-64. */
inline bool cpuHas ([[maybe_unused]] const char* feature) noexcept
{
#if ORVANE_X86_VARIANTS
    __builtin_cpu_init();
    const auto is = [feature] (const char* name) { return __builtin_strcmp (feature, name) == 0; };
    return is ("avx512f") ? __builtin_cpu_supports ("avx512f") != 0
         : is ("avx2") ? __builtin_cpu_supports ("avx2") != 0
         : is ("fma") ? __builtin_cpu_supports ("fma") != 0
                      : false;
#else
    return false;
#endif
}
} // namespace orvane::simd

#define ORVANE_QUAD(p) (*reinterpret_cast<orvane::simd::QuadSlot*> (p))
#define ORVANE_OCT(p) (*reinterpret_cast<orvane::simd::OctSlot*> (p))

// Lanes of a and b picked by index (b's lanes follow a's): one vector of the same type.
#if defined(__clang__)
 #define ORVANE_SHUFFLE4(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
 #define ORVANE_SHUFFLE8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
 #define ORVANE_SHUFFLE_FLOATS8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
 #define ORVANE_SHUFFLE4(a, b, ...) __builtin_shuffle (a, b, orvane::simd::QuadIndex { __VA_ARGS__ })
 #define ORVANE_SHUFFLE8(a, b, ...) __builtin_shuffle (a, b, orvane::simd::OctIndex { __VA_ARGS__ })
 #define ORVANE_SHUFFLE_FLOATS8(a, b, ...) __builtin_shuffle (a, b, orvane::simd::Floats8Index { __VA_ARGS__ })
#endif
