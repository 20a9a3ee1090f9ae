#pragma once

#include "engine/Engine.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace orvane::test
{

/** An engine prepared at a rate, with the controls the test sets, fed one channel in blocks. */
struct EngineRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    Controls controls;

    explicit EngineRig (double sampleRate = 48000.0, Controls c = {}) : controls (c)
    {
        engine->prepare (sampleRate, controls);
    }

    /** Runs `input` through in blocks of `blockSize` and returns what came out. */
    std::vector<float> run (const std::vector<float>& input, int blockSize)
    {
        auto io = input;
        for (size_t start = 0; start < io.size(); start += (size_t) blockSize)
        {
            const int n = (int) std::min ((size_t) blockSize, io.size() - start);
            engine->process (io.data() + start, nullptr, n, controls);
        }
        return io;
    }

    EngineReport report() const { return engine->report(); }
    const VoiceProfile& voice() const { return engine->voice(); }
};

} // namespace orvane::test
