#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace orvane::demo
{

/** What the built-in demo vocal contains besides the plain singing. */
struct DemoOptions
{
    bool ring = true;          // a narrow +9 dB resonance at ringHz, as a microphone or room would add
    bool colouring = true;     // low-mid mud and a dull top, for the learned correction to undo
    bool stagePassages = true; // the passages after the learning stretch that call the dynamic stages;
                               // without them the same notes are sung plainly at the same times
    bool room = true;          // a short, quiet room reverb
};

/** One of the passages that call the dynamic stages, in seconds from the start of the demo. */
struct DemoPassage
{
    const char* name; // "mud", "honk", "dark", "air"
    double start;
    double end;
};

// The recording chain applied to everything in the demo.
constexpr double ringHz = 3300.0;
constexpr double ringGainDb = 9.0;
constexpr double ringQ = 10.0;
constexpr double mudHz = 250.0;
constexpr double mudGainDb = 6.0;
constexpr double dullShelfHz = 5000.0;
constexpr double dullShelfDb = -6.0;

/** Length of the demo in seconds (the same at every sample rate, up to one sample). */
double demoLengthSeconds();

/** The passages that call the dynamic stages, in order of time: a close-mic swell of the low mids
    ("mud"), a nasal line ("honk"), a line sung darker than the rest ("dark"), and open vowels with
    S's and breaths ("air"). All of them come after the learning stretch. */
const std::vector<DemoPassage>& demoPassages();

/** Seconds of sung (voiced, pitched) notes between two times of the demo. */
double demoSungSeconds (double from, double to);

/** The demo vocal: a deterministic synthesised singer, mono, peaking around -6 dBFS. */
juce::AudioBuffer<float> makeDemoVocal (double sampleRate, const DemoOptions& options = {});

} // namespace orvane::demo
