#include "Renderer.h"

#include "../demo/DemoVocal.h"
#include "dsp/RingFinder.h"
#include "dsp/VoiceProfile.h"
#include "editor/EditorSnapshot.h"
#include "processor/OrvaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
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
    { "--out", &Options::output },
    { "-o", &Options::output },
};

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

/** Prints a percentage on one refreshed line, only on a terminal. */
struct Progress
{
    Progress (std::FILE* stream, bool wanted) : err (stream), enabled (wanted && isatty (fileno (stream)) != 0) {}

    void update (double fraction)
    {
        if (! enabled)
            return;
        const int percent = (int) (fraction * 100.0);
        if (percent != shown)
        {
            shown = percent;
            std::fprintf (err, "\rorvane-render: %3d%%", percent);
            std::fflush (err);
        }
    }

    void finish()
    {
        if (enabled && shown >= 0)
        {
            std::fprintf (err, "\r%24s\r", "");
            std::fflush (err);
        }
    }

    std::FILE* err;
    bool enabled;
    int shown = -1;
};

juce::String fmt (const char* format, double a)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, a);
    return text;
}

juce::String levelText (float peak)
{
    return peak > 0.0f ? fmt ("%.1f dBFS", 20.0 * std::log10 ((double) peak)) : juce::String ("silent");
}

juce::String percentText (float v)
{
    return juce::String (juce::roundToInt (v * 100.0f)) + "%";
}

//==============================================================================

class Render
{
public:
    Render (const Options& o, std::FILE* outStream, std::FILE* errStream) : options (o), out (outStream), err (errStream) {}

    int run()
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        // Inputs first: nothing is created until they are known to be good.
        juce::MemoryBlock stateIn;
        juce::String stateProblem; // why the state file cannot be restored, found before reading it whole
        if (options.stateIn.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.stateIn);
            if (! f.existsAsFile())
                return fail ("cannot read the state file " + quoted (f));
            if (f.getSize() == 0)
                stateProblem = " not restored (the file is empty)";
            else if (f.getSize() > OrvaneProcessor::maxStateBytes)
                stateProblem = " not restored (" + OrvaneProcessor::describe (OrvaneProcessor::StateRestore::tooLarge) + ")";
            else if (! f.loadFileAsData (stateIn))
                return fail ("cannot read the state file " + quoted (f));
        }

        if (options.input.isEmpty())
        {
            outputFile = options.output.isNotEmpty() ? cwd.getChildFile (options.output)
                                                     : cwd.getChildFile ("orvane-demo-orvane.wav");
            inputFile = outputFile.getSiblingFile ("orvane-demo.wav");
            if (inputFile == outputFile)
                return fail ("the output " + quoted (outputFile) + " would overwrite the demo input");

            source.memory = orvane::demo::makeDemoVocal (demoSampleRate, { ! options.demoClean });
            source.sampleRate = demoSampleRate;
            source.numChannels = 1;
            source.length = source.memory.getNumSamples();
        }
        else
        {
            inputFile = cwd.getChildFile (options.input);
            if (! inputFile.existsAsFile())
                return fail ("cannot read " + quoted (inputFile) + ": no such file");

            formats.registerBasicFormats();
            source.reader.reset (formats.createReaderFor (inputFile));
            if (source.reader == nullptr)
                return fail ("cannot read " + quoted (inputFile) + ": not a WAV, AIFF or FLAC file");

            source.sampleRate = source.reader->sampleRate;
            source.numChannels = (int) source.reader->numChannels;
            source.length = source.reader->lengthInSamples;
            if (source.numChannels < 1 || source.numChannels > 2)
                return fail (quoted (inputFile) + " has " + juce::String (source.numChannels)
                             + " channels; only mono and stereo files can be rendered");
            if (! (source.sampleRate >= 8000.0 && source.sampleRate <= 768000.0))
                return fail (quoted (inputFile) + " has an unusable sample rate (" + juce::String (source.sampleRate) + " Hz)");

            outputFile = options.output.isNotEmpty()
                           ? cwd.getChildFile (options.output)
                           : inputFile.getSiblingFile (inputFile.getFileNameWithoutExtension() + "-orvane.wav");
            if (outputFile == inputFile)
                return fail ("the output " + quoted (outputFile) + " would overwrite the input");
        }

        // Every output goes to a temporary file beside its target until the render has succeeded.
        std::vector<std::unique_ptr<PendingFile>> pending;
        juce::String whyNot;
        auto openPending = [&] (const juce::File& target) -> PendingFile*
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
            pending.push_back (std::move (p));
            return pending.back().get();
        };

        auto* audioOut = openPending (outputFile);
        if (audioOut == nullptr)
            return fail ("cannot write " + quoted (outputFile) + whyNot);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (audioOut->stream.get(), source.sampleRate, (unsigned int) source.numChannels, 24, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write " + quoted (outputFile) + " as a 24-bit WAV at " + juce::String (source.sampleRate) + " Hz");
        audioOut->stream.release(); // the writer owns it now
        const auto audioTarget = audioOut->target();

        if (options.input.isEmpty())
        {
            auto* demoOut = openPending (inputFile);
            if (demoOut == nullptr)
                return fail ("cannot write " + quoted (inputFile) + whyNot);
            std::unique_ptr<juce::AudioFormatWriter> demoWriter (
                wav.createWriterFor (demoOut->stream.get(), source.sampleRate, 1, 24, {}, 0));
            if (demoWriter == nullptr)
                return fail ("cannot write " + quoted (inputFile));
            demoOut->stream.release();
            if (! demoWriter->writeFromAudioSampleBuffer (source.memory, 0, source.memory.getNumSamples()))
                return fail ("cannot write " + quoted (inputFile));
        }

        PendingFile* traceOut = nullptr;
        if (options.trace.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.trace);
            if ((traceOut = openPending (f)) == nullptr)
                return fail ("cannot write the trace " + quoted (f) + whyNot);
            traceOut->stream->writeText ("time,mudDipDb,honkDipDb,presenceLiftDb,airLiftDb,mudDipHoldDb,honkDipHoldDb,"
                                         "presenceLiftHoldDb,airLiftHoldDb,secondsHeard,singingNow\n",
                                         false, false, nullptr);
        }

        PendingFile* stateOut = nullptr;
        if (options.stateOut.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.stateOut);
            if ((stateOut = openPending (f)) == nullptr)
                return fail ("cannot write the state file " + quoted (f) + whyNot);
        }

        juce::File snapshotFile;
        if (options.snapshot.isNotEmpty())
        {
            snapshotFile = cwd.getChildFile (options.snapshot);
            if (! snapshotFile.getParentDirectory().isDirectory())
                return fail ("cannot write the snapshot " + quoted (snapshotFile) + ": no such folder");
        }

        // The processor, set up as a host would: layout, rate and block size, state, parameters.
        const auto layoutSet = source.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutSet);
        layout.outputBuses.add (layoutSet);
        if (! processor.setBusesLayout (layout))
            return fail ("the processor refused a " + layoutSet.getDescription() + " layout");
        processor.setRateAndBufferSizeDetails (source.sampleRate, options.blockSize);
        processor.setNonRealtime (true);

        if (stateIn.getSize() > 0)
        {
            const auto restored = processor.restoreState (stateIn.getData(), (int) stateIn.getSize());
            if (restored == OrvaneProcessor::StateRestore::voiceDamaged)
                stateProblem = ": " + OrvaneProcessor::describe (restored);
            else if (restored != OrvaneProcessor::StateRestore::restored)
                stateProblem = " not restored (" + OrvaneProcessor::describe (restored) + ")";
        }
        if (stateProblem.isNotEmpty())
            std::fprintf (err, "orvane-render: state %s%s; starting without a learned voice\n",
                          quoted (cwd.getChildFile (options.stateIn)).toRawUTF8(), stateProblem.toRawUTF8());

        setParameter ("clarity", options.clarity);
        setParameter ("mud", options.mud);
        setParameter ("resonance", options.resonance);
        setParameter ("air", options.air);
        setParameter ("output", options.outputDb);

        playHead.sampleRate = source.sampleRate;
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (source.sampleRate, options.blockSize);

        // The render.
        const auto started = std::chrono::steady_clock::now();
        Progress progress (err, ! options.quiet && (double) source.length / source.sampleRate >= progressMinSeconds);
        juce::AudioBuffer<float> buffer (source.numChannels, options.blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 position = 0; position < source.length;)
        {
            const int n = (int) juce::jmin ((juce::int64) options.blockSize, source.length - position);
            buffer.setSize (source.numChannels, n, false, false, true);
            if (! source.read (buffer, position, n))
            {
                progress.finish();
                return fail ("cannot read " + quoted (inputFile) + " at sample " + juce::String (position));
            }
            inputPeak = juce::jmax (inputPeak, buffer.getMagnitude (0, n));

            playHead.position = position;
            if (options.bypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            countBadSamples (buffer, n);
            outputPeak = juce::jmax (outputPeak, buffer.getMagnitude (0, n));
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            {
                progress.finish();
                return fail ("cannot write " + quoted (audioTarget));
            }

            position += n;
            if (traceOut != nullptr)
                writeTraceRow (*traceOut->stream, (double) position / source.sampleRate);
            progress.update ((double) position / (double) source.length);
        }
        progress.finish();
        renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        writer.reset(); // finishes the WAV header

        if (stateOut != nullptr)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            stateOut->stream->write (state.getData(), state.getSize());
        }

        for (auto& p : pending)
            if (! p->commit())
                return fail ("cannot write " + quoted (p->target()));

        bool snapshotOk = true;
        if (snapshotFile != juce::File())
            snapshotOk = orvane::writeEditorSnapshot (processor, snapshotFile);

        std::fputs (summary().toRawUTF8(), out);
        std::fflush (out);

        if (! snapshotOk)
            return fail ("could not write the editor snapshot " + quoted (snapshotFile));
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

    static juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

    void setParameter (const char* id, std::optional<float> value)
    {
        if (! value.has_value())
            return;
        if (auto* p = processor.apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (*value));
    }

    void countBadSamples (const juce::AudioBuffer<float>& b, int n)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            const float* x = b.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                    ++badSamples;
        }
    }

    void writeTraceRow (juce::OutputStream& s, double time)
    {
        char line[256];
        std::snprintf (line, sizeof (line), "%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.2f,%d\n", time,
                       (double) processor.mudDipDb.load(), (double) processor.honkDipDb.load(),
                       (double) processor.presenceLiftDb.load(), (double) processor.airLiftDb.load(),
                       (double) processor.mudDipHoldDb.load(), (double) processor.honkDipHoldDb.load(),
                       (double) processor.presenceLiftHoldDb.load(), (double) processor.airLiftHoldDb.load(),
                       (double) processor.secondsHeard.load(), processor.singingNow.load() ? 1 : 0);
        s.writeText (line, false, false, nullptr);
    }

    juce::String summary() const
    {
        const auto& profile = processor.liveProfile;
        const double seconds = (double) source.length / source.sampleRate;
        juce::String s;

        s << "input       " << inputFile.getFullPathName() << (options.input.isEmpty() ? (options.demoClean ? " (the demo vocal, without its ring)" : " (the demo vocal)") : "") << "\n";
        s << "output      " << outputFile.getFullPathName() << " (24-bit WAV)\n";
        s << "duration    " << fmt ("%.2f s", seconds) << " (" << juce::String (source.length) << " samples), "
          << juce::String (juce::roundToInt (source.sampleRate)) << " Hz, " << (source.numChannels == 1 ? "mono" : "stereo")
          << ", block " << options.blockSize << (options.bypass ? ", bypassed" : "") << "\n";
        s << "render      " << fmt ("%.2f s", renderSeconds) << fmt (" (%.0fx real time)", seconds / juce::jmax (renderSeconds, 1.0e-9)) << "\n";
        s << "parameters  clarity " << percentText (*processor.clarityParam) << ", mud " << percentText (*processor.mudParam)
          << ", resonance " << percentText (*processor.resonanceParam) << ", air " << percentText (*processor.airParam)
          << ", output " << fmt ("%+.1f dB", (double) processor.outputParam->load()) << "\n";
        s << "levels      input peak " << levelText (inputPeak) << ", output peak " << levelText (outputPeak);
        if (badSamples > 0)
            s << ", " << juce::String (badSamples) << " samples not finite";
        s << "\n";
        s << "singing     " << fmt ("%.2f s heard", (double) profile.learnedSec) << (profile.learnedSec >= 30.0f ? " (learned)" : " (still learning)") << "\n";

        // The learned tone against the reference, with the 504 Hz..2 kHz mean taken out as the
        // correction does, so the difference is what the correction works against.
        double mean = 0.0;
        for (int k = 7; k <= 13; ++k)
            mean += (double) profile.tone[(size_t) k] - (double) orvane::referenceCurve[(size_t) k];
        mean /= 7.0;

        s << "\ntone (dB)        Hz    learned  reference  difference\n";
        for (int k = 0; k < orvane::numBands; ++k)
        {
            char line[128];
            std::snprintf (line, sizeof (line), "  %2d  %10.1f   %8.2f   %8.2f    %+8.2f\n", k, orvane::bandCentreHz (k),
                           (double) profile.tone[(size_t) k], (double) orvane::referenceCurve[(size_t) k],
                           (double) profile.tone[(size_t) k] - (double) orvane::referenceCurve[(size_t) k] - mean);
            s << line;
        }

        s << "\ncorrection (dB)  Hz     fitted    applied\n";
        for (int j = 0; j < orvane::numLearnedSections; ++j)
        {
            char line[128];
            std::snprintf (line, sizeof (line), "  %2d  %10.1f   %+8.2f   %+8.2f\n", j, orvane::bandCentreHz (2 * j),
                           (double) processor.fittedGains[(size_t) j], (double) processor.appliedGainsPublished[(size_t) j].load());
            s << line;
        }

        s << "\ndip bands   mud " << fmt ("%.1f Hz", orvane::bandCentreHz (processor.mudBand)) << " (band " << processor.mudBand
          << "), honk " << fmt ("%.1f Hz", orvane::bandCentreHz (processor.honkBand)) << " (band " << processor.honkBand << ")\n";

        if (! profile.ringsSet)
        {
            s << "rings       search still open (" << fmt ("%.1f s", processor.ringFinder.pitchedSeconds) << " of pitched singing analysed)\n";
        }
        else if (profile.ringCount == 0)
        {
            s << "rings       none\n";
        }
        else
        {
            const float resonance = processor.resonanceParam->load();
            for (int k = 0; k < profile.ringCount; ++k)
            {
                const auto& r = profile.rings[(size_t) k];
                char line[160];
                std::snprintf (line, sizeof (line), "%s%.1f Hz, strength %.2f dB, notch %.2f dB\n", k == 0 ? "rings       " : "            ",
                               (double) r.frequency, (double) r.strength, (double) orvane::ringNotchDepthDb (r.strength, resonance));
                s << line;
            }
        }

        if (profile.pitchLo > 0.0f)
            s << "pitch       " << fmt ("%.1f", (double) profile.pitchLo) << " .. " << fmt ("%.1f Hz", (double) profile.pitchHi) << "\n";
        else
            s << "pitch       not measured\n";

        if (options.stateOut.isNotEmpty())
            s << "state       " << juce::File::getCurrentWorkingDirectory().getChildFile (options.stateOut).getFullPathName() << "\n";
        if (options.trace.isNotEmpty())
            s << "trace       " << juce::File::getCurrentWorkingDirectory().getChildFile (options.trace).getFullPathName() << "\n";
        return s;
    }

    const Options& options;
    std::FILE* out;
    std::FILE* err;

    juce::AudioFormatManager formats;
    Source source;
    juce::File inputFile, outputFile;
    OrvaneProcessor processor;
    RenderPlayHead playHead;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    juce::int64 badSamples = 0;
    double renderSeconds = 0.0;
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

    if (positional.size() > 2)
    {
        error = "too many files: '" + positional[2] + "' (give INPUT and at most one OUTPUT)";
        return false;
    }
    if (positional.size() >= 1)
        options.input = positional[0];
    if (positional.size() == 2)
    {
        if (options.output.isNotEmpty())
        {
            error = "the output is given twice ('" + options.output + "' and '" + positional[1] + "')";
            return false;
        }
        options.output = positional[1];
    }
    if (options.input.isNotEmpty() && options.demoClean)
    {
        error = "--demo-clean only applies to the built-in demo, not to '" + options.input + "'";
        return false;
    }
    return true;
}

juce::String usageText()
{
    return "usage: orvane-render [options] [INPUT [OUTPUT]]\n"
           "\n"
           "Runs Orvane over a mono or stereo WAV, AIFF or FLAC file, block by block as a host would, and\n"
           "writes the result as a 24-bit WAV (OUTPUT, or INPUT's name with -orvane.wav beside it).\n"
           "Without INPUT it renders the built-in demo vocal at 48 kHz: the demo goes to orvane-demo.wav and\n"
           "the result to orvane-demo-orvane.wav, both in the current folder, or beside the file named by --out.\n"
           "\n"
           "options:\n"
           "  --clarity X        Clarity, 0..1 (default 0.8)\n"
           "  --mud X            Mud, 0..1 (default 0.5)\n"
           "  --resonance X      Resonance, 0..1 (default 0.6)\n"
           "  --air X            Air, 0..1 (default 0.4)\n"
           "  --output DB        output gain, -12..12 dB (default 0)\n"
           "  --bypass           run the host's bypassed entry instead (the voice is still learned)\n"
           "  --block N          block size in samples, 1..65536 (default 512)\n"
           "  --state-in FILE    restore a saved state block before starting; parameter options override it\n"
           "  --state-out FILE   save the state block after the render\n"
           "  --trace FILE.csv   the stage gains, their holds, the seconds heard and the singing flag per block\n"
           "  --snapshot FILE    a PNG of the editor as it looks after the render\n"
           "  -o, --out FILE     the output file (the same as OUTPUT)\n"
           "  --demo-clean       the demo vocal without its planted ring\n"
           "  --quiet            no progress line\n"
           "  --help             this text\n";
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
