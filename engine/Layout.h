#pragma once

#include "../dsp/VoiceProfile.h"

#include <array>

namespace orvane
{

//==============================================================================
/** The four signal-following stages, in the one order the engine's report, the meters, the trace and
    the tests use. */
enum class Stage
{
    mudDip,
    honkDip,
    presenceLift,
    airShelf,
};
constexpr int numStages = 4;
constexpr std::array<Stage, numStages> allStages { Stage::mudDip, Stage::honkDip, Stage::presenceLift, Stage::airShelf };

constexpr int indexOf (Stage s) noexcept { return static_cast<int> (s); }

/** Dips cut, lifts boost: the direction a stage's hold follows. */
constexpr bool isDip (Stage s) noexcept { return s == Stage::mudDip || s == Stage::honkDip; }

//==============================================================================
/** Sections of the correction chain, by slot. Each channel runs them in `chainOrder`. */
namespace chain
{
    constexpr int firstLearned = 0; // 11 learned sections: slots 0..10
    constexpr int mudDip = firstLearned + numLearnedSections;
    constexpr int honkDip = mudDip + 1;
    constexpr int presenceLift = honkDip + 1;
    constexpr int airShelf = presenceLift + 1;
    constexpr int firstRingNotch = airShelf + 1; // maxRings notches
    constexpr int numSections = firstRingNotch + maxRings;
} // namespace chain

/** The order the sections run in: the learned EQ, the dips, the ring notches, then the presence lift
    and the air shelf. */
constexpr std::array<int, chain::numSections> chainOrder = []
{
    std::array<int, chain::numSections> order {};
    int n = 0;
    for (int j = 0; j < numLearnedSections; ++j)
        order[(size_t) n++] = chain::firstLearned + j;
    order[(size_t) n++] = chain::mudDip;
    order[(size_t) n++] = chain::honkDip;
    for (int k = 0; k < maxRings; ++k)
        order[(size_t) n++] = chain::firstRingNotch + k;
    order[(size_t) n++] = chain::presenceLift;
    order[(size_t) n++] = chain::airShelf;
    return order;
}();

//==============================================================================
/** A run of bands on the third-octave grid, both ends included. */
struct BandGroup
{
    int first, last;
};

namespace bands
{
    constexpr BandGroup lowMids { 2, 7 };    // 160..500 Hz: mud
    constexpr BandGroup body { 2, 10 };      // 160 Hz..1 kHz: what the air is measured against
    constexpr BandGroup presence { 13, 17 }; // 2..5 kHz
    constexpr BandGroup air { 17, 20 };      // 5..10 kHz
    constexpr BandGroup honkRegion { 8, 12 }; // 630 Hz..1.6 kHz: where the honk dip may sit
    constexpr BandGroup voiced { 0, 10 };     // the singing test: voiced energy lies below 1 kHz...
    constexpr BandGroup sibilant { 16, 20 };  // ...an S, a T or a breath above 4 kHz
    constexpr int defaultMud = 5;             // 320 Hz
    constexpr int defaultHonk = 10;           // 1 kHz
} // namespace bands

/** sum = x[first] + x[first + 1] + ... + x[last], added in that order (the order matters to the last
    bit). The sum is written through a reference: it may be a vector, which a function must not return. */
template <typename T, typename Array>
inline void sumOver (T& sum, const Array& x, BandGroup g) noexcept
{
    sum = x[g.first];
#pragma GCC unroll 24
    for (int i = g.first + 1; i <= g.last; ++i)
        sum += x[i];
}

} // namespace orvane
