// Writes what the engine alone gives out in a fixed set of situations as raw floats, one file per
// situation, like orvane-digest but without JUCE, so that it builds and runs on every architecture and
// on every instruction-set path: the files of two builds, paths or machines must be identical.
//   orvane-engine-digest DIR
//
// The input is made with additions, multiplications and divisions only (no library functions), so it
// is the same bits everywhere: sung notes with a ring of the microphone, breaths of noise between the
// phrases.

#include "dsp/Vectors.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Song
{
    std::vector<float> left, right;
};

Song makeSong (double rate, double seconds)
{
    const int total = (int) (seconds * rate), note = (int) (1.4 * rate), breath = (int) (0.5 * rate);
    std::vector<double> mono;
    mono.reserve ((size_t) total);
    std::uint32_t noise = 12345u;
    const double pitches[] = { 196.0, 220.0, 262.0, 247.0, 294.0, 330.0, 175.0 };
    for (int phrase = 0; (int) mono.size() < total; ++phrase)
    {
        for (int k = 0; k < 4; ++k)
        {
            // Harmonics as rotating phasors: w = ((1 - t^2) + 2 t i) / (1 + t^2) turns by about 2 t.
            const double f0 = pitches[(phrase + k) % 7];
            std::vector<double> re, im, wr, wi, amp;
            for (int h = 1; h * f0 < 8000.0; ++h)
            {
                const double t = 3.14159265358979 * h * f0 / rate;
                wr.push_back ((1.0 - t * t) / (1.0 + t * t));
                wi.push_back (2.0 * t / (1.0 + t * t));
                re.push_back (1.0);
                im.push_back (0.0);
                amp.push_back (0.15 / h);
            }
            for (int i = 0; i < note; ++i)
            {
                double sum = 0.0;
                for (size_t h = 0; h < re.size(); ++h)
                {
                    const double r = re[h] * wr[h] - im[h] * wi[h];
                    im[h] = re[h] * wi[h] + im[h] * wr[h];
                    re[h] = r;
                    sum += amp[h] * im[h];
                }
                const double swell = i < 2400 ? i / 2400.0 : (note - i < 2400 ? (note - i) / 2400.0 : 1.0);
                mono.push_back (sum * swell);
            }
        }
        for (int i = 0; i < breath; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            mono.push_back (0.05 * ((double) (noise >> 8) / 8388608.0 - 1.0));
        }
    }
    mono.resize ((size_t) total);

    // The ring: a two-pole resonance near 3.3 kHz added to the signal.
    const double t = 3.14159265358979 * 3300.0 / rate, c = (1.0 - t * t) / (1.0 + t * t), r = 0.995;
    double y1 = 0.0, y2 = 0.0;
    Song song;
    for (size_t i = 0; i < mono.size(); ++i)
    {
        const double y = 2.0 * r * c * y1 - r * r * y2 + (1.0 - r) * mono[i];
        y2 = y1;
        y1 = y;
        const float v = (float) (mono[i] + 2.0 * y);
        song.left.push_back (v);
        song.right.push_back (i >= 7 ? 0.5f * song.left[i - 7] : 0.0f);
    }
    return song;
}

struct Situation
{
    const char* name;
    double rate;
    int block;
    bool stereo;
    bool restored;
    int stoppedBlocks; // before the transport starts
};

void run (orvane::Engine& engine, Song& song, const Situation& s, int from, int to, const orvane::Controls& controls)
{
    for (int start = from; start < to; start += s.block)
    {
        const int n = std::min (s.block, to - start);
        engine.process (song.left.data() + start, s.stereo ? song.right.data() + start : nullptr, n, controls);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: orvane-engine-digest DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories (dir, ignored);
    std::printf ("path: %s\n", orvane::simd::isaName (orvane::simd::isa()));

    const Situation situations[] = {
        { "learn-48k-512", 48000.0, 512, true, false, 40 },
        { "learn-44k-7", 44100.0, 7, false, false, 0 },
        { "learn-96k-4096", 96000.0, 4096, true, false, 3 },
        { "restored-48k-64", 48000.0, 64, true, true, 0 },
    };

    orvane::VoiceProfile learned;
    for (const auto& s : situations)
    {
        auto song = makeSong (s.rate, 40.0);
        const int n = (int) song.left.size();
        orvane::Controls controls;
        auto engine = std::make_unique<orvane::Engine>();
        engine->prepare (s.rate, controls);
        if (s.restored)
            engine->adoptVoice (learned);

        std::vector<float> stopped ((size_t) s.block, 0.0f);
        for (int b = 0; b < s.stoppedBlocks; ++b)
            engine->process (stopped.data(), nullptr, s.block, controls);
        if (s.stoppedBlocks > 0)
            engine->transportStarted();

        // Control moves a third of the way in, Relearn at two thirds on the restored run.
        run (*engine, song, s, 0, n / 3, controls);
        controls.mud = 0.9f;
        controls.outputDb = -4.8f;
        controls.resonance = 0.8f;
        run (*engine, song, s, n / 3, 2 * n / 3, controls);
        if (s.restored)
            engine->forgetVoice();
        run (*engine, song, s, 2 * n / 3, n, controls);

        if (! s.restored && s.rate == 48000.0)
            learned = engine->voice();

        const std::string path = dir + "/" + s.name + ".f32";
        std::FILE* f = std::fopen (path.c_str(), "wb");
        if (f == nullptr)
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        for (int i = 0; i < n; ++i)
        {
            const float v[2] = { song.left[(size_t) i], s.stereo ? song.right[(size_t) i] : song.left[(size_t) i] };
            std::fwrite (v, sizeof (float), 2, f);
        }
        std::fclose (f);
        const auto& v = engine->voice();
        std::printf ("%s: %d frames, %.4f s learned, %d rings\n", s.name, n, (double) v.learnedSec, v.ringCount);
    }
    return 0;
}
