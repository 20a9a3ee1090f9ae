// Writes what OrvaneProcessor gives out for the demo vocal in a fixed set of situations (rates, block
// sizes, two different channels, learning, a restored voice, parameter moves, Relearn) as raw floats,
// one file per situation. Speed work is checked with it: the files of two builds must be identical.
//   orvane-digest DIR

#include "processor/OrvaneProcessor.h"
#include "tools/demo/DemoVocal.h"

#include <cstdio>

namespace
{
struct Situation
{
    const char* name;
    double rate;
    int block;
    bool restored;
};

juce::AudioBuffer<float> stereoDemo (double rate)
{
    const auto mono = orvane::demo::makeDemoVocal (rate);
    const int n = mono.getNumSamples();
    juce::AudioBuffer<float> b (2, n);
    b.copyFrom (0, 0, mono, 0, 0, n);
    // The right channel differs: later, quieter, so the two lanes of the chain are told apart.
    b.clear (1, 0, n);
    b.addFrom (1, 7, mono, 0, 0, n - 7, 0.5f);
    return b;
}

void process (OrvaneProcessor& p, juce::AudioBuffer<float>& io, int block, int from, int to)
{
    juce::MidiBuffer midi;
    for (int start = from; start < to; start += block)
    {
        juce::AudioBuffer<float> piece (io.getArrayOfWritePointers(), 2, start, std::min (block, to - start));
        p.processBlock (piece, midi);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: orvane-digest DIR\n", stderr);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();

    juce::MemoryBlock learned;
    const Situation situations[] = {
        { "learn-48k-512", 48000.0, 512, false }, { "learn-48k-7", 48000.0, 7, false },
        { "learn-44k-64", 44100.0, 64, false },   { "learn-96k-4096", 96000.0, 4096, false },
        { "restored-48k-512", 48000.0, 512, true }, { "restored-48k-1", 48000.0, 1, true },
    };

    for (const auto& s : situations)
    {
        auto io = stereoDemo (s.rate);
        const int n = io.getNumSamples();
        OrvaneProcessor p;
        p.setRateAndBufferSizeDetails (s.rate, s.block);
        p.prepareToPlay (s.rate, s.block);
        if (s.restored)
            p.setStateInformation (learned.getData(), (int) learned.getSize());

        // Parameter moves a third of the way in, Relearn at two thirds on the restored runs.
        process (p, io, s.block, 0, n / 3);
        p.getValueTreeState().getParameter ("mud")->setValueNotifyingHost (0.9f);
        p.getValueTreeState().getParameter ("output")->setValueNotifyingHost (0.3f);
        process (p, io, s.block, n / 3, 2 * n / 3);
        if (s.restored)
            p.requestRelearn();
        process (p, io, s.block, 2 * n / 3, n);

        if (! s.restored && s.rate == 48000.0 && s.block == 512)
            p.getStateInformation (learned);

        juce::MemoryBlock raw;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float v = io.getSample (c, i);
                raw.append (&v, sizeof (v));
            }
        dir.getChildFile (juce::String (s.name) + ".f32").replaceWithData (raw.getData(), raw.getSize());
        std::printf ("%s: %d frames\n", s.name, n);
    }
    return 0;
}
