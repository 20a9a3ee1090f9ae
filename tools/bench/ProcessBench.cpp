// Speed of OrvaneProcessor::processBlock on the demo vocal, stereo, in three states: learning (with the
// ring search open), learned (voice restored, ring search settled) and bypassed. Each iteration
// processes ten seconds of audio; "x_realtime" is seconds of audio per second of processing on one core;
// "frames_per_s" is stereo sample frames per second (1e9 / frames_per_s gives ns per frame).

#include "processor/OrvaneProcessor.h"
#include "tools/demo/DemoVocal.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
enum class Mode { learning, learned, bypassed };

constexpr double chunkSeconds = 10.0;

const juce::AudioBuffer<float>& demoAt (double rate)
{
    static std::map<int, juce::AudioBuffer<float>> cache;
    auto& b = cache[(int) rate];
    if (b.getNumSamples() == 0)
    {
        const auto mono = orvane::demo::makeDemoVocal (rate);
        b.setSize (2, mono.getNumSamples());
        b.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
        b.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    }
    return b;
}

std::unique_ptr<OrvaneProcessor> makeProcessor (double rate, int block)
{
    auto p = std::make_unique<OrvaneProcessor>();
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

void processChunk (OrvaneProcessor& p, const juce::AudioBuffer<float>& source, int start, int length, int block, bool bypassed)
{
    juce::AudioBuffer<float> io (2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min (block, length - pos);
        const int from = (start + pos) % (source.getNumSamples() - n);
        juce::AudioBuffer<float> piece (io.getArrayOfWritePointers(), 2, 0, n);
        piece.copyFrom (0, 0, source, 0, from, n);
        piece.copyFrom (1, 0, source, 1, from, n);
        if (bypassed)
            p.processBlockBypassed (piece, midi);
        else
            p.processBlock (piece, midi);
    }
}

// The state of a processor that has heard the whole demo: voice learned, ring search closed.
const juce::MemoryBlock& learnedStateAt (double rate)
{
    static std::map<int, juce::MemoryBlock> cache;
    auto& m = cache[(int) rate];
    if (m.getSize() == 0)
    {
        auto p = makeProcessor (rate, 512);
        const auto& demo = demoAt (rate);
        processChunk (*p, demo, 0, demo.getNumSamples() - 1, 512, false);
        if (! p->getEngine().voice().ringsSet)
        {
            // A transport start closes the search, as in a host.
            struct Rolling : juce::AudioPlayHead
            {
                juce::Optional<PositionInfo> getPosition() const override
                {
                    PositionInfo info;
                    info.setIsPlaying (true);
                    return info;
                }
            } rolling;
            p->setPlayHead (&rolling);
            processChunk (*p, demo, 0, 1, 1, false);
            p->setPlayHead (nullptr);
        }
        p->getStateInformation (m);
    }
    return m;
}

void bench (benchmark::State& state, Mode mode)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const auto& demo = demoAt (rate);
    const int length = (int) (chunkSeconds * rate);

    std::unique_ptr<OrvaneProcessor> p;
    int position = 0;
    auto fresh = [&]
    {
        p = makeProcessor (rate, block);
        if (mode != Mode::learning)
        {
            const auto& saved = learnedStateAt (rate);
            p->setStateInformation (saved.getData(), (int) saved.getSize());
        }
        position = 0;
    };
    fresh();

    for (auto _ : state)
    {
        // Learning is measured over the demo's first 20 s, where the voice is still being learned.
        if (mode == Mode::learning && position >= (int) (20.0 * rate))
        {
            state.PauseTiming();
            fresh();
            state.ResumeTiming();
        }
        processChunk (*p, demo, position, length, block, mode == Mode::bypassed);
        position += length;
    }

    state.counters["x_realtime"] = benchmark::Counter (chunkSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_per_s"] = benchmark::Counter (length, benchmark::Counter::kIsIterationInvariantRate);
}

void arguments (benchmark::internal::Benchmark* b)
{
    for (int rate : { 48000, 96000 })
        for (int block : { 64, 512 })
            b->Args ({ rate, block });
    b->Unit (benchmark::kMillisecond)->MinTime (1.0);
}
} // namespace

BENCHMARK_CAPTURE (bench, learning, Mode::learning)->Apply (arguments);
BENCHMARK_CAPTURE (bench, learned, Mode::learned)->Apply (arguments);
BENCHMARK_CAPTURE (bench, bypassed, Mode::bypassed)->Apply (arguments);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
