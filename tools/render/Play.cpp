/*
 * Runs a take through the processor block by block and gathers what the pass shows. Each block is
 * read, measured if this is a rendering pass, processed in place, then measured again, written and
 * added to the trace and timeline. A pass without rendering only feeds the processor and notes the
 * moments at which the voice became learned and the ring search closed. The play head and the
 * moments belong to the caller, so they can carry on from one take to the next.
 */
#include "Play.h"

#include "Names.h"
#include "Signals.h"

#include <ebur128.h>

#include <chrono>

namespace orvane::render
{

// The names must stay in step with the values printed by writeTraceRow: time, four moves, four
// holds, seconds heard and the singing flag.
const char* const traceHeader = "time,mudDipDb,honkDipDb,presenceLiftDb,airLiftDb,mudDipHoldDb,honkDipHoldDb,"
                                "presenceLiftHoldDb,airLiftHoldDb,secondsHeard,singingNow\n";

namespace
{
/** Integrated loudness (ITU-R BS.1770, gated) of what passes through. */
struct Loudness
{
    // A failed init leaves state null; add then does nothing and integrated returns minus
    // infinity.
    Loudness (int channels, double rate)
        : state (ebur128_init ((unsigned int) channels, (unsigned long) std::lround (rate), EBUR128_MODE_I)) {}
    ~Loudness()
    {
        if (state != nullptr)
            ebur128_destroy (&state);
    }

    void add (const juce::AudioBuffer<float>& b, int n)
    {
        if (state == nullptr)
            return;
        const int channels = b.getNumChannels();
        interleaved.resize ((size_t) (n * channels));
        for (int c = 0; c < channels; ++c)
        {
            const float* x = b.getReadPointer (c);
            // In stereo, frame 3 of the right channel lands at index 7. NaN and infinity become
            // silence, because the meter's filters carry their past along and one such sample
            // would spoil all that follows.
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = std::isfinite (x[i]) ? x[i] : 0.0f;
        }
        ebur128_add_frames_float (state, interleaved.data(), (size_t) n);
    }

    double integrated() const
    {
        // Also the result when nothing passes the gate, as with silence; the JSON line then shows
        // null.
        double lufs = -HUGE_VAL;
        if (state == nullptr || ebur128_loudness_global (state, &lufs) != EBUR128_SUCCESS)
            return -HUGE_VAL;
        return lufs;
    }

    ebur128_state* state;
    std::vector<float> interleaved;
};

void countOvers (const juce::AudioBuffer<float>& b, int n, std::int64_t& overs)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* x = b.getReadPointer (c);
        // Exactly 1.0 is not an over. Each channel counts on its own, so a stereo frame can add
        // two.
        for (int i = 0; i < n; ++i)
            overs += std::abs (x[i]) > 1.0f ? 1 : 0;
    }
}

void writeTraceRow (juce::OutputStream& s, const OrvaneProcessor& processor, double time)
{
    // The stages in stage order, then their holds.
    const auto shown = processor.getPublished();
    char line[256];
    std::snprintf (line, sizeof (line), "%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.2f,%d\n", time,
                   (double) shown.stageDb[0], (double) shown.stageDb[1], (double) shown.stageDb[2], (double) shown.stageDb[3],
                   (double) shown.stageHoldDb[0], (double) shown.stageHoldDb[1], (double) shown.stageHoldDb[2],
                   (double) shown.stageHoldDb[3], (double) shown.secondsHeard, shown.singing ? 1 : 0);
    s.writeText (line, false, false, nullptr);
}

// The report's timeline keeps at most this many points; longer renders merge blocks into each.
constexpr std::int64_t maxTimelinePoints = 1 << 15;
} // namespace

// Returns false without a reason when a stop signal came, and with t.reason set when reading or
// writing failed. channels may exceed the take's own count, as for mono in a stereo pass, but must
// not be smaller.
bool play (Take& t, OrvaneProcessor& p, RenderPlayHead& head, int channels, const PlayOptions& o, Moments& moments)
{
    const auto started = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> buffer (channels, o.blockSize);
    juce::MidiBuffer midi;
    std::unique_ptr<Loudness> inLoudness, outLoudness;
    if (o.render)
    {
        inLoudness = std::make_unique<Loudness> (t.source.numChannels, t.source.sampleRate);
        outLoudness = std::make_unique<Loudness> (t.source.numChannels, t.source.sampleRate);
        const auto numBlocks = t.source.length / o.blockSize + 1;
        // Rounded up to stay within the limit: an hour at 48000 Hz in blocks of 512 makes 337501
        // blocks, hence 11 per point and about 30700 points.
        t.blocksPerPoint = (int) ((numBlocks + maxTimelinePoints - 1) / maxTimelinePoints);
        if (o.timeline)
        {
            t.stages.reserve ((size_t) (numBlocks / t.blocksPerPoint + 1));
            t.singing.reserve ((size_t) (numBlocks / t.blocksPerPoint + 1));
        }
    }

    // The head may already stand past earlier takes; position below counts within this take only.
    const auto startPosition = head.position;
    for (juce::int64 position = 0; position < t.source.length;)
    {
        if (stopSignal.load() != 0)
            return false;

        // The last block may be short: 1000 samples in blocks of 512 are read as 512 and 488.
        const int n = (int) juce::jmin ((juce::int64) o.blockSize, t.source.length - position);
        buffer.setSize (channels, n, false, false, true);
        // Shares the buffer's memory but covers only the take's own channels. After processing,
        // the same view therefore holds the output.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), t.source.numChannels, n);
        if (! t.source.read (view, position, n))
        {
            t.reason = "cannot read " + quoted (t.input) + " at sample " + juce::String (position)
                       + (! t.source.file->unchanged() ? juce::String (": it changed while it was read")
                          : ": it decoded to less the second time" + (t.source.decodeError.isNotEmpty() ? " (" + t.source.decodeError + ")" : juce::String()));
            return false;
        }
        if (channels > t.source.numChannels)
            buffer.copyFrom (1, 0, buffer, 0, 0, n); // a mono take in a stereo pass: both sides alike

        if (o.render)
        {
            // Has to come before processing, which overwrites the samples.
            t.inputPeak = juce::jmax (t.inputPeak, view.getMagnitude (0, n));
            inLoudness->add (view, n);
        }

        // Taken before the block so that the change from false to true can be seen after it, and
        // is noted once.
        const bool learnedBefore = p.getEngine().voice().learnedSec >= 30.0f, ringsBefore = p.getEngine().voice().ringsSet;
        // Tests the head, not the position in the take, so a later take played on the same running
        // head has no first block in this sense.
        const bool firstBlock = head.position == 0;
        // A restored state's rings were judged when it was saved; a restored voice whose search is
        // still open closes at the first block on what this render has heard, which is nothing yet.
        const bool ringsRestored = firstBlock && p.getVoiceSnapshot().ringsSet;
        if (o.bypass)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        position += n;
        head.position = startPosition + position;

        // A restored state is taken over at the first block, so what it brings shows there.
        const double at = (double) position / t.source.sampleRate;
        // The time is the end of the block that crossed the mark, counted within this take: a
        // block ending at sample 1536000 at 48000 Hz gives 32 seconds. learnedTake says which take
        // that was.
        if (! learnedBefore && p.getEngine().voice().learnedSec >= 30.0f)
        {
            moments.learnedTake = t.index;
            moments.learnedAt = firstBlock ? 0.0 : at;
            moments.learnedAtStart = firstBlock;
        }
        if (! ringsBefore && p.getEngine().voice().ringsSet)
        {
            moments.ringsTake = t.index;
            moments.ringsAt = firstBlock ? 0.0 : at;
            // Uses the snapshot from before the block, so a search that merely closes in the first
            // block does not pass for a restored one.
            moments.ringsAtStart = ringsRestored;
            moments.ringFrames = p.getEngine().report().ringSearchFrames;
        }

        if (o.render)
        {
            if (o.clips)
                countOvers (view, n, t.clipped);
            t.outputPeak = juce::jmax (t.outputPeak, view.getMagnitude (0, n));
            outLoudness->add (view, n);
            if (! o.writer->write (view, n))
            {
                t.reason = "cannot write " + quoted (t.output) + ": " + o.writer->error();
                return false;
            }
            if (o.trace != nullptr)
                writeTraceRow (*o.trace, p, at);
            if (o.timeline)
            {
                // Each point keeps the move farthest from 0 dB of its blocks, and whether any of them sang.
                const auto shown = p.getPublished();
                const auto& now = shown.stageDb;
                // Opens a new point every blocksPerPoint blocks, so that back() below has an
                // element; t.blocks must start at zero for this. With three blocks per point,
                // moves of -1, -4 and 2 dB leave -4.
                if (t.blocks % t.blocksPerPoint == 0)
                {
                    t.stages.push_back (now);
                    t.singing.push_back (0);
                }
                for (size_t k = 0; k < now.size(); ++k)
                    if (std::abs (now[k]) > std::abs (t.stages.back()[k]))
                        t.stages.back()[k] = now[k];
                t.singing.back() = (char) (t.singing.back() | (shown.singing ? 1 : 0));
            }
            ++t.blocks;
            t.singingBlocks += p.getPublished().singing ? 1 : 0;
        }
        // Counted in every pass, rendering or not, once a block is completely done.
        t.played += n;
    }

    if (o.render)
    {
        // Reached only by a pass that ran to its end; a stopped or failed one leaves these fields
        // untouched.
        t.inputLufs = inLoudness->integrated();
        t.outputLufs = outLoudness->integrated();
        t.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }
    return true;
}

} // namespace orvane::render
