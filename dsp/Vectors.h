#pragma once

// Orvane's vector code: GCC's vector types (clang reads them too), and one rule for choosing the
// instruction set.
//
// The rule: on x86-64 a hot loop is marked ORVANE_VECTOR_CLONES and GCC builds it three times, for
// AVX-512, for AVX2 and for any x86-64; the loader picks the widest this processor runs. A
// kernel whose variants a test compares is instead built per instruction set with `target` and chosen
// with cpuHas(). No variant may fuse a multiply and an add (every source here builds with
// -ffp-contract=off), so every variant, every compiler and the sanitizer build give the same bits.
//
// A function taking or returning a vector would change its ABI between variants, so the helpers that
// touch vectors are macros.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ORVANE_X86_VARIANTS 1
#else
 #define ORVANE_X86_VARIANTS 0
#endif

// clang 14 wants target_clones on every declaration, and then a call from another source file goes to
// the resolver itself instead of the function it picks, so nothing is computed; clang builds the hot
// loops once, for any x86-64 (the same bits, fewer lanes at a time).
#if ORVANE_X86_VARIANTS && ! defined(__clang__)
 #define ORVANE_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define ORVANE_VECTOR_CLONES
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
