#include "Renderer.h"

#include "Inputs.h"
#include "Outputs.h"
#include "Play.h"
#include "Report.h"
#include "Signals.h"
#include "Summary.h"
#include "Take.h"
#include "../demo/DemoVocal.h"
#include "editor/EditorSnapshot.h"
#include "processor/OrvaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <csignal>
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

/** The job from start to end: inputs and outputs checked, the passes played, the files moved into place. */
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

        // The names of every input and output first: nothing is read or created until they are known not to clash.
        if (options.inputs.isEmpty())
        {
            auto& t = addTake();
            t.outputFile = options.output.isNotEmpty() ? cwd.getChildFile (options.output)
                                                       : (outDir != juce::File() ? outDir : cwd).getChildFile ("orvane-demo-orvane.wav");
            t.inputFile = t.outputFile.getSiblingFile ("orvane-demo.wav");
        }
        for (const auto& name : options.inputs)
        {
            auto& t = addTake();
            t.inputFile = cwd.getChildFile (name);
            if (! t.inputFile.exists())
                return fail ("cannot read " + quoted (t.inputFile) + ": no such file");
            t.outputFile = outDir != juce::File() ? outDir.getChildFile (t.inputFile.getFileNameWithoutExtension() + "-orvane.wav")
                         : options.output.isNotEmpty() ? cwd.getChildFile (options.output)
                                                       : t.inputFile.getSiblingFile (t.inputFile.getFileNameWithoutExtension() + "-orvane.wav");
        }
        if (const auto clash = findClash (cwd); clash.isNotEmpty())
            return fail (clash);

        if (options.inputs.isEmpty())
        {
            auto& t = *job.takes.front();
            t.source.memory = orvane::demo::makeDemoVocal (demoSampleRate, { ! options.demoClean });
            t.source.sampleRate = demoSampleRate;
            t.source.numChannels = 1;
            t.source.length = t.source.memory.getNumSamples();
            t.description = options.demoClean ? "the demo vocal, without its ring" : "the demo vocal";
        }
        for (auto& t : job.takes)
        {
            if (t->source.length > 0)
                continue;
            if (const auto why = openInput (*t); why.isNotEmpty())
                return fail (why);
            if (stopSignal.load() != 0)
                return stopped();
            if (t->warning.isNotEmpty())
                std::fprintf (err, "orvane-render: %s\n", t->warning.toRawUTF8());
        }
        if (stopSignal.load() != 0)
            return stopped();

        if (options.learnFirst)
        {
            for (const auto& t : job.takes)
                if (t->source.sampleRate != job.takes.front()->source.sampleRate)
                    return fail ("--learn-first learns one voice over all the takes, so they need one sample rate: "
                                 + quoted (job.takes.front()->inputFile) + " is at " + juce::String (job.takes.front()->source.sampleRate)
                                 + " Hz, " + quoted (t->inputFile) + " at " + juce::String (t->source.sampleRate) + " Hz");
        }

        // Every output goes to a temporary file beside its target until the whole job has succeeded.
        for (auto& t : job.takes)
        {
            if (t->source.numChannels < 1)
                continue;
            juce::String whyNot;
            t->pending = PendingFile::create (t->outputFile, whyNot);
            if (t->pending == nullptr)
                return fail ("cannot write " + quoted (t->outputFile) + whyNot);
            auto stream = t->pending->forwardingStream();
            t->writer.reset (wav.createWriterFor (stream.get(), t->source.sampleRate, (unsigned int) t->source.numChannels, options.bits, {}, 0));
            if (t->writer == nullptr)
                return fail ("cannot write " + quoted (t->outputFile) + " as a " + bitsText (options.bits) + " at " + juce::String (t->source.sampleRate) + " Hz");
            stream.release(); // the writer owns it now
        }

        std::unique_ptr<PendingFile> demoOut;
        if (options.inputs.isEmpty())
        {
            auto& t = *job.takes.front();
            juce::String whyNot;
            if ((demoOut = PendingFile::create (t.inputFile, whyNot)) == nullptr)
                return fail ("cannot write " + quoted (t.inputFile) + whyNot);
            auto stream = demoOut->forwardingStream();
            std::unique_ptr<juce::AudioFormatWriter> demoWriter (wav.createWriterFor (stream.get(), t.source.sampleRate, 1, 24, {}, 0));
            if (demoWriter == nullptr)
                return fail ("cannot write " + quoted (t.inputFile));
            stream.release();
            if (! demoWriter->writeFromAudioSampleBuffer (t.source.memory, 0, t.source.memory.getNumSamples()))
                return fail ("cannot write " + quoted (t.inputFile) + demoOut->writeError());
        }

        std::unique_ptr<PendingFile> traceOut, stateOut, reportOut, snapshotOut;
        if (options.trace.isNotEmpty())
        {
            const auto f = cwd.getChildFile (options.trace);
            juce::String whyNot;
            if ((traceOut = PendingFile::create (f, whyNot)) == nullptr)
                return fail ("cannot write the trace " + quoted (f) + whyNot);
            traceOut->stream().writeText (traceHeader, false, false, nullptr);
        }
        for (auto [name, file, what] : { std::tuple { &options.stateOut, &stateOut, "the state file" },
                                         std::tuple { &options.report, &reportOut, "the report" },
                                         std::tuple { &options.snapshot, &snapshotOut, "the snapshot" } })
        {
            if (name->isEmpty())
                continue;
            const auto f = cwd.getChildFile (*name);
            juce::String whyNot;
            if ((*file = PendingFile::create (f, whyNot)) == nullptr)
                return fail ("cannot write " + juce::String (what) + " " + quoted (f) + whyNot);
        }

        // Pass one of --learn-first: every take in order through one fresh instance, one playback.
        std::int64_t total = 0;
        for (const auto& t : job.takes)
            total += t->source.length * (options.learnFirst ? 2 : 1);
        Progress progress (err, ! options.quiet && (double) total / job.takes.front()->source.sampleRate >= progressMinSeconds);
        std::atomic<std::int64_t> done { 0 };
        const auto waitFor = [&] (std::vector<std::thread>& workers, const std::atomic<int>& finished, bool passOne)
        {
            while (finished.load() < (int) workers.size())
            {
                progress.update ((double) done.load() / (double) std::max<std::int64_t> (total, 1),
                                 passOne ? juce::String ("  (pass one: learning the voice)")
                                 : job.takes.size() > 1 ? "  (" + juce::String (filesDone.load()) + " of " + juce::String ((int) job.takes.size()) + " files done)"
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
            job.learner = makeProcessor (maxChannels(), job.takes.front()->source.sampleRate, {}, unused);
            RenderPlayHead head;
            head.sampleRate = job.takes.front()->source.sampleRate;
            job.learner->setPlayHead (&head);
            job.learner->prepareToPlay (head.sampleRate, options.blockSize);

            std::vector<std::thread> workers;
            std::atomic<int> finished { 0 };
            bool ok = true;
            workers.emplace_back ([&]
            {
                PlayOptions o { options.blockSize, options.bypass, false, options.bits, nullptr, false };
                for (size_t i = 0; i < job.takes.size() && ok; ++i)
                    ok = play (*job.takes[i], (int) i, *job.learner, head, maxChannels(), o, job.learnedMoments, done);
                ++finished;
            });
            waitFor (workers, finished, true);
            job.learner->setPlayHead (nullptr);
            if (! ok)
                return stoppedOrFailed (progress);
            job.learner->getStateInformation (learned);
        }

        // The renders, side by side, each take with its own instance.
        for (auto& t : job.takes)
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

        const int jobs = juce::jlimit (1, (int) job.takes.size(), options.jobs > 0 ? options.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
        std::atomic<int> next { 0 }, finished { 0 };
        std::vector<std::thread> workers;
        const auto started = std::chrono::steady_clock::now();
        for (int w = 0; w < jobs; ++w)
            workers.emplace_back ([&]
            {
                for (int i = next++; i < (int) job.takes.size(); i = next++)
                {
                    auto& t = *job.takes[(size_t) i];
                    PlayOptions o { options.blockSize, options.bypass, true, options.bits, traceOut != nullptr ? &traceOut->stream() : nullptr,
                                    reportOut != nullptr };
                    if (! play (t, i, *t.processor, t.playHead, t.source.numChannels, o, t.moments, done))
                        break;
                    t.writer.reset(); // finishes the WAV header
                    ++filesDone;
                }
                ++finished;
            });
        waitFor (workers, finished, false);
        job.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        for (auto& t : job.takes)
            t->processor->setPlayHead (nullptr);

        for (const auto& t : job.takes)
            if (t->stopped || t->error.isNotEmpty())
                return stoppedOrFailed (progress);
        progress.finish();

        // Everything after the render is written to its temporary file before any is moved into place.
        auto& last = *job.takes.back();
        if (stateOut != nullptr)
        {
            juce::MemoryBlock state;
            if (options.learnFirst)
                state = learned;
            else
                last.processor->getStateInformation (state);
            stateOut->stream().write (state.getData(), state.getSize());
        }
        if (reportOut != nullptr)
        {
            reportOut->closeStream();
            if (const auto written = writeReport (reportData (job, last), reportOut->temporary()); written.failed())
                return fail ("cannot write the report " + quoted (reportOut->target()) + ": " + written.getErrorMessage());
            if (stopSignal.load() != 0)
                return stoppedOrFailed (progress);
        }
        if (snapshotOut != nullptr)
        {
            snapshotOut->closeStream();
            if (! orvane::writeEditorSnapshot (*last.processor, snapshotOut->temporary()))
                return fail ("could not write the editor snapshot " + quoted (snapshotOut->target()));
        }
        if (stopSignal.load() != 0)
            return stoppedOrFailed (progress);

        // From here on the job finishes whatever signal comes: every file is moved into place.
        std::vector<PendingFile*> pending { demoOut.get(), traceOut.get(), stateOut.get(), reportOut.get(), snapshotOut.get() };
        for (auto& t : job.takes)
        {
            t->writer.reset();
            pending.push_back (t->pending.get());
        }
        for (auto* p : pending)
        {
            juce::String whyNot;
            if (p != nullptr && ! p->commit (whyNot))
                return fail ("cannot write " + quoted (p->target()) + whyNot);
        }

        std::fputs (summaryText (job).toRawUTF8(), out);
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

    int stopped()
    {
        const int signal = stopSignal.load();
        fail (juce::String ("stopped by ") + (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP") + "; nothing was written");
        return exitStopped;
    }

    int stoppedOrFailed (Progress& progress)
    {
        progress.finish();
        if (stopSignal.load() != 0)
            return stopped();
        for (const auto& t : job.takes)
            if (t->error.isNotEmpty())
                return fail (t->error);
        return fail ("the render failed");
    }

    Take& addTake()
    {
        job.takes.push_back (std::make_unique<Take>());
        return *job.takes.back();
    }

    int maxChannels() const
    {
        int c = 1;
        for (const auto& t : job.takes)
            c = std::max (c, t->source.numChannels);
        return c;
    }

    /** Why the outputs cannot be written as named, or nothing: an output is an input or another output,
        whatever the spelling (links, "..", hard links). Existing outputs are noted for the summary. */
    juce::String findClash (const juce::File& cwd)
    {
        struct Named
        {
            juce::File file;
            juce::String what;
            FileIdentity id;
        };
        std::vector<Named> inputs, outputs;
        const bool demo = options.inputs.isEmpty();
        for (const auto& t : job.takes)
        {
            (demo ? outputs : inputs).push_back ({ t->inputFile, demo ? "the demo vocal" : "the input", {} });
            outputs.push_back ({ t->outputFile, "the output", {} });
        }
        if (options.stateIn.isNotEmpty())
            inputs.push_back ({ cwd.getChildFile (options.stateIn), "the state file of --state-in", {} });
        for (auto [name, what] : { std::pair { &options.trace, "the trace" }, std::pair { &options.stateOut, "the state file of --state-out" },
                                   std::pair { &options.report, "the report" }, std::pair { &options.snapshot, "the snapshot" } })
            if (name->isNotEmpty())
                outputs.push_back ({ cwd.getChildFile (*name), what, {} });

        for (auto* list : { &inputs, &outputs })
            for (auto& n : *list)
                n.id = identify (n.file);

        const auto same = [] (const Named& a, const Named& b)
        {
            return quoted (b.file) + (a.file == b.file ? juce::String() : " (the same file as " + quoted (a.file) + ")");
        };
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            const auto& o = outputs[i];
            for (const auto& in : inputs)
                if (o.id == in.id)
                    return o.what + " " + quoted (o.file) + " would overwrite " + in.what + " " + same (o, in);
            for (size_t j = 0; j < i; ++j)
                if (o.id == outputs[j].id)
                    return o.what == "the output" && outputs[j].what == "the output"
                               ? "two inputs would both be written to " + quoted (o.file) + "; give them different names"
                               : outputs[j].what + " and " + o.what + " would both be written to " + same (o, outputs[j]);
            if (o.id.exists)
                job.replaced.add (o.file.getFullPathName());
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

    const Options& options;
    std::FILE* out;
    std::FILE* err;

    juce::WavAudioFormat wav;
    Job job { options };
    std::atomic<int> filesDone { 0 };
};

} // namespace

int run (const Options& options, std::FILE* out, std::FILE* err)
{
    if (options.help)
    {
        std::fputs (usageText().toRawUTF8(), out);
        return exitOk;
    }
    if (options.version)
    {
        std::fputs (versionText().toRawUTF8(), out);
        return exitOk;
    }
    Render render (options, out, err);
    return render.run();
}

} // namespace orvane::render
