#include "Renderer.h"

#include "Inputs.h"
#include "Report.h"
#include "../demo/DemoVocal.h"
#include "dsp/EqFitter.h"
#include "dsp/RingFinder.h"
#include "dsp/VoiceProfile.h"
#include "editor/EditorSnapshot.h"
#include "processor/OrvaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace orvane::render
{
namespace
{
constexpr double demoSampleRate = 48000.0;
constexpr double progressMinSeconds = 10.0; // shorter files render too fast to need a progress line

//==============================================================================
// Command line

bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    char* end = nullptr;
    value = std::strtod (trimmed.toRawUTF8(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

bool parseInteger (const juce::String& text, long& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    char* end = nullptr;
    value = std::strtol (trimmed.toRawUTF8(), &end, 10);
    return end != nullptr && *end == 0;
}

struct RangedOption
{
    const char* name;
    double lo, hi;
    std::optional<float> Options::*field;
};

const RangedOption rangedOptions[] {
    { "--clarity", 0.0, 1.0, &Options::clarity },
    { "--mud", 0.0, 1.0, &Options::mud },
    { "--resonance", 0.0, 1.0, &Options::resonance },
    { "--air", 0.0, 1.0, &Options::air },
    { "--output", -12.0, 12.0, &Options::outputDb },
};

struct FileOption
{
    const char* name;
    juce::String Options::*field;
};

const FileOption fileOptions[] {
    { "--state-in", &Options::stateIn },
    { "--state-out", &Options::stateOut },
    { "--trace", &Options::trace },
    { "--snapshot", &Options::snapshot },
    { "--report", &Options::report },
    { "--out-dir", &Options::outDir },
    { "--out", &Options::output },
    { "-o", &Options::output },
};

//==============================================================================
// Stop signals: the handler only raises a flag; the render loops see it, stop, and leave no file.

std::atomic<int> stopSignal { 0 };

extern "C" void onStopSignal (int signal)
{
    stopSignal.store (signal);
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);
}

//==============================================================================
// Where the samples come from: a file, or the demo vocal held in memory.

struct Source
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> memory;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;

    bool read (juce::AudioBuffer<float>& dest, juce::int64 position, int numSamples)
    {
        if (reader != nullptr)
            return reader->read (&dest, 0, numSamples, position, true, dest.getNumChannels() > 1);

        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, memory, juce::jmin (c, memory.getNumChannels() - 1), (int) position, numSamples);
        return true;
    }
};

/** A file written under a temporary name beside its target, moved into place only on success;
    the temporary file is deleted when this goes away without commit(). */
struct PendingFile
{
    explicit PendingFile (const juce::File& target)
        : temp (target, juce::TemporaryFile::useHiddenFile) {}

    bool open()
    {
        stream = temp.getFile().createOutputStream();
        return stream != nullptr && stream->openedOk();
    }

    bool commit()
    {
        if (stream != nullptr)
        {
            stream->flush();
            const bool ok = stream->getStatus().wasOk();
            stream.reset();
            if (! ok)
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }

    juce::File target() const { return temp.getTargetFile(); }

    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> stream;
};

/** The host's transport as a render sees it: playing from the first sample. */
struct RenderPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        return info;
    }

    juce::int64 position = 0;
    double sampleRate = 48000.0;
};

juce::String fmt (const char* format, double a)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, a);
    return text;
}

juce::String levelText (float peak)
{
    return peak > 0.0f ? fmt ("%+.1f dBFS", 20.0 * std::log10 ((double) peak)) : juce::String ("silent");
}

juce::String loudnessText (double lufs, float peak)
{
    // Gated loudness needs a 400 ms block above the absolute gate.
    return std::isfinite (lufs) ? fmt ("%+.1f LUFS", lufs) : juce::String (peak > 0.0f ? "not measurable (too short or too quiet)" : "silent");
}

juce::String percentText (float v)
{
    return juce::String (juce::roundToInt (v * 100.0f)) + "%";
}

juce::String secondsText (double s)
{
    return fmt ("%.1f s", s);
}

//==============================================================================
// One take: its input, its output, and what happened while it was played.

/** The moments of a pass at which the learning reached its two ends, in the take's own seconds. */
struct Moments
{
    int learnedTake = -1, ringsTake = -1;
    double learnedAt = -1.0, ringsAt = -1.0;
    bool learnedAtStart = false, ringsAtStart = false; // brought in by a restored state
    std::int64_t ringFrames = -1;                       // unpitched frames the ring search had when it closed
};

struct Take
{
    juce::File inputFile, outputFile;
    juce::String description; // the input's format, for the summary
    juce::String warning;
    Source source;

    std::unique_ptr<PendingFile> pending;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    std::unique_ptr<OrvaneProcessor> processor;
    RenderPlayHead playHead;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    std::int64_t clipped = 0, badSamples = 0, blocks = 0, singingBlocks = 0;
    double inputLufs = -HUGE_VAL, outputLufs = -HUGE_VAL;
    double renderSeconds = 0.0;
    Moments moments;

    // One point per block: the four stages and the singing flag, for the report.
    std::vector<std::array<float, 4>> stages;
    std::vector<char> singing;
    int blocksPerPoint = 1;

    juce::String error;
    bool stopped = false;

    double seconds() const { return (double) source.length / source.sampleRate; }
};

/** Integrated loudness (ITU-R BS.1770, gated) of what passes through. */
struct Loudness
{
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
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = std::isfinite (x[i]) ? x[i] : 0.0f;
        }
        ebur128_add_frames_float (state, interleaved.data(), (size_t) n);
    }

    double integrated() const
    {
        double lufs = -HUGE_VAL;
        if (state == nullptr || ebur128_loudness_global (state, &lufs) != EBUR128_SUCCESS)
            return -HUGE_VAL;
        return lufs;
    }

    ebur128_state* state;
    std::vector<float> interleaved;
};

/** Writes blocks in the asked format: 24-bit and 32-bit float as JUCE converts them, 16-bit with TPDF
    dither of one step either way from a fixed seed per channel, so a file comes out the same every time. */
struct SampleWriter
{
    SampleWriter (juce::AudioFormatWriter& w, int b) : writer (w), bits (b) {}

    juce::AudioFormatWriter& writer;
    int bits;
    std::array<std::uint32_t, 2> seeds { 0x2545f491u, 0x9e3779b9u };
    std::vector<int> ints[2];

    bool write (const juce::AudioBuffer<float>& b, int n)
    {
        if (bits != 16)
            return writer.writeFromAudioSampleBuffer (b, 0, n);

        const int* channels[3] {};
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            auto& q = ints[c];
            q.resize ((size_t) n);
            const float* x = b.getReadPointer (c);
            auto& seed = seeds[(size_t) c];
            for (int i = 0; i < n; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                const double r1 = (double) (seed >> 8) / 16777216.0;
                seed = seed * 1664525u + 1013904223u;
                const double r2 = (double) (seed >> 8) / 16777216.0;
                const double v = std::floor ((double) x[i] * 32768.0 + (r1 - r2) + 0.5);
                q[(size_t) i] = (int) juce::jlimit (-32768.0, 32767.0, std::isfinite (v) ? v : 0.0) * 65536;
            }
            channels[c] = q.data();
        }
        return writer.write (channels, n);
    }
};

void countBadSamples (const juce::AudioBuffer<float>& b, int n, std::int64_t& bad, std::int64_t& overs)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* x = b.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (x[i]))
                ++bad;
            else if (std::abs (x[i]) > 1.0f)
                ++overs;
        }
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

/** How one take is played through a processor: only learning (pass one of --learn-first), or rendered. */
struct PlayOptions
{
    int blockSize = 512;
    bool bypass = false;
    bool render = true;
    int bits = 24;
    juce::OutputStream* trace = nullptr;
    bool timeline = false; // keep the stages over time for the report
};

// The report's timeline keeps at most this many points; longer renders merge blocks into each.
constexpr std::int64_t maxTimelinePoints = 1 << 15;

/** Plays a take through p block by block as a host would, from the play head's current position.
    Returns false when a read or write failed (t.error says which) or a stop signal came (t.stopped). */
bool play (Take& t, int takeIndex, OrvaneProcessor& p, RenderPlayHead& head, int channels, const PlayOptions& o,
           Moments& moments, std::atomic<std::int64_t>& done)
{
    const auto started = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> buffer (channels, o.blockSize);
    juce::MidiBuffer midi;
    std::unique_ptr<Loudness> inLoudness, outLoudness;
    std::unique_ptr<SampleWriter> sampleWriter;
    if (o.render)
    {
        inLoudness = std::make_unique<Loudness> (t.source.numChannels, t.source.sampleRate);
        outLoudness = std::make_unique<Loudness> (t.source.numChannels, t.source.sampleRate);
        sampleWriter = std::make_unique<SampleWriter> (*t.writer, o.bits);
        const auto numBlocks = t.source.length / o.blockSize + 1;
        t.blocksPerPoint = (int) ((numBlocks + maxTimelinePoints - 1) / maxTimelinePoints);
        if (o.timeline)
        {
            t.stages.reserve ((size_t) (numBlocks / t.blocksPerPoint + 1));
            t.singing.reserve ((size_t) (numBlocks / t.blocksPerPoint + 1));
        }
    }

    const auto startPosition = head.position;
    for (juce::int64 position = 0; position < t.source.length;)
    {
        if (stopSignal.load() != 0)
        {
            t.stopped = true;
            return false;
        }

        const int n = (int) juce::jmin ((juce::int64) o.blockSize, t.source.length - position);
        buffer.setSize (channels, n, false, false, true);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), t.source.numChannels, n);
        if (! t.source.read (view, position, n))
        {
            t.error = "cannot read " + t.inputFile.getFullPathName().quoted ('\'') + " at sample " + juce::String (position);
            return false;
        }
        if (channels > t.source.numChannels)
            buffer.copyFrom (1, 0, buffer, 0, 0, n); // a mono take in a stereo pass: both sides alike

        if (o.render)
        {
            t.inputPeak = juce::jmax (t.inputPeak, view.getMagnitude (0, n));
            inLoudness->add (view, n);
        }

        const bool learnedBefore = p.getEngine().voice().learnedSec >= 30.0f, ringsBefore = p.getEngine().voice().ringsSet;
        const bool firstBlock = head.position == 0;
        if (o.bypass)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        position += n;
        head.position = startPosition + position;

        // A restored state is taken over at the first block, so what it brings shows there.
        const double at = (double) position / t.source.sampleRate;
        if (! learnedBefore && p.getEngine().voice().learnedSec >= 30.0f)
        {
            moments.learnedTake = takeIndex;
            moments.learnedAt = firstBlock ? 0.0 : at;
            moments.learnedAtStart = firstBlock;
        }
        if (! ringsBefore && p.getEngine().voice().ringsSet)
        {
            moments.ringsTake = takeIndex;
            moments.ringsAt = firstBlock ? 0.0 : at;
            moments.ringsAtStart = firstBlock;
            moments.ringFrames = p.getEngine().report().ringSearchFrames;
        }

        if (o.render)
        {
            countBadSamples (view, n, t.badSamples, t.clipped);
            if (o.bits == 32)
                t.clipped = 0; // a float file keeps its overs
            t.outputPeak = juce::jmax (t.outputPeak, view.getMagnitude (0, n));
            outLoudness->add (view, n);
            if (! sampleWriter->write (view, n))
            {
                t.error = "cannot write " + t.outputFile.getFullPathName().quoted ('\'');
                return false;
            }
            if (o.trace != nullptr)
                writeTraceRow (*o.trace, p, at);
            if (o.timeline)
            {
                // Each point keeps the move farthest from 0 dB of its blocks, and whether any of them sang.
                const auto shown = p.getPublished();
                const auto& now = shown.stageDb;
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
        done += n;
    }

    if (o.render)
    {
        t.inputLufs = inLoudness->integrated();
        t.outputLufs = outLoudness->integrated();
        t.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }
    return true;
}

/** One refreshed line on a terminal for the whole job; nothing elsewhere. */
struct Progress
{
    Progress (std::FILE* stream, bool wanted) : err (stream), enabled (wanted && isatty (fileno (stream)) != 0) {}

    void update (double fraction, const juce::String& extra)
    {
        if (! enabled)
            return;
        const int percent = (int) (fraction * 100.0);
        if (percent != shown)
        {
            shown = percent;
            std::fprintf (err, "\rorvane-render: %3d%%%s", percent, extra.toRawUTF8());
            std::fflush (err);
        }
    }

    void finish()
    {
        if (enabled && shown >= 0)
        {
            std::fprintf (err, "\r%60s\r", "");
            std::fflush (err);
        }
    }

    std::FILE* err;
    bool enabled;
    int shown = -1;
};

//==============================================================================

class Render
{
public:
    Render (const Options& o, std::FILE* outStream, std::FILE* errStream) : options (o), out (outStream), err (errStream) {}

    int run()
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        installStopHandlers();

        // Inputs first: nothing is created until they are known to be good.
        juce::MemoryBlock stateIn;
        juce::String stateProblem; // why the state file cannot be restored, found before reading it whole
        juce::String stateNote;    // what of a restored state was skipped
        if (options.stateIn.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.stateIn);
            if (! f.existsAsFile())
                return fail ("cannot read the state file " + quoted (f));
            if (f.getSize() == 0)
                stateProblem = " not restored (the file is empty)";
            else if (f.getSize() > OrvaneProcessor::maxStateBytes)
                stateProblem = " not restored (" + OrvaneProcessor::tooLargeReason() + ")";
            else if (! f.loadFileAsData (stateIn))
                return fail ("cannot read the state file " + quoted (f));
        }

        juce::File outDir;
        if (options.outDir.isNotEmpty())
        {
            outDir = cwd.getChildFile (options.outDir);
            if (! outDir.isDirectory())
                return fail ("cannot write into " + quoted (outDir) + ": no such folder");
        }

        formats.registerBasicFormats();
        if (options.inputs.isEmpty())
        {
            auto& t = addTake();
            t.outputFile = options.output.isNotEmpty() ? cwd.getChildFile (options.output)
                                                       : (outDir != juce::File() ? outDir : cwd).getChildFile ("orvane-demo-orvane.wav");
            t.inputFile = t.outputFile.getSiblingFile ("orvane-demo.wav");
            if (t.inputFile == t.outputFile)
                return fail ("the output " + quoted (t.outputFile) + " would overwrite the demo input");

            t.source.memory = orvane::demo::makeDemoVocal (demoSampleRate, { ! options.demoClean });
            t.source.sampleRate = demoSampleRate;
            t.source.numChannels = 1;
            t.source.length = t.source.memory.getNumSamples();
            t.description = options.demoClean ? "the demo vocal, without its ring" : "the demo vocal";
        }

        juce::Array<juce::File> outputs;
        for (const auto& name : options.inputs)
        {
            auto& t = addTake();
            t.inputFile = cwd.getChildFile (name);
            if (const auto why = openInput (t); why.isNotEmpty())
                return fail (why);
            if (t.warning.isNotEmpty())
                std::fprintf (err, "orvane-render: %s\n", t.warning.toRawUTF8());

            t.outputFile = outDir != juce::File() ? outDir.getChildFile (t.inputFile.getFileNameWithoutExtension() + "-orvane.wav")
                         : options.output.isNotEmpty() ? cwd.getChildFile (options.output)
                                                       : t.inputFile.getSiblingFile (t.inputFile.getFileNameWithoutExtension() + "-orvane.wav");
            for (const auto& other : takes)
                if (other.get() != &t && other->inputFile == t.outputFile)
                    return fail ("the output " + quoted (t.outputFile) + " would overwrite an input");
            if (t.outputFile == t.inputFile)
                return fail ("the output " + quoted (t.outputFile) + " would overwrite the input");
            if (outputs.contains (t.outputFile))
                return fail ("two inputs would both be written to " + quoted (t.outputFile) + "; give them different names");
            outputs.add (t.outputFile);
        }

        if (options.learnFirst)
        {
            for (const auto& t : takes)
                if (t->source.sampleRate != takes.front()->source.sampleRate)
                    return fail ("--learn-first learns one voice over all the takes, so they need one sample rate: "
                                 + quoted (takes.front()->inputFile) + " is at " + juce::String (takes.front()->source.sampleRate)
                                 + " Hz, " + quoted (t->inputFile) + " at " + juce::String (t->source.sampleRate) + " Hz");
        }

        // Every output goes to a temporary file beside its target until the whole job has succeeded.
        for (auto& t : takes)
        {
            if (t->source.numChannels < 1)
                continue;
            juce::String whyNot;
            t->pending = openPending (t->outputFile, whyNot);
            if (t->pending == nullptr)
                return fail ("cannot write " + quoted (t->outputFile) + whyNot);
            t->writer.reset (wav.createWriterFor (t->pending->stream.get(), t->source.sampleRate,
                                                  (unsigned int) t->source.numChannels, options.bits, {}, 0));
            if (t->writer == nullptr)
                return fail ("cannot write " + quoted (t->outputFile) + " as a " + bitsText() + " at " + juce::String (t->source.sampleRate) + " Hz");
            t->pending->stream.release(); // the writer owns it now
        }

        std::unique_ptr<PendingFile> demoOut;
        if (options.inputs.isEmpty())
        {
            auto& t = *takes.front();
            juce::String whyNot;
            if ((demoOut = openPending (t.inputFile, whyNot)) == nullptr)
                return fail ("cannot write " + quoted (t.inputFile) + whyNot);
            std::unique_ptr<juce::AudioFormatWriter> demoWriter (wav.createWriterFor (demoOut->stream.get(), t.source.sampleRate, 1, 24, {}, 0));
            if (demoWriter == nullptr)
                return fail ("cannot write " + quoted (t.inputFile));
            demoOut->stream.release();
            if (! demoWriter->writeFromAudioSampleBuffer (t.source.memory, 0, t.source.memory.getNumSamples()))
                return fail ("cannot write " + quoted (t.inputFile));
        }

        std::unique_ptr<PendingFile> traceOut, stateOut, reportOut, snapshotOut;
        if (options.trace.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.trace);
            juce::String whyNot;
            if ((traceOut = openPending (f, whyNot)) == nullptr)
                return fail ("cannot write the trace " + quoted (f) + whyNot);
            traceOut->stream->writeText ("time,mudDipDb,honkDipDb,presenceLiftDb,airLiftDb,mudDipHoldDb,honkDipHoldDb,"
                                         "presenceLiftHoldDb,airLiftHoldDb,secondsHeard,singingNow\n",
                                         false, false, nullptr);
        }
        for (auto [name, file, what] : { std::tuple { &options.stateOut, &stateOut, "the state file" },
                                         std::tuple { &options.report, &reportOut, "the report" },
                                         std::tuple { &options.snapshot, &snapshotOut, "the snapshot" } })
        {
            if (name->isEmpty())
                continue;
            const auto f = cwd.getChildFile (*name);
            juce::String whyNot;
            if ((*file = openPending (f, whyNot)) == nullptr)
                return fail ("cannot write " + juce::String (what) + " " + quoted (f) + whyNot);
        }

        // Pass one of --learn-first: every take in order through one fresh instance, one playback.
        std::int64_t total = 0;
        for (const auto& t : takes)
            total += t->source.length * (options.learnFirst ? 2 : 1);
        Progress progress (err, ! options.quiet && (double) total / takes.front()->source.sampleRate >= progressMinSeconds);
        std::atomic<std::int64_t> done { 0 };
        const auto waitFor = [&] (std::vector<std::thread>& workers, const std::atomic<int>& finished, bool passOne)
        {
            while (finished.load() < (int) workers.size())
            {
                progress.update ((double) done.load() / (double) std::max<std::int64_t> (total, 1),
                                 passOne ? juce::String ("  (pass one: learning the voice)")
                                 : takes.size() > 1 ? "  (" + juce::String (filesDone.load()) + " of " + juce::String ((int) takes.size()) + " files done)"
                                                    : juce::String());
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
            for (auto& w : workers)
                w.join();
            workers.clear();
        };

        juce::MemoryBlock learned;
        if (options.learnFirst)
        {
            OrvaneProcessor::StateRestore unused;
            learner = makeProcessor (maxChannels(), takes.front()->source.sampleRate, {}, unused);
            RenderPlayHead head;
            head.sampleRate = takes.front()->source.sampleRate;
            learner->setPlayHead (&head);
            learner->prepareToPlay (head.sampleRate, options.blockSize);

            std::vector<std::thread> workers;
            std::atomic<int> finished { 0 };
            bool ok = true;
            workers.emplace_back ([&]
            {
                PlayOptions o { options.blockSize, options.bypass, false, options.bits, nullptr, false };
                for (size_t i = 0; i < takes.size() && ok; ++i)
                    ok = play (*takes[i], (int) i, *learner, head, maxChannels(), o, learnedMoments, done);
                ++finished;
            });
            waitFor (workers, finished, true);
            learner->setPlayHead (nullptr);
            if (! ok)
                return stoppedOrFailed (progress);
            learner->getStateInformation (learned);
        }

        // The renders, side by side, each take with its own instance.
        for (auto& t : takes)
        {
            OrvaneProcessor::StateRestore restored;
            t->processor = makeProcessor (t->source.numChannels, t->source.sampleRate, options.learnFirst ? learned : stateIn, restored);
            if (options.stateIn.isNotEmpty() && stateProblem.isEmpty() && stateNote.isEmpty())
            {
                if (restored.outcome == OrvaneProcessor::StateRestore::voiceForgotten)
                    stateProblem = ": the controls were restored, but it holds no usable learned voice (" + restored.reason + ")";
                else if (restored.outcome == OrvaneProcessor::StateRestore::refused)
                    stateProblem = " not restored (" + restored.reason + ")";
                else
                    stateNote = restored.reason;
            }
            t->playHead.sampleRate = t->source.sampleRate;
            t->processor->setPlayHead (&t->playHead);
            t->processor->prepareToPlay (t->source.sampleRate, options.blockSize);
        }
        if (stateProblem.isNotEmpty())
            std::fprintf (err, "orvane-render: state %s%s; starting without a learned voice\n",
                          quoted (cwd.getChildFile (options.stateIn)).toRawUTF8(), stateProblem.toRawUTF8());
        else if (stateNote.isNotEmpty())
            std::fprintf (err, "orvane-render: state %s restored; %s\n", quoted (cwd.getChildFile (options.stateIn)).toRawUTF8(),
                          stateNote.toRawUTF8());

        const int jobs = juce::jlimit (1, (int) takes.size(), options.jobs > 0 ? options.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
        std::atomic<int> next { 0 }, finished { 0 };
        std::vector<std::thread> workers;
        const auto started = std::chrono::steady_clock::now();
        for (int w = 0; w < jobs; ++w)
            workers.emplace_back ([&]
            {
                for (int i = next++; i < (int) takes.size(); i = next++)
                {
                    auto& t = *takes[(size_t) i];
                    PlayOptions o { options.blockSize, options.bypass, true, options.bits, traceOut != nullptr ? traceOut->stream.get() : nullptr,
                                    reportOut != nullptr };
                    if (! play (t, i, *t.processor, t.playHead, t.source.numChannels, o, t.moments, done))
                        break;
                    t.writer.reset(); // finishes the WAV header
                    ++filesDone;
                }
                ++finished;
            });
        waitFor (workers, finished, false);
        wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        for (auto& t : takes)
            t->processor->setPlayHead (nullptr);

        for (const auto& t : takes)
            if (t->stopped || t->error.isNotEmpty())
                return stoppedOrFailed (progress);
        progress.finish();

        // Everything after the render is written to its temporary file before any is moved into place.
        auto& last = *takes.back();
        if (stateOut != nullptr)
        {
            juce::MemoryBlock state;
            if (options.learnFirst)
                state = learned;
            else
                last.processor->getStateInformation (state);
            stateOut->stream->write (state.getData(), state.getSize());
        }
        if (reportOut != nullptr)
        {
            reportOut->stream.reset();
            if (! writeReport (reportData (last), reportOut->temp.getFile()))
                return fail ("cannot write the report " + quoted (reportOut->target()));
        }
        if (snapshotOut != nullptr)
        {
            snapshotOut->stream.reset();
            if (! orvane::writeEditorSnapshot (*last.processor, snapshotOut->temp.getFile()))
                return fail ("could not write the editor snapshot " + quoted (snapshotOut->target()));
        }
        if (stopSignal.load() != 0)
            return stoppedOrFailed (progress);

        for (auto* p : { demoOut.get(), traceOut.get(), stateOut.get(), reportOut.get(), snapshotOut.get() })
            if (p != nullptr && ! p->commit())
                return fail ("cannot write " + quoted (p->target()));
        for (auto& t : takes)
            if (! t->pending->commit())
                return fail ("cannot write " + quoted (t->outputFile));

        std::fputs (summary().toRawUTF8(), out);
        std::fflush (out);
        return exitOk;
    }

private:
    int fail (const juce::String& message)
    {
        // Always one line, whatever an operating-system message brings with it.
        std::fprintf (err, "orvane-render: %s\n", message.replaceCharacters ("\r\n", "  ").trimEnd().toRawUTF8());
        std::fflush (err);
        return exitFailed;
    }

    int stoppedOrFailed (Progress& progress)
    {
        progress.finish();
        if (const int signal = stopSignal.load(); signal != 0)
        {
            fail (juce::String ("stopped by ") + (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP")
                  + "; nothing was written");
            return exitStopped;
        }
        for (const auto& t : takes)
            if (t->error.isNotEmpty())
                return fail (t->error);
        return fail ("the render failed");
    }

    static juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

    juce::String bitsText() const
    {
        return options.bits == 32 ? "32-bit float WAV" : juce::String (options.bits) + (options.bits == 16 ? "-bit dithered WAV" : "-bit WAV");
    }

    Take& addTake()
    {
        takes.push_back (std::make_unique<Take>());
        return *takes.back();
    }

    int maxChannels() const
    {
        int c = 1;
        for (const auto& t : takes)
            c = std::max (c, t->source.numChannels);
        return c;
    }

    std::unique_ptr<PendingFile> openPending (const juce::File& target, juce::String& whyNot)
    {
        if (! target.getParentDirectory().isDirectory())
        {
            whyNot = ": no such folder";
            return nullptr;
        }
        if (target.isDirectory())
        {
            whyNot = ": it is a folder";
            return nullptr;
        }
        auto p = std::make_unique<PendingFile> (target);
        if (! p->open())
        {
            whyNot = p->stream != nullptr ? ": " + p->stream->getStatus().getErrorMessage() : juce::String();
            return nullptr;
        }
        return p;
    }

    /** Opens a take's input; returns why it cannot be rendered, or nothing. */
    juce::String openInput (Take& t)
    {
        if (! t.inputFile.existsAsFile())
            return "cannot read " + quoted (t.inputFile) + ": no such file";

        WavLayout layout;
        const bool isWav = probeWav (t.inputFile, layout);
        if (isWav)
        {
            t.source.reader = createExtraWavReader (t.inputFile, layout);
            if (t.source.reader == nullptr && ! (layout.formatTag == 1 || layout.formatTag == 3))
                return "cannot read " + quoted (t.inputFile) + ": it is a WAV file in " + wavEncodingName (layout.formatTag, layout.bitsPerSample)
                       + ", which orvane-render does not read (it reads " + readableFormatsText() + ")";
        }
        if (t.source.reader == nullptr)
            t.source.reader.reset (formats.createReaderFor (t.inputFile));
        if (t.source.reader == nullptr)
        {
            if (isWav)
                return "cannot read " + quoted (t.inputFile) + ": a WAV file in " + wavEncodingName (layout.formatTag, layout.bitsPerSample)
                       + " with " + juce::String (layout.numChannels) + " channels that cannot be decoded";
            return "cannot read " + quoted (t.inputFile) + ": not a file in a format orvane-render reads (" + readableFormatsText() + ")";
        }

        auto& s = t.source;
        s.sampleRate = s.reader->sampleRate;
        s.numChannels = (int) s.reader->numChannels;
        s.length = s.reader->lengthInSamples;
        if (s.numChannels < 1 || s.numChannels > 2)
            return quoted (t.inputFile) + " has " + juce::String (s.numChannels) + " channels; only mono and stereo files can be rendered";
        if (! (s.sampleRate >= 8000.0 && s.sampleRate <= 768000.0))
            return quoted (t.inputFile) + " has an unusable sample rate (" + juce::String (s.sampleRate) + " Hz)";

        t.description = s.reader->getFormatName().upToLastOccurrenceOf (" file", false, true);
        if (isWav)
        {
            t.description = "WAV, " + wavEncodingName (layout.formatTag, layout.bitsPerSample);
            // Data cut short (a copy that stopped, a recorder that crashed): render what is there.
            if (layout.blockAlign > 0 && layout.declaredBytes > layout.availableBytes)
            {
                const auto present = layout.availableBytes / layout.blockAlign;
                if (present < s.length)
                {
                    t.warning = "warning: " + quoted (t.inputFile) + " holds " + secondsText ((double) present / s.sampleRate)
                                + " of audio though its header promises " + secondsText ((double) s.length / s.sampleRate)
                                + "; rendering the " + secondsText ((double) present / s.sampleRate) + " that are there";
                    s.length = present;
                }
            }
        }
        return {};
    }

    /** A fresh instance set up as a host would: layout, rate and block size, state, parameters. */
    std::unique_ptr<OrvaneProcessor> makeProcessor (int numChannels, double sampleRate, const juce::MemoryBlock& stateIn,
                                                    OrvaneProcessor::StateRestore& restored)
    {
        auto p = std::make_unique<OrvaneProcessor>();
        auto& processor = *p;
        const auto layoutSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutSet);
        layout.outputBuses.add (layoutSet);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
        processor.setNonRealtime (true);

        if (stateIn.getSize() > 0)
            restored = processor.restoreState (stateIn.getData(), (int) stateIn.getSize());

        setParameter (processor, "clarity", options.clarity);
        setParameter (processor, "mud", options.mud);
        setParameter (processor, "resonance", options.resonance);
        setParameter (processor, "air", options.air);
        setParameter (processor, "output", options.outputDb);
        return p;
    }

    static void setParameter (OrvaneProcessor& processor, const char* id, std::optional<float> value)
    {
        if (! value.has_value())
            return;
        if (auto* p = processor.getValueTreeState().getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (*value));
    }

    juce::String takeName (int index) const
    {
        return index >= 0 && index < (int) takes.size() ? takes[(size_t) index]->inputFile.getFileName() : juce::String ("?");
    }

    /** Where in the job a moment lies: the take's name when there are several, and its time. */
    juce::String momentText (int take, double at) const
    {
        return (options.learnFirst ? "in pass one, at " : "at ") + secondsText (at) + (takes.size() > 1 ? " of " + takeName (take) : juce::String());
    }

    juce::String clippingAdvice (const Take& t) const
    {
        const double peakDb = 20.0 * std::log10 ((double) std::max (t.outputPeak, 1.0e-9f));
        const double now = t.processor->getControls().outputDb;
        const double lower = std::ceil ((peakDb + 0.2) * 10.0) / 10.0; // the peak lands at -0.2 dBFS or below
        juce::String s = "clipped     " + juce::String (t.clipped) + " samples went over full scale and were clipped in the "
                         + bitsText() + " (peak " + levelText (t.outputPeak) + "); use --bits 32 to keep them";
        if (now - lower >= -12.0)
            s << ", or --output " << fmt ("%+.1f", now - lower) << " to lower the level";
        return s + "\n";
    }

    juce::String takeLine (const Take& t) const
    {
        juce::String s = t.inputFile.getFileName() + " -> " + t.outputFile.getFullPathName() + ": " + secondsText (t.seconds())
                         + ", peak " + levelText (t.inputPeak) + " -> " + levelText (t.outputPeak) + ", loudness "
                         + loudnessText (t.inputLufs, t.inputPeak) + " -> " + loudnessText (t.outputLufs, t.outputPeak);
        if (t.clipped > 0)
            s << ", " << juce::String (t.clipped) << " samples CLIPPED";
        if (! options.learnFirst)
        {
            const auto& v = t.processor->getEngine().voice();
            s << (v.learnedSec >= 30.0f ? ", learned at " + secondsText (t.moments.learnedAt)
                  : v.learnedSec > 0.0f ? ", still learning (" + fmt ("%.1f", v.learnedSec) + " of the 30 s of frames judged singing)"
                                        : juce::String (", nothing learned (no frame judged singing)"));
        }
        return s + "\n";
    }

    juce::String summary() const
    {
        juce::String s;
        const auto& first = *takes.front();
        const bool batch = takes.size() > 1;

        if (batch)
        {
            s << "takes       " << juce::String ((int) takes.size()) << " rendered side by side as " << bitsText() << fmt (", in %.2f s", wallSeconds) << "\n";
            for (const auto& t : takes)
                s << "  " << takeLine (*t);
        }
        else
        {
            s << "input       " << first.inputFile.getFullPathName() << " (" << first.description << ")\n";
            s << "output      " << first.outputFile.getFullPathName() << " (" << bitsText() << ")\n";
            s << "duration    " << fmt ("%.2f s", first.seconds()) << " (" << juce::String (first.source.length) << " samples), "
              << juce::String (juce::roundToInt (first.source.sampleRate)) << " Hz, " << (first.source.numChannels == 1 ? "mono" : "stereo")
              << ", block " << options.blockSize << (options.bypass ? ", bypassed" : "") << "\n";
            s << "render      " << fmt ("%.2f s", first.renderSeconds) << fmt (" (%.0fx real time)", first.seconds() / juce::jmax (first.renderSeconds, 1.0e-9)) << "\n";
        }
        for (const auto& t : takes)
            if (t->warning.isNotEmpty())
                s << t->warning << "\n";

        const auto& p = *takes.back()->processor;
        const auto controls = p.getControls();
        s << "parameters  clarity " << percentText (controls.clarity) << ", mud " << percentText (controls.mud)
          << ", resonance " << percentText (controls.resonance) << ", air " << percentText (controls.air)
          << ", output " << fmt ("%+.1f dB", (double) controls.outputDb) << "\n";

        if (! batch)
        {
            s << "levels      input peak " << levelText (first.inputPeak) << ", output peak " << levelText (first.outputPeak);
            if (first.badSamples > 0)
                s << ", " << juce::String (first.badSamples) << " samples not finite";
            s << "\n";
            s << "loudness    input " << loudnessText (first.inputLufs, first.inputPeak) << ", output " << loudnessText (first.outputLufs, first.outputPeak)
              << " (integrated, ITU-R BS.1770, gated)\n";
        }
        for (const auto& t : takes)
            if (t->clipped > 0)
                s << (batch ? "  " + t->inputFile.getFileName() + ": " : juce::String()) << clippingAdvice (*t);

        // What was learned: with --learn-first from pass one over every take, otherwise from this one take.
        if (batch && ! options.learnFirst)
            return s + "voice       learned by each take on its own (see each line); --learn-first learns one voice over all of them\n";

        const auto& v = (options.learnFirst ? *learner : p).getEngine().voice();
        const auto report = p.getEngine().report();
        const auto& moments = options.learnFirst ? learnedMoments : first.moments;
        double learnedFrom = 0.0;
        juce::StringArray names;
        for (const auto& t : takes)
        {
            learnedFrom += t->seconds();
            names.add (t->inputFile.getFileName());
        }

        if (options.learnFirst)
            s << "voice       learned first: pass one played " << secondsText (learnedFrom) << " of " << names.joinIntoString (", ")
              << " through a fresh instance, and the render started from the state it ended with\n";

        const double heard = v.learnedSec;
        if (heard <= 0.0f)
        {
            s << "learning    nothing learned: no frame was judged singing (learning needs 30 s of such frames), so there is no "
                 "tone or correction to show and only the signal-following stages ran\n";
        }
        else if (heard < 30.0f)
        {
            s << "learning    still learning: " << fmt ("%.2f s", heard) << " of the 30 s of frames judged singing that learning needs were heard";
            s << (heard < 2.0f ? "; too little for any correction yet\n" : "; the tone and correction below are from that much\n");
        }
        else if (moments.learnedAtStart)
            s << "learning    finished before this render (the voice came from the restored state)\n";
        else if (moments.learnedTake >= 0)
            s << "learning    finished " << momentText (moments.learnedTake, moments.learnedAt) << " (30 s of frames judged singing)\n";

        if (! batch)
            s << "singing     " << percentText ((float) first.singingBlocks / (float) std::max<std::int64_t> (1, first.blocks))
              << " of the blocks had frames judged singing by the singing test\n";

        if (heard >= 2.0f)
        {
            // The learned tone against the reference, with the 504 Hz..2 kHz mean taken out as the
            // correction does, so the difference is what the correction works against.
            double mean = 0.0;
            for (int k = 7; k <= 13; ++k)
                mean += (double) v.tone[(size_t) k] - (double) orvane::referenceCurve[(size_t) k];
            mean /= 7.0;

            s << "\ntone (dB)        Hz    learned  reference  difference\n";
            for (int k = 0; k < orvane::numBands; ++k)
            {
                char line[128];
                std::snprintf (line, sizeof (line), "  %2d  %10.1f   %+8.2f   %+8.2f    %+8.2f\n", k, orvane::bandCentreHz (k),
                               (double) v.tone[(size_t) k], (double) orvane::referenceCurve[(size_t) k],
                               (double) v.tone[(size_t) k] - (double) orvane::referenceCurve[(size_t) k] - mean);
                s << line;
            }
            s << "  difference: learned minus reference, less their mean difference over 504 Hz..2 kHz (positive: the voice\n"
                 "  has more there than the reference); the correction works against it within its limits\n";

            s << "\ncorrection (dB)  section               fitted    applied\n";
            for (int j = 0; j < orvane::numLearnedSections; ++j)
            {
                const bool low = j == 0, high = j == orvane::numLearnedSections - 1;
                const double hz = low ? 100.0 * std::pow (2.0, 1.0 / 3.0) : high ? 100.0 * std::pow (2.0, 19.0 / 3.0) : orvane::EqFitter::fitPointHz (j);
                char line[160];
                std::snprintf (line, sizeof (line), "  %2d  %-10s %8.1f Hz   %+8.2f   %+8.2f\n", j, low ? "low shelf" : high ? "high shelf" : "peak",
                               hz, (double) report.fittedGains[(size_t) j], (double) report.appliedGains[(size_t) j]);
                s << line;
            }
            s << "  applied: the fitted gains times clarity, as the sections stood at the end of the render\n";

            s << "\ndip bands   mud " << fmt ("%.1f Hz", orvane::bandCentreHz (report.mudBand)) << " (band " << report.mudBand
              << "), honk " << fmt ("%.1f Hz", orvane::bandCentreHz (report.honkBand)) << " (band " << report.honkBand << ")\n";
        }

        if (! v.ringsSet)
        {
            const auto search = (options.learnFirst ? *learner : p).getEngine().report();
            s << "rings       search still open: " << fmt ("%.1f s", search.ringSearchPitchedSec) << " of the 30 s of clearly pitched frames it needs were analysed\n";
        }
        else
        {
            const juce::String when = moments.ringsAtStart ? "settled before this render (restored state)"
                                    : moments.ringsTake >= 0 ? "search closed " + momentText (moments.ringsTake, moments.ringsAt)
                                                             : juce::String ("search closed");
            if (v.ringCount == 0 && moments.ringFrames >= 0 && moments.ringFrames < 31)
                s << "rings       could not be judged: only " << juce::String (moments.ringFrames)
                  << " of the 31 unpitched frames (breaths, consonants) the search needs were heard; " << when << "\n";
            else if (v.ringCount == 0)
                s << "rings       none found; " << when << "\n";
            else
            {
                const float resonance = p.getControls().resonance;
                const double rate = takes.back()->source.sampleRate;
                s << "rings       " << when << "\n";
                for (int k = 0; k < v.ringCount; ++k)
                {
                    const auto& r = v.rings[(size_t) k];
                    char line[200];
                    if (orvane::ringNotched (r.frequency, rate))
                        std::snprintf (line, sizeof (line), "            %.1f Hz, strength %+.2f dB, notch %+.2f dB\n",
                                       (double) r.frequency, (double) r.strength, (double) orvane::ringNotchDepthDb (r.strength, resonance));
                    else if (r.frequency >= 0.5 * rate)
                        std::snprintf (line, sizeof (line), "            %.1f Hz, strength %+.2f dB, not notched: %.0f Hz audio holds only frequencies below %.0f Hz\n",
                                       (double) r.frequency, (double) r.strength, rate, 0.5 * rate);
                    else
                        std::snprintf (line, sizeof (line), "            %.1f Hz, strength %+.2f dB, not notched: too close to the top of %.0f Hz audio (notches reach only %.0f Hz)\n",
                                       (double) r.frequency, (double) r.strength, rate, 0.45 * rate);
                    s << line;
                }
            }
        }

        if (v.pitchLo > 0.0f)
            s << "pitch       " << fmt ("%.1f", (double) v.pitchLo) << " .. " << fmt ("%.1f Hz", (double) v.pitchHi) << " (20th to 80th percentile)\n";
        else
            s << "pitch       not measured\n";

        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (options.stateOut.isNotEmpty())
            s << "state       " << cwd.getChildFile (options.stateOut).getFullPathName() << (options.learnFirst ? " (the voice learned in pass one)" : "") << "\n";
        if (options.trace.isNotEmpty())
            s << "trace       " << cwd.getChildFile (options.trace).getFullPathName() << "\n";
        if (options.report.isNotEmpty())
            s << "report      " << cwd.getChildFile (options.report).getFullPathName() << "\n";
        return s;
    }

    ReportData reportData (const Take& t) const
    {
        const auto& p = *t.processor;
        ReportData d;
        d.title = t.inputFile.getFileName() + "  >  " + t.outputFile.getFileName();
        const auto controls = p.getControls();
        d.subtitle = "clarity " + percentText (controls.clarity) + "   mud " + percentText (controls.mud) + "   resonance "
                     + percentText (controls.resonance) + "   air " + percentText (controls.air) + "   output "
                     + fmt ("%+.1f dB", (double) controls.outputDb) + "   " + secondsText (t.seconds()) + ", "
                     + juce::String (juce::roundToInt (t.source.sampleRate)) + " Hz";
        d.profile = (options.learnFirst ? *learner : p).getEngine().voice();
        const auto report = p.getEngine().report();
        d.fitted = report.fittedGains;
        for (size_t j = 0; j < d.applied.size(); ++j)
            d.applied[j] = report.appliedGains[j];
        d.mudBand = report.mudBand;
        d.honkBand = report.honkBand;
        d.resonance = controls.resonance;
        d.sampleRate = t.source.sampleRate;
        d.seconds = t.seconds();
        d.secondsPerPoint = t.blocksPerPoint * options.blockSize / t.source.sampleRate;
        d.stages = t.stages;
        d.singing = t.singing;
        d.learnedFirst = options.learnFirst;
        if (options.learnFirst && takes.size() == 1)
        {
            d.passOneLearnedAt = learnedMoments.learnedAt;
            d.passOneRingsClosedAt = learnedMoments.ringsAt;
        }
        d.learnedAt = t.moments.learnedAtStart ? -1.0 : t.moments.learnedAt;
        d.ringsClosedAt = t.moments.ringsAtStart ? -1.0 : t.moments.ringsAt;

        d.notes.add ("Peak " + levelText (t.inputPeak) + " in, " + levelText (t.outputPeak) + " out;  loudness "
                     + loudnessText (t.inputLufs, t.inputPeak) + " in, " + loudnessText (t.outputLufs, t.outputPeak) + " out (BS.1770, gated)"
                     + (t.clipped > 0 ? ";  " + juce::String (t.clipped) + " samples clipped in the " + bitsText() : juce::String()));
        const auto& v = d.profile;
        d.notes.add (v.learnedSec >= 30.0f ? juce::String ("Voice learned from 30 s of frames judged singing")
                     : v.learnedSec > 0.0f ? "Still learning: " + fmt ("%.1f", v.learnedSec) + " of the 30 s of frames judged singing heard"
                                           : juce::String ("Nothing learned: no frame was judged singing"));
        // The same facts as the summary: with --learn-first the rings were judged in pass one.
        const auto& ringMoments = options.learnFirst ? learnedMoments : t.moments;
        int notched = 0;
        for (int k = 0; k < v.ringCount; ++k)
            notched += orvane::ringNotched (v.rings[(size_t) k].frequency, d.sampleRate) ? 1 : 0;
        d.notes.add (! v.ringsSet ? juce::String ("Ring search still open")
                     : v.ringCount == 0 ? (ringMoments.ringFrames >= 0 && ringMoments.ringFrames < 31
                                               ? "Rings could not be judged: " + juce::String (ringMoments.ringFrames) + " of the 31 unpitched frames needed"
                                               : juce::String ("No rings found"))
                     : notched == v.ringCount ? juce::String (v.ringCount) + (v.ringCount == 1 ? " ring" : " rings") + " notched"
                                              : juce::String (v.ringCount) + (v.ringCount == 1 ? " ring" : " rings") + " found, " + juce::String (notched)
                                                    + " notched (the rest lie above what " + juce::String (juce::roundToInt (d.sampleRate)) + " Hz audio can notch)");
        return d;
    }

    const Options& options;
    std::FILE* out;
    std::FILE* err;

    juce::AudioFormatManager formats;
    juce::WavAudioFormat wav;
    std::vector<std::unique_ptr<Take>> takes;
    std::unique_ptr<OrvaneProcessor> learner; // pass one of --learn-first
    Moments learnedMoments;
    std::atomic<int> filesDone { 0 };
    double wallSeconds = 0.0;
};

} // namespace

//==============================================================================

bool parseArguments (const juce::StringArray& args, Options& options, juce::String& error)
{
    juce::StringArray positional;
    bool onlyPositional = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (onlyPositional || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            onlyPositional = true;
            continue;
        }

        // "--name=value" or "--name value"
        auto name = arg;
        std::optional<juce::String> inlineValue;
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (inlineValue.has_value())
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                error = name + " needs a value";
                return false;
            }
            return true;
        };

        auto flag = [&] (bool& field) -> bool
        {
            if (inlineValue.has_value())
            {
                error = name + " takes no value";
                return false;
            }
            field = true;
            return true;
        };

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            return true;
        }
        if (name == "--bypass")
        {
            if (! flag (options.bypass))
                return false;
            continue;
        }
        if (name == "--learn-first")
        {
            if (! flag (options.learnFirst))
                return false;
            continue;
        }
        if (name == "--bits" || name == "--jobs")
        {
            juce::String text;
            long value = 0;
            if (! takeValue (text))
                return false;
            const bool isBits = name == "--bits";
            if (! parseInteger (text, value) || (isBits ? (value != 16 && value != 24 && value != 32) : (value < 1 || value > 256)))
            {
                error = isBits ? "--bits needs 16, 24 or 32, not '" + text + "'" : "--jobs needs a whole number from 1 to 256, not '" + text + "'";
                return false;
            }
            (isBits ? options.bits : options.jobs) = (int) value;
            continue;
        }
        if (name == "--demo-clean")
        {
            if (! flag (options.demoClean))
                return false;
            continue;
        }
        if (name == "--quiet" || name == "-q")
        {
            if (! flag (options.quiet))
                return false;
            continue;
        }

        if (name == "--block")
        {
            juce::String text;
            long block = 0;
            if (! takeValue (text))
                return false;
            if (! parseInteger (text, block) || block < 1 || block > 65536)
            {
                error = "--block needs a whole number of samples from 1 to 65536, not '" + text + "'";
                return false;
            }
            options.blockSize = (int) block;
            continue;
        }

        bool known = false;
        for (const auto& r : rangedOptions)
        {
            if (name != r.name)
                continue;
            known = true;
            juce::String text;
            double v = 0.0;
            if (! takeValue (text))
                return false;
            if (! parseNumber (text, v) || v < r.lo || v > r.hi)
            {
                error = name + " needs a number from " + juce::String (r.lo) + " to " + juce::String (r.hi) + ", not '" + text + "'";
                return false;
            }
            options.*(r.field) = (float) v;
        }
        for (const auto& f : fileOptions)
        {
            if (name != f.name)
                continue;
            known = true;
            juce::String text;
            if (! takeValue (text))
                return false;
            if (text.isEmpty())
            {
                error = name + " needs a file name";
                return false;
            }
            if ((options.*(f.field)).isNotEmpty())
            {
                error = name + " is given twice";
                return false;
            }
            options.*(f.field) = text;
        }
        if (! known)
        {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }

    if (options.outDir.isNotEmpty())
    {
        if (options.output.isNotEmpty())
        {
            error = "give either --out-dir or an output file, not both";
            return false;
        }
        options.inputs = positional;
    }
    else
    {
        if (positional.size() > 2)
        {
            error = "too many files: '" + positional[2] + "' (give INPUT and at most one OUTPUT, or several INPUTs with --out-dir DIR)";
            return false;
        }
        if (positional.size() >= 1)
            options.inputs.add (positional[0]);
        if (positional.size() == 2)
        {
            if (options.output.isNotEmpty())
            {
                error = "the output is given twice ('" + options.output + "' and '" + positional[1] + "')";
                return false;
            }
            options.output = positional[1];
        }
    }
    if (options.inputs.size() > 0 && options.demoClean)
    {
        error = "--demo-clean only applies to the built-in demo, not to '" + options.inputs[0] + "'";
        return false;
    }
    if (options.learnFirst && options.stateIn.isNotEmpty())
    {
        error = "--learn-first learns the voice itself; it cannot start from --state-in";
        return false;
    }
    if (options.inputs.size() > 1)
        for (const auto* single : { &options.trace, &options.snapshot, &options.report })
            if (single->isNotEmpty())
            {
                error = "--trace, --snapshot and --report describe one take; give them with one INPUT";
                return false;
            }
    if (options.inputs.size() > 1 && options.stateOut.isNotEmpty() && ! options.learnFirst)
    {
        error = "--state-out with several INPUTs needs --learn-first (one voice learned over all of them)";
        return false;
    }
    return true;
}

juce::String usageText()
{
    return "usage: orvane-render [options] [INPUT [OUTPUT]]\n"
           "       orvane-render [options] --out-dir DIR INPUT...\n"
           "\n"
           "Runs Orvane over mono or stereo files, block by block as a host would, and writes each result as a\n"
           "WAV (OUTPUT, or INPUT's name with -orvane.wav beside it, or DIR/NAME-orvane.wav with --out-dir).\n"
           "Reads " + readableFormatsText() + ".\n"
           "Without INPUT it renders the built-in demo vocal at 48 kHz: the demo goes to orvane-demo.wav and\n"
           "the result to orvane-demo-orvane.wav, both in the current folder, or beside the file named by --out.\n"
           "Several INPUTs render side by side, one per core, each with its own instance. Files appear only\n"
           "when everything succeeded; Ctrl-C or SIGTERM stops the job and leaves nothing behind.\n"
           "\n"
           "options:\n"
           "  --clarity X        Clarity, 0..1 (default 0.8)\n"
           "  --mud X            Mud, 0..1 (default 0.5)\n"
           "  --resonance X      Resonance, 0..1 (default 0.6)\n"
           "  --air X            Air, 0..1 (default 0.4)\n"
           "  --output DB        output gain, -12..12 dB (default 0)\n"
           "  --learn-first      play all the input once to learn the voice, then render every take with it from\n"
           "                     the first sample (the same as --state-out then --state-in)\n"
           "  --bits N           16 (TPDF-dithered), 24 (default) or 32 (float, keeps anything over full scale)\n"
           "  --out-dir DIR      write DIR/NAME-orvane.wav for each INPUT\n"
           "  --jobs N           files rendered at once (default: one per core)\n"
           "  --bypass           run the host's bypassed entry instead (the voice is still learned)\n"
           "  --block N          block size in samples, 1..65536 (default 512)\n"
           "  --state-in FILE    restore a saved state block before starting; parameter options override it\n"
           "  --state-out FILE   save the state block after the render (with --learn-first: the learned voice)\n"
           "  --report FILE.png  a picture of what was learned and done: tone, correction, rings, the stages over time\n"
           "  --trace FILE.csv   the stage gains, their holds, the seconds heard and the singing flag per block\n"
           "  --snapshot FILE    a PNG of the editor as it looks after the render\n"
           "  -o, --out FILE     the output file (the same as OUTPUT)\n"
           "  --demo-clean       the demo vocal without its planted ring\n"
           "  --quiet            no progress line\n"
           "  --help             this text\n"
           "\n"
           "exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line, 3 stopped by a signal\n";
}

int run (const Options& options, std::FILE* out, std::FILE* err)
{
    if (options.help)
    {
        std::fputs (usageText().toRawUTF8(), out);
        return exitOk;
    }
    Render render (options, out, err);
    return render.run();
}

} // namespace orvane::render
