#include "DemoVocal.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvane::demo
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

//==============================================================================
// Deterministic helpers: a fixed-seed generator and the few filters the demo needs.

struct Lcg
{
    std::uint32_t state;

    std::uint32_t next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }

    double uniform() noexcept { return (double) (next() >> 8) * (1.0 / 16777216.0); } // [0, 1)
    int below (int n) noexcept { return std::min (n - 1, (int) (uniform() * n)); }
    double noise() noexcept { return uniform() + uniform() - 1.0; } // triangular, -1..1
};

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    static Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        Biquad q;
        q.b0 = b0 / a0;
        q.b1 = b1 / a0;
        q.b2 = b2 / a0;
        q.a1 = a1 / a0;
        q.a2 = a2 / a0;
        return q;
    }

    // Cookbook designs; the frequency is kept below 0.45 of the rate so low rates stay stable.
    static double omega (double hz, double sr) noexcept { return twoPi * std::min (hz, 0.45 * sr) / sr; }

    static Biquad peaking (double hz, double gainDb, double q, double sr) noexcept
    {
        const double w = omega (hz, sr), A = std::pow (10.0, gainDb / 40.0), al = std::sin (w) / (2.0 * q);
        return normalised (1.0 + al * A, -2.0 * std::cos (w), 1.0 - al * A, 1.0 + al / A, -2.0 * std::cos (w), 1.0 - al / A);
    }

    static Biquad highShelf (double hz, double gainDb, double q, double sr) noexcept
    {
        const double w = omega (hz, sr), A = std::pow (10.0, gainDb / 40.0), al = std::sin (w) / (2.0 * q);
        const double c = std::cos (w), r = 2.0 * std::sqrt (A) * al;
        return normalised (A * ((A + 1.0) + (A - 1.0) * c + r), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                           A * ((A + 1.0) + (A - 1.0) * c - r), (A + 1.0) - (A - 1.0) * c + r,
                           2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - r);
    }

    static Biquad lowPass (double hz, double sr) noexcept
    {
        const double w = omega (hz, sr), al = std::sin (w) / (2.0 * 0.7071), c = std::cos (w);
        return normalised ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + al, -2.0 * c, 1.0 - al);
    }

    static Biquad highPass (double hz, double sr) noexcept
    {
        const double w = omega (hz, sr), al = std::sin (w) / (2.0 * 0.7071), c = std::cos (w);
        return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + al, -2.0 * c, 1.0 - al);
    }
};

//==============================================================================
// The voice: a band-limited glottal source whose harmonics are weighted by a vowel's formants.

enum Vowel
{
    vowelA,
    vowelE,
    vowelI,
    vowelO,
    vowelU,
    numVowels
};

constexpr int numFormants = 5;

struct VowelShape
{
    std::array<double, numFormants> hz, bandwidth, gainDb;
};

// Sung vowels: formant frequencies, bandwidths and levels, a little closer to each other than in
// speech, as singers even their vowels out.
const std::array<VowelShape, numVowels> vowelShapes { {
    { { 680, 1150, 2600, 3400, 4300 }, { 130, 170, 200, 240, 280 }, { 0.0, -2, -8, -12, -17 } },   // a
    { { 500, 1650, 2600, 3400, 4300 }, { 130, 170, 200, 240, 280 }, { -1.5, -3, -6, -11, -17 } },  // e
    { { 360, 1950, 2800, 3500, 4300 }, { 130, 170, 200, 240, 280 }, { -2.5, -4, -5, -11, -17 } },  // i
    { { 520, 920, 2500, 3400, 4300 }, { 130, 170, 200, 240, 280 }, { -1.0, -2, -10, -14, -19 } },  // o
    { { 400, 820, 2450, 3400, 4300 }, { 130, 170, 200, 240, 280 }, { -2.5, -4, -11, -15, -20 } },  // u
} };

enum class Colour
{
    plain,
    swell, // close to the microphone: 150..500 Hz up by 11 dB
    nasal, // 794 Hz..1.78 kHz up by 10 dB, flat across the stretch
    dark   // presence (2..5 kHz) down by 7 dB
};

/** A gain of gainDb over [lo, hi], fading to nothing over a sixth of an octave on either side. */
double stretchGain (double f, double lo, double hi, double gainDb) noexcept
{
    constexpr double edge = 1.0 / 6.0;
    const double l = std::log2 (f), a = std::log2 (lo), b = std::log2 (hi);
    double w = 1.0;
    if (l < a - edge || l > b + edge)
        return 1.0;
    if (l < a)
        w = 0.5 - 0.5 * std::cos (0.5 * twoPi * (l - (a - edge)) / edge);
    else if (l > b)
        w = 0.5 - 0.5 * std::cos (0.5 * twoPi * (b + edge - l) / edge);
    return std::pow (10.0, gainDb * w / 20.0);
}

double colourGain (Colour c, double f) noexcept
{
    switch (c)
    {
        case Colour::swell: return stretchGain (f, 150.0, 500.0, 11.0);
        case Colour::nasal: return stretchGain (f, 794.0, 1780.0, 10.0);
        case Colour::dark: return stretchGain (f, 2000.0, 5000.0, -7.0);
        case Colour::plain: break;
    }
    return 1.0;
}

/** Spectral tilt of the glottal source after radiation from the lips: the fundamental region
    held back, a gentle fall through the mids and a steeper one above 2.5 kHz. Chosen so the plain
    voice sits within about 2 dB of the reference curve from 250 Hz up. */
double sourceTilt (double f) noexcept
{
    const double x = f / 1200.0, y = f / 300.0, z = f / 2500.0;
    return std::sqrt ((1.0 + x * x) / ((1.0 + y * y) * (1.0 + z * z))) * f / std::sqrt (f * f + 230.0 * 230.0);
}

//==============================================================================
// The score: notes in phrases, and the unvoiced events (breaths, S's, T's) around them.

struct Note
{
    double start, end, hz;
    int vowel;
    double levelDb;
    Colour colour;
    bool tiedToPrevious = false; // sung legato from the previous note: no new onset
    bool tiedToNext = false;
};

enum class NoiseKind
{
    breath,
    s,
    t
};

struct NoiseEvent
{
    double start, end;
    NoiseKind kind;
    double levelDb; // relative to the voice's reference level
};

struct Score
{
    std::vector<Note> notes;
    std::vector<NoiseEvent> noises;
    std::vector<DemoPassage> passages;
    double length = 0.0;
};

double semitoneHz (int semitonesAboveG3) noexcept
{
    return 196.0 * std::pow (2.0, semitonesAboveG3 / 12.0);
}

class ScoreWriter
{
public:
    explicit ScoreWriter (bool passagesOn) : stagePassages (passagesOn) {}

    Score score;
    double t = 0.4;

    /** A phrase of legato notes lasting `sung` seconds, on a random walk between two notes; at the
        note boundaries listed in `splits` the voice stops for a short S or T. */
    void phrase (double sung, int lowest, int highest, std::initializer_list<int> vowels, Colour colour,
                 double levelDb, std::initializer_list<int> splits = {})
    {
        static constexpr double durations[] = { 0.35, 0.45, 0.55, 0.7, 0.9, 1.1 };
        double remaining = sung;
        int index = 0;
        bool tie = false;

        while (remaining > 1.0e-9)
        {
            double d = durations[rng.below (6)];
            if (remaining - d < 0.35)
                d = remaining;

            const int step = rng.below (7) - 3;
            pitch = std::clamp (pitch + (step == 0 ? 1 : step), lowest, highest);
            const int vowel = *(vowels.begin() + rng.below ((int) vowels.size()));

            if (std::find (splits.begin(), splits.end(), index) != splits.end())
            {
                consonant (t, rng.below (2) == 0 ? NoiseKind::s : NoiseKind::t);
                t += 0.15;
                tie = false;
            }

            Note n { t, t + d, semitoneHz (pitch), vowel, levelDb + 1.5 * (rng.uniform() - 0.5),
                     stagePassages ? colour : Colour::plain };
            n.tiedToPrevious = tie;
            if (tie)
                score.notes.back().tiedToNext = true;
            score.notes.push_back (n);

            tie = true;
            t += d;
            remaining -= d;
            ++index;
        }
    }

    /** A pause with a breath in it, optionally ending the previous phrase on an S and starting the
        next one with a consonant. */
    void pause (double length, bool endOnS = false, bool nextStartsWithConsonant = false)
    {
        double freeStart = t + 0.06, freeEnd = t + length - 0.05;
        if (endOnS)
        {
            noise (t + 0.01, t + 0.14, NoiseKind::s, -10.0);
            freeStart = t + 0.22;
        }
        if (nextStartsWithConsonant)
        {
            consonant (t + length - 0.12, NoiseKind::t);
            freeEnd = t + length - 0.2;
        }
        const double room = freeEnd - freeStart;
        if (room >= 0.2)
        {
            const double d = std::min (0.38, room);
            const double s = freeStart + 0.5 * (room - d);
            noise (s, s + d, NoiseKind::breath, -22.0);
        }
        t += length;
    }

    void consonant (double start, NoiseKind kind)
    {
        if (kind == NoiseKind::s)
            noise (start, start + 0.13, kind, -10.0);
        else
            noise (start + 0.03, start + 0.11, kind, -8.0);
    }

    void noise (double start, double end, NoiseKind kind, double levelDb)
    {
        score.noises.push_back ({ start, end, kind, levelDb });
    }

    void passageNoise (double start, double end, NoiseKind kind, double levelDb)
    {
        if (stagePassages)
            noise (start, end, kind, levelDb);
    }

    bool stagePassages;
    Lcg rng { 0x0A5E1u };
    int pitch = 6;
};

Score buildScore (bool stagePassages)
{
    ScoreWriter w (stagePassages);

    // A breath before the first line.
    w.noise (0.05, 0.33, NoiseKind::breath, -22.0);

    // The learning stretch: about 34 s of ordinary singing across G3..G4, all five vowels.
    const std::initializer_list<int> all { vowelA, vowelE, vowelI, vowelO, vowelU };
    w.phrase (4.3, 0, 12, all, Colour::plain, 0.0);
    w.pause (0.5);
    w.phrase (4.2, 0, 12, all, Colour::plain, -1.0, { 3 });
    w.pause (0.75, true);
    w.phrase (4.4, 0, 12, all, Colour::plain, 0.5);
    w.pause (0.45, false, true);
    w.phrase (4.1, 0, 12, all, Colour::plain, -0.5);
    w.pause (0.85, true);
    w.phrase (4.3, 0, 12, all, Colour::plain, 0.0, { 4 });
    w.pause (0.55);
    w.phrase (4.2, 0, 12, all, Colour::plain, 1.0);
    w.pause (0.5, false, true);
    w.phrase (4.2, 0, 12, all, Colour::plain, -1.0);
    w.pause (0.75, true);
    w.phrase (4.3, 0, 12, all, Colour::plain, 0.0);
    w.pause (0.7);

    auto passage = [&w] (const char* name, auto&& sing)
    {
        const double start = w.t;
        sing();
        w.score.passages.push_back ({ name, start, w.t });
        w.pause (0.7);
    };

    passage ("mud", [&w, &all] { w.phrase (3.0, 0, 5, all, Colour::swell, 1.0); });
    passage ("honk", [&w] { w.phrase (3.0, 3, 10, { vowelA, vowelE }, Colour::nasal, 0.0); });
    passage ("dark", [&w] { w.phrase (3.0, 2, 12, { vowelA, vowelO, vowelU }, Colour::dark, 0.0); });
    passage ("air", [&w]
             {
                 // "sa - so - sa (breath) so - sa": open vowels, each after an S.
                 static constexpr int vowels[] = { vowelA, vowelO, vowelA, vowelO, vowelA };
                 static constexpr int pitches[] = { 7, 9, 11, 9, 12 };
                 for (int i = 0; i < 5; ++i)
                 {
                     if (i == 3)
                     {
                         w.passageNoise (w.t + 0.05, w.t + 0.35, NoiseKind::breath, -22.0);
                         w.t += 0.4;
                     }
                     w.passageNoise (w.t, w.t + 0.13, NoiseKind::s, -10.0);
                     w.t += 0.14;
                     w.score.notes.push_back ({ w.t, w.t + 0.5, semitoneHz (pitches[i]), vowels[i], 0.0, Colour::plain });
                     w.t += 0.5;
                 }
             });

    w.score.length = w.t - 0.2;
    return w.score;
}

const Score& theScore (bool stagePassages)
{
    static const Score withPassages = buildScore (true);
    static const Score plain = buildScore (false);
    return stagePassages ? withPassages : plain;
}

//==============================================================================

constexpr int controlInterval = 64;
constexpr int maxHarmonics = 96;
constexpr double voiceRms = 0.1; // reference level of the dry voice
constexpr double vibratoHz = 5.5;
constexpr double vibratoSemitones = 0.3;

double smoothStep (double x) noexcept
{
    x = std::clamp (x, 0.0, 1.0);
    return 0.5 - 0.5 * std::cos (x * 0.5 * twoPi);
}

/** The voice's pitch and harmonic amplitudes at one control point. */
struct VoiceFrame
{
    double f0 = 0.0;
    int numHarmonics = 0;
    std::array<double, maxHarmonics + 1> amp {};
};

class VoiceSynth
{
public:
    VoiceSynth (const Score& s, double rate) : score (s), sr (rate), limitHz (std::min (0.45 * rate, 13000.0)) {}

    void frameAt (double t, VoiceFrame& frame)
    {
        frame.numHarmonics = 0;
        frame.amp.fill (0.0);

        while (cursor < score.notes.size() && score.notes[cursor].end <= t)
            ++cursor;
        if (cursor >= score.notes.size() || score.notes[cursor].start > t)
            return;

        const auto& n = score.notes[cursor];
        const Note* prev = n.tiedToPrevious ? &score.notes[cursor - 1] : nullptr;

        double env = 1.0;
        if (! n.tiedToPrevious)
            env *= smoothStep ((t - n.start) / 0.04);
        if (! n.tiedToNext)
            env *= smoothStep ((n.end - t) / 0.06);

        // A short glide into a tied note, then the vibrato on top.
        double logHz = std::log (n.hz);
        const double glide = prev != nullptr ? smoothStep ((t - n.start) / 0.06) : 1.0;
        if (prev != nullptr)
            logHz = std::log (prev->hz) + (logHz - std::log (prev->hz)) * glide;
        const double f0 = std::exp (logHz) * std::pow (2.0, vibratoSemitones / 12.0 * std::sin (twoPi * vibratoHz * t));

        // The vowel moves over 80 ms from the previous note's.
        const double morph = prev != nullptr ? smoothStep ((t - n.start) / 0.08) : 1.0;
        const auto& to = vowelShapes[(size_t) n.vowel];
        const auto& from = prev != nullptr ? vowelShapes[(size_t) prev->vowel] : to;
        std::array<double, numFormants> hz {}, invHz {}, q {}, power {};
        for (size_t k = 0; k < numFormants; ++k)
        {
            hz[k] = from.hz[k] + (to.hz[k] - from.hz[k]) * morph;
            invHz[k] = 1.0 / hz[k];
            q[k] = hz[k] / (from.bandwidth[k] + (to.bandwidth[k] - from.bandwidth[k]) * morph);
            power[k] = std::pow (10.0, (from.gainDb[k] + (to.gainDb[k] - from.gainDb[k]) * morph) / 10.0);
        }

        frame.f0 = f0;
        frame.numHarmonics = std::min (maxHarmonics, (int) (limitHz / f0));
        double total = 0.0;
        for (int h = 1; h <= frame.numHarmonics; ++h)
        {
            const double f = h * f0, invF = 1.0 / f;
            double envelope = 0.006; // the valleys between formants, -22 dB
            for (size_t k = 0; k < numFormants; ++k)
            {
                const double d = q[k] * (f * invHz[k] - hz[k] * invF);
                envelope += power[k] / (1.0 + d * d);
            }
            double a = sourceTilt (f) * std::sqrt (envelope) * colourGain (n.colour, f);
            if (f > 0.85 * limitHz) // fade the top harmonics so nothing switches on or off audibly
                a *= smoothStep ((limitHz - f) / (0.15 * limitHz));
            frame.amp[(size_t) h] = a;
            total += 0.5 * a * a;
        }

        // Every note has the same loudness whatever its vowel and colour: a passage colour changes
        // the balance of the voice, not its level.
        const double scale = env * voiceRms * std::pow (10.0, n.levelDb / 20.0) / std::sqrt (total + 1.0e-30);
        for (int h = 1; h <= frame.numHarmonics; ++h)
            frame.amp[(size_t) h] *= scale;
    }

    void render (double* out, int numSamples)
    {
        VoiceFrame a, b;
        frameAt (0.0, a);
        // Harmonic h at index h - 1, in single precision so the lanes fill the vector registers;
        // padded so the lanes can always run to a multiple of their count (the padding stays zero).
        using Vec = juce::dsp::SIMDRegister<float>;
        constexpr int width = (int) Vec::SIMDNumElements;
        constexpr int lanes = 2 * width;
        alignas (16) std::array<float, maxHarmonics + 2 * lanes> amp {};
        alignas (16) std::array<float, maxHarmonics + 2 * lanes> step {};

        for (int start = 0; start < numSamples; start += controlInterval)
        {
            const int len = std::min (controlInterval, numSamples - start);
            frameAt ((start + len) / sr, b);

            const int harmonics = std::max (a.numHarmonics, b.numHarmonics);
            if (harmonics > 0)
            {
                amp.fill (0.0);
                step.fill (0.0);
                for (int h = 1; h <= harmonics; ++h)
                {
                    amp[(size_t) h - 1] = (float) a.amp[(size_t) h];
                    step[(size_t) h - 1] = (float) ((b.amp[(size_t) h] - a.amp[(size_t) h]) / len);
                }
                // The pitch steps once per control interval (well under a cent) and the phase runs
                // on as a rotating phasor, exact again at the start of every interval.
                const double f0a = a.f0 > 0.0 ? a.f0 : b.f0;
                const double f0b = b.f0 > 0.0 ? b.f0 : a.f0;
                const double delta = twoPi * 0.5 * (f0a + f0b) / sr;
                const double rotCos = std::cos (delta), rotSin = std::sin (delta);
                double zCos = std::cos (twoPi * phase), zSin = std::sin (twoPi * phase);
                phase += len * delta / twoPi;
                phase -= std::floor (phase);

                for (int i = 0; i < len; ++i)
                {
                    // sin (h w) for every h from the phasor: the first sixteen by the Chebyshev
                    // recurrence, the rest by eight interleaved ones of step 8, each lane with its own
                    // sum, so the lanes run side by side.
                    const double c1 = zCos;
                    const double c2 = 2.0 * c1 * c1 - 1.0, c4 = 2.0 * c2 * c2 - 1.0;
                    const float c8 = (float) (2.0 * (2.0 * c4 * c4 - 1.0));
                    double first[2 * lanes + 1];
                    first[0] = 0.0;
                    first[1] = zSin;
                    const double nextCos = zCos * rotCos - zSin * rotSin;
                    zSin = zSin * rotCos + zCos * rotSin;
                    zCos = nextCos;
                    for (int h = 2; h <= 2 * lanes; ++h)
                        first[h] = 2.0 * c1 * first[h - 1] - first[h - 2];

                    alignas (16) float start0[lanes], start1[lanes];
                    for (int r = 0; r < lanes; ++r)
                    {
                        start0[r] = (float) first[r + 1];
                        start1[r] = (float) first[r + 1 + lanes];
                    }
                    Vec lo[2], hi[2], acc[2];
                    for (int v = 0; v < 2; ++v)
                    {
                        lo[v] = Vec::fromRawArray (start0 + v * width);
                        hi[v] = Vec::fromRawArray (start1 + v * width);
                        acc[v] = Vec::fromRawArray (amp.data() + v * width) * lo[v]
                               + Vec::fromRawArray (amp.data() + lanes + v * width) * hi[v];
                    }
                    for (int h = 2 * lanes; h < harmonics; h += lanes)
                    {
                        for (int v = 0; v < 2; ++v)
                        {
                            const Vec next = hi[v] * c8 - lo[v];
                            lo[v] = hi[v];
                            hi[v] = next;
                            acc[v] += Vec::fromRawArray (amp.data() + h + v * width) * next;
                        }
                    }
                    for (int h = 0; h < harmonics; ++h)
                        amp[(size_t) h] += step[(size_t) h];

                    out[start + i] += (double) (acc[0] + acc[1]).sum();
                }
            }
            std::swap (a, b);
        }
    }

private:
    const Score& score;
    double sr, limitHz;
    size_t cursor = 0;
    double phase = 0.0;
};

//==============================================================================

void addNoiseEvents (const Score& score, double sr, double* out, int numSamples)
{
    std::vector<double> scratch;
    std::uint32_t seed = 0x5EED1u;

    for (const auto& e : score.noises)
    {
        Lcg rng { seed };
        seed += 0x9E3779B9u;

        std::array<Biquad, 3> filters;
        switch (e.kind)
        {
            case NoiseKind::breath: filters = { Biquad::highPass (400.0, sr), Biquad::lowPass (7500.0, sr), Biquad {} }; break;
            case NoiseKind::s: filters = { Biquad::highPass (4500.0, sr), Biquad::highPass (4500.0, sr), Biquad::lowPass (10000.0, sr) }; break;
            case NoiseKind::t: filters = { Biquad::highPass (3500.0, sr), Biquad::lowPass (10000.0, sr), Biquad {} }; break;
        }

        const int first = (int) std::lround (e.start * sr);
        const int last = std::min (numSamples, (int) std::lround (e.end * sr));
        const int len = last - first;
        if (len <= 0 || first < 0)
            continue;

        // Settle the filters on a little noise first, then scale the event to its level.
        for (int i = 0; i < 256; ++i)
            for (auto& f : filters)
                (void) f.process (rng.noise());
        scratch.assign ((size_t) len, 0.0);
        double power = 0.0;
        for (int i = 0; i < len; ++i)
        {
            double x = rng.noise();
            for (auto& f : filters)
                x = f.process (x);
            scratch[(size_t) i] = x;
            power += x * x;
        }
        const double gain = voiceRms * std::pow (10.0, e.levelDb / 20.0) / std::sqrt (power / len + 1.0e-30);

        const double dur = e.end - e.start;
        for (int i = 0; i < len; ++i)
        {
            const double x = i / sr;
            double env = 1.0;
            switch (e.kind)
            {
                case NoiseKind::breath: env = std::sin (0.5 * twoPi * x / dur); break;
                case NoiseKind::s: env = smoothStep (x / 0.025) * smoothStep ((dur - x) / 0.035); break;
                case NoiseKind::t: env = smoothStep (x / 0.002) * std::exp (-x / 0.025); break;
            }
            out[first + i] += gain * env * scratch[(size_t) i];
        }
    }
}

/** A small room: four damped feedback combs in parallel, then two allpasses (about 0.4 s). */
void addRoom (std::vector<double>& x, double sr)
{
    constexpr double combMs[] = { 23.3, 27.7, 31.9, 35.3 };
    constexpr double allpassMs[] = { 5.1, 1.7 };
    constexpr double rt60 = 0.4, damping = 0.3, wet = 0.06, allpassGain = 0.6;

    struct Line
    {
        std::vector<double> buffer;
        size_t pos = 0;
        double g = 0.0, lp = 0.0;
    };

    std::array<Line, 4> combs;
    std::array<Line, 2> allpasses;
    for (size_t k = 0; k < combs.size(); ++k)
    {
        combs[k].buffer.assign ((size_t) std::max (1L, std::lround (combMs[k] * 0.001 * sr)), 0.0);
        combs[k].g = std::pow (10.0, -3.0 * combMs[k] * 0.001 / rt60);
    }
    for (size_t k = 0; k < allpasses.size(); ++k)
        allpasses[k].buffer.assign ((size_t) std::max (1L, std::lround (allpassMs[k] * 0.001 * sr)), 0.0);

    for (auto& sample : x)
    {
        double sum = 0.0;
        for (auto& c : combs)
        {
            const double delayed = c.buffer[c.pos];
            c.lp = delayed + damping * (c.lp - delayed);
            c.buffer[c.pos] = sample + c.g * c.lp;
            if (++c.pos == c.buffer.size())
                c.pos = 0;
            sum += delayed;
        }
        for (auto& a : allpasses)
        {
            const double delayed = a.buffer[a.pos];
            const double v = sum + allpassGain * delayed;
            a.buffer[a.pos] = v;
            if (++a.pos == a.buffer.size())
                a.pos = 0;
            sum = delayed - allpassGain * v;
        }
        sample += wet * sum;
    }
}

// Chosen so the full demo peaks near -6 dBFS; fixed, so every variant keeps the same scale.
constexpr double outputGain = 1.26;

} // namespace

double demoLengthSeconds()
{
    return theScore (true).length;
}

const std::vector<DemoPassage>& demoPassages()
{
    return theScore (true).passages;
}

double demoSungSeconds (double from, double to)
{
    double sum = 0.0;
    for (const auto& n : theScore (true).notes)
        sum += std::max (0.0, std::min (to, n.end) - std::max (from, n.start));
    return sum;
}

juce::AudioBuffer<float> makeDemoVocal (double sampleRate, const DemoOptions& options)
{
    const auto& score = theScore (options.stagePassages);
    const int numSamples = (int) std::lround (score.length * sampleRate);

    std::vector<double> mix ((size_t) numSamples, 0.0);
    VoiceSynth (score, sampleRate).render (mix.data(), numSamples);
    addNoiseEvents (score, sampleRate, mix.data(), numSamples);
    if (options.room)
        addRoom (mix, sampleRate);

    // The recording chain, applied to everything: colouring first, then the ring.
    std::vector<Biquad> chain;
    if (options.colouring)
    {
        chain.push_back (Biquad::peaking (mudHz, mudGainDb, 1.0, sampleRate));
        chain.push_back (Biquad::highShelf (dullShelfHz, dullShelfDb, 0.7071, sampleRate));
    }
    if (options.ring)
        chain.push_back (Biquad::peaking (ringHz, ringGainDb, ringQ, sampleRate));

    juce::AudioBuffer<float> result (1, numSamples);
    auto* out = result.getWritePointer (0);
    for (int i = 0; i < numSamples; ++i)
    {
        double x = mix[(size_t) i];
        for (auto& f : chain)
            x = f.process (x);
        out[i] = (float) (x * outputGain);
    }
    return result;
}

} // namespace orvane::demo
