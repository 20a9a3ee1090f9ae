/*
 * Runs a whole render job: it lists the takes, checks names, state and inputs before any audio is
 * played, then renders each take through its own processor and puts its output in place. With
 * --learn-first, a first pass plays the takes in order through one shared instance, and the state
 * saved from it is what each render starts from. Playing happens on worker threads while the
 * calling thread redraws the progress line; they share atomics for progress and stopping, and a
 * lock for the JSON lines. The takes' outcomes and the stop signal then decide the final message
 * and exit code.
 */
#include "Renderer.h"

#include "Catalogue.h"
#include "Inputs.h"
#include "Json.h"
#include "Names.h"
#include "Outputs.h"
#include "Play.h"
#include "Progress.h"
#include "Report.h"
#include "Signals.h"
#include "Summary.h"
#include "Take.h"
#include "../demo/DemoVocal.h"
#include "editor/EditorSnapshot.h"
#include "ferrow/OutsideText.h"
#include "processor/OrvaneProcessor.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvane::render
{
namespace
{
constexpr double demoSampleRate = 48000.0;

// Keeps what was learned apart from the processor: both callers take it before they reset the
// instance, move it away or let it go.
std::unique_ptr<Learned> capture (const OrvaneProcessor& p)
{
    auto l = std::make_unique<Learned>();
    l->voice = p.getEngine().voice();
    l->report = p.getEngine().report();
    l->controls = p.getControls();
    return l;
}

/** The job from start to end: the list made and checked, the passes played, each output put in place
    when its own file is done. */
class Render
{
public:
    Render (const Options& o, std::FILE* outStream, std::FILE* errStream) : options (o), out (outStream), err (errStream) {}

    int run()
    {
        if (const auto why = buildCatalogue (job); why.isNotEmpty())
            return fail (why);
        // An empty shard is a success, not an error: a JSON file that was asked for is still
        // opened and put in place, with no lines in it.
        if (job.takes.empty())
        {
            say (out, "takes       none in shard " + juce::String (options.shard) + " of " + juce::String (options.shards) + "\n");
            return openJson() ? finishJson() : exitFailed;
        }

        // Everything that can be known before any work is checked first: nothing is read or written
        // until then (but folders and the list of inputs).
        if (const auto clash = findClash(); clash.isNotEmpty())
            return fail (clash);
        if (! readStateIn())
            return exitFailed;
        if (! checkInputs())
            return exitFailed;
        // Opened only once the checks have passed. Both calls also settle toStdout, which has to
        // be known before the summary is written.
        if (! openSideOutputs() || ! openJson())
            return exitFailed;

        if (job.demo && ! writeDemo())
            return exitFailed;

        Progress progress (err, ! options.quiet);
        // False covers a stop, a failure and having nothing to learn from; ended tells them apart
        // by the stop signal and the takes' outcomes.
        if (options.learnFirst && ! learnFirst (progress))
            return ended (progress);

        renderAll (progress);
        progress.finish();
        // Tested before the side outputs, so a job stopped during the renders commits no trace,
        // state file, report or snapshot.
        if (stopSignal.load() != 0)
            return ended (progress);

        if (! writeSideOutputs())
            return exitFailed;
        return ended (progress);
    }

private:
    //==========================================================================
    // Messages: one line each; a failed write of a message never stops the job's cleanup.

    static void say (std::FILE* stream, const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
    }

    // Returns exitFailed so that a function with an exit code can pass it on; functions returning
    // bool drop it with the comma operator, as in "fail (why), false". Line breaks inside the
    // message become spaces, which keeps it to one line.
    int fail (const juce::String& message)
    {
        say (err, "orvane-render: " + message.replaceCharacters ("\r\n", "  ").trimEnd() + "\n");
        return exitFailed;
    }

    // Keeps the summary out of data sent to standard output. The answer is right only after
    // openSideOutputs and openJson have run, since they set toStdout.
    std::FILE* summaryStream() const { return toStdout ? err : out; }

    /** The end of the job, whichever way it came: the JSON lines put in place, then the summary or the reason. */
    int ended (Progress& progress)
    {
        // The progress line is wiped first, so the messages below start on an empty line.
        progress.finish();
        finishJson();
        int finished = 0, failed = 0;
        const Take* firstFailure = nullptr;
        for (const auto& t : job.takes)
        {
            // A skipped take counts as finished, because its output was already there.
            finished += t->outcome == Take::rendered || t->outcome == Take::skipped ? 1 : 0;
            if (t->outcome == Take::failed)
            {
                ++failed;
                if (firstFailure == nullptr)
                    firstFailure = t.get();
            }
        }
        const bool batch = job.takes.size() > 1;
        // The order of these tests decides the result. A stop signal wins over failures; a failure
        // without --keep-going replaces the summary; with --keep-going the summary comes first and
        // the count after it. So 5 takes with 2 failures under --keep-going print the summary,
        // then "2 of 5 files failed", and return exitFailed.
        if (const int signal = stopSignal.load(); signal != 0)
        {
            fail (juce::String ("stopped by ") + signalName (signal) + "; "
                  + (finished > 0 ? juce::String (finished) + (finished == 1 ? " finished file was" : " finished files were") + " kept, and nothing of the others was left"
                                  : juce::String ("nothing was written")));
            return exitStopped;
        }
        if (failed > 0 && ! options.keepGoing)
        {
            fail (firstFailure->reason
                  + (batch ? "; stopped there (" + juce::String (finished) + (finished == 1 ? " finished file is" : " finished files are")
                                 + " kept; --keep-going goes on past a failure)"
                           : juce::String()));
            return exitFailed;
        }
        say (summaryStream(), summaryText (job));
        if (failed > 0)
        {
            fail (juce::String (failed) + " of " + juce::String ((int) job.takes.size()) + " files failed (each is named above, with the reason)");
            return exitFailed;
        }
        return exitOk;
    }

    //==========================================================================
    bool readStateIn()
    {
        if (options.stateIn.empty())
            return true;
        const auto name = quoted (options.stateIn);
        // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY
        // keeps a terminal from becoming the controlling one. The checks below then refuse both.
        const int fd = ::open (options.stateIn.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return fail ("cannot read the state file " + name + systemReason (errno)), false;
        struct stat s {};
        juce::String problem;
        // A file that cannot be read always stops the job; --state-in-optional forgives only a state
        // that was read but not restored, or restored without its voice (whose controls are kept).
        enum { unreadable, notRestored, voiceForgotten } kind = unreadable;
        // These checks use the open descriptor, so the file tested is the file read. Its type is
        // settled before its size, which says nothing useful for a pipe or a device. An empty or
        // too large file counts as notRestored, which --state-in-optional can forgive; the others
        // stay unreadable.
        if (::fstat (fd, &s) != 0)
            problem = systemReason (errno);
        else if (S_ISDIR (s.st_mode))
            problem = ": it is a folder";
        else if (! S_ISREG (s.st_mode))
            problem = ": not a regular file (a pipe or a device)";
        else if (s.st_size == 0)
        {
            problem = ": not restored (the file is empty)";
            kind = notRestored;
        }
        else if (s.st_size > OrvaneProcessor::maxStateBytes)
        {
            problem = ": not restored (" + OrvaneProcessor::tooLargeReason() + ")";
            kind = notRestored;
        }
        else
        {
            stateIn.setSize ((size_t) s.st_size);
            if (::pread (fd, stateIn.getData(), stateIn.getSize(), 0) != (ssize_t) stateIn.getSize())
                problem = systemReason (errno);
        }
        ::close (fd);

        // Tried on an instance of its own, so a state that cannot be used stops the job before any work.
        if (problem.isEmpty())
        {
            OrvaneProcessor::StateRestore restored;
            // The instance is dropped at once; only restored is wanted. One channel at 48000 Hz
            // serves this trial alone, as renders make their own instances with the take's layout
            // and rate.
            makeProcessor (1, 48000.0, stateIn, restored);
            if (restored.outcome == OrvaneProcessor::StateRestore::voiceForgotten)
            {
                problem = ": the controls were restored, but it holds no usable learned voice (" + restored.reason + ")";
                kind = voiceForgotten;
            }
            else if (restored.outcome == OrvaneProcessor::StateRestore::refused)
            {
                problem = ": not restored (" + restored.reason + ")";
                kind = notRestored;
            }
            else if (restored.reason.isNotEmpty())
                say (err, "orvane-render: state " + name + " restored; " + restored.reason + "\n");
        }
        if (problem.isEmpty())
            return true;
        // Only a restore problem can be forgiven, so only then does the message below point to the
        // option. With --state-in-optional an empty file lets the job go on, while a folder stops
        // it either way.
        const bool restoreProblem = kind != unreadable;
        if (! options.stateInOptional || ! restoreProblem)
        {
            stateIn.reset();
            fail ("cannot use the state file " + name + problem + (restoreProblem ? juce::String ("; --state-in-optional renders without it") : juce::String()));
            return false;
        }
        say (err, "orvane-render: state " + name + problem + "; starting without a learned voice\n");
        // After voiceForgotten the bytes stay, so the controls in them can still be restored for
        // the renders. After notRestored they go, and makeProcessor skips the restore when it sees
        // size 0.
        if (kind == notRestored)
            stateIn.reset();
        return true;
    }

    /** Why the outputs cannot be written as named, or nothing: an output is an input or another output,
        whatever the spelling (links, "..", hard links). Existing outputs are noted for the summary, or
        skipped with --skip-existing. */
    juce::String findClash()
    {
        // Keyed by what the file is, not by its spelling. emplace keeps the first entry, so one
        // input listed twice is no clash in itself; only outputs are tested against the two maps.
        std::map<FileIdentity, juce::String> inputs, outputs; // what each file is, as a message names it
        const auto inputText = [&] (const Path& p) { return "the input " + quoted (p); };
        if (! job.demo)
            for (const auto& t : job.takes)
                inputs.emplace (identify (t->input), inputText (t->input));
        if (! options.stateIn.empty())
            inputs.emplace (identify (options.stateIn), "the state file of --state-in " + quoted (options.stateIn));

        // Tests one output against the inputs and the outputs noted so far, then notes it; an
        // empty string means no clash. Two takes that meet on one file get a message of their own,
        // recognised by the stored text starting with "the output ", so that label and this test
        // must change together.
        const auto addOutput = [&] (const Path& p, const juce::String& what, bool take) -> juce::String
        {
            const auto id = identify (p);
            const auto named = what + " " + (p.native() == "-" ? juce::String ("'-' (standard output)") : quoted (p));
            if (const auto i = inputs.find (id); i != inputs.end())
                return named + " would overwrite " + i->second;
            if (const auto o = outputs.find (id); o != outputs.end())
                return take && o->second.startsWith ("the output ") ? "two inputs would both be written to " + quoted (p) + "; give them different names"
                                                                    : o->second + " and " + named + " would both be written to the same file";
            outputs.emplace (id, named);
            return {};
        };
        if (job.demo)
            if (auto why = addOutput (job.demoInput, "the demo vocal", false); why.isNotEmpty())
                return why;
        for (const auto& t : job.takes)
        {
            if (auto why = addOutput (t->output, "the output", true); why.isNotEmpty())
                return why;
            struct stat s {};
            // lstat looks at a link itself, so a link counts as existing even when its target is
            // gone. Character devices and pipes do not count: a take written to /dev/null is
            // rendered even with --skip-existing.
            t->outputExisted = t->output.native() != "-" && ::lstat (t->output.c_str(), &s) == 0 && ! S_ISCHR (s.st_mode) && ! S_ISFIFO (s.st_mode);
            if (t->outputExisted && options.skipExisting)
                t->outcome = Take::skipped;
        }
        for (auto [name, what] : { std::pair { &options.trace, "the trace" }, std::pair { &options.stateOut, "the state file of --state-out" },
                                   std::pair { &options.report, "the report" }, std::pair { &options.snapshot, "the snapshot" },
                                   std::pair { &options.json, "the JSON lines of --json" } })
            if (! name->empty())
                if (auto why = addOutput (*name, what, false); why.isNotEmpty())
                    return why;
        return {};
    }

    /** Inputs that are not there, or not files, are refused before any work (with --keep-going they
        fail alone). Their sizes weigh the progress line. */
    bool checkInputs()
    {
        if (job.demo)
            return true;
        for (auto& t : job.takes)
        {
            struct stat s {};
            juce::String why;
            if (::stat (t->input.c_str(), &s) != 0)
                why = errno == ENOENT ? juce::String (": no such file") : systemReason (errno);
            else if (S_ISDIR (s.st_mode))
                why = ": it is a folder";
            else if (! S_ISREG (s.st_mode))
                why = ": not a regular file (a pipe or a device could block or never end)";
            // An empty file gives 0 here; waitWhile raises that to 1, so it still has some weight.
            t->inputBytes = s.st_size;
            if (why.isEmpty())
                continue;
            if (! options.keepGoing)
                return fail ("cannot read " + quoted (t->input) + why), false;
            t->outcome = Take::failed;
            t->reason = "cannot read " + quoted (t->input) + why;
        }
        return true;
    }

    // Opens each side output that was named, so a path that cannot be written stops the job before
    // any render. They are put in place later, by writeSideOutputs.
    bool openSideOutputs()
    {
        for (auto [name, file, what] : { std::tuple { &options.trace, &traceOut, "the trace" },
                                         std::tuple { &options.stateOut, &stateOut, "the state file" },
                                         std::tuple { &options.report, &reportOut, "the report" },
                                         std::tuple { &options.snapshot, &snapshotOut, "the snapshot" } })
        {
            if (name->empty())
                continue;
            juce::String whyNot;
            if ((*file = PendingFile::create (*name, whyNot)) == nullptr)
                return fail ("cannot write " + juce::String (what) + " " + quoted (*name) + whyNot), false;
            toStdout = toStdout || (*file)->toStandardOutput();
        }
        if (traceOut != nullptr)
            traceOut->stream().writeText (traceHeader, false, false, nullptr);
        // Takes open their own files later, in renderOne, so one bound for standard output has to
        // be noticed here by its name.
        for (const auto& t : job.takes)
            toStdout = toStdout || t->output.native() == "-";
        return true;
    }

    bool openJson()
    {
        if (options.json.empty())
            return true;
        // No PendingFile is made for "-": jsonOut stays null, and writeJson takes that as the sign
        // to write straight to out.
        if (options.json.native() == "-")
        {
            toStdout = true;
            return true;
        }
        juce::String whyNot;
        if ((jsonOut = PendingFile::create (options.json, whyNot, ! options.outDir.empty())) == nullptr)
            return fail ("cannot write the JSON lines " + quoted (options.json) + whyNot), false;
        toStdout = toStdout || jsonOut->toStandardOutput();
        return true;
    }

    // Render workers call this side by side. The line is built before the lock is taken, so the
    // lock covers just the write and lines do not mix. It must not be called once finishJson has
    // taken jsonOut, because a null jsonOut sends the line to out.
    void writeJson (const Take& t)
    {
        if (options.json.empty())
            return;
        const auto line = jsonLine (job, t);
        const std::lock_guard<std::mutex> hold (jsonLock);
        if (jsonOut != nullptr)
            jsonOut->stream().write (line.data(), line.size());
        else
        {
            std::fwrite (line.data(), 1, line.size(), out);
            std::fflush (out);
        }
    }

    /** The JSON lines are put in place however the job ends: they say what happened to each file. */
    int finishJson()
    {
        if (jsonOut == nullptr)
            return exitOk;
        juce::String whyNot;
        // Moved out first, so this happens once: whether or not the commit works, a later call
        // finds null and returns exitOk.
        auto pending = std::move (jsonOut);
        if (! pending->commit (whyNot))
            return fail ("cannot write the JSON lines " + quoted (options.json) + whyNot);
        return exitOk;
    }

    /** The demo vocal goes beside its render first, so the two can be compared. */
    bool writeDemo()
    {
        // renderOne opens no input for the demo and reads the rate and channel count set here, so
        // they must match the samples in memory. inputBytes gets a count of samples, which serves
        // waitWhile as a weight just as well.
        auto& t = *job.takes.front();
        t.source.memory = orvane::demo::makeDemoVocal (demoSampleRate, { ! options.demoClean });
        t.source.sampleRate = demoSampleRate;
        t.source.numChannels = 1;
        t.source.length = t.source.memory.getNumSamples();
        t.frames = t.source.length;
        t.inputBytes = t.source.length;
        t.description = options.demoClean ? "the demo vocal, without its ring" : "the demo vocal";

        juce::String whyNot;
        auto pending = PendingFile::create (job.demoInput, whyNot, ! options.outDir.empty());
        std::unique_ptr<AudioWriter> writer;
        if (pending != nullptr)
            writer = AudioWriter::open (pending->descriptor(), *formatForExtension (".wav"), 24, demoSampleRate, 1, whyNot);
        // Each step runs only if the one before it worked: open, write, close, commit. write is
        // not given whyNot, so when that is empty the message uses the writer's own error.
        if (writer == nullptr || ! writer->write (t.source.memory, t.source.length) || ! writer->close (whyNot) || ! pending->commit (whyNot))
            return fail ("cannot write " + quoted (job.demoInput) + (whyNot.isNotEmpty() || writer == nullptr ? whyNot : ": " + writer->error())), false;
        return true;
    }

    //==========================================================================
    /** Pass one of --learn-first: every take in order through one fresh instance, one playback. Each
        input is opened, played and closed in turn; its stamp makes sure pass two reads the same bytes. */
    bool learnFirst (Progress& progress)
    {
        std::atomic<bool> finished { false };
        // Plain data shared with the worker: it may be read only after the join below, as may the
        // learner.
        bool ok = true;
        std::thread worker ([&]
        {
            RenderPlayHead head;
            int channels = 1;
            double rate = 0.0;
            // A first round opens the waiting takes without playing them, because the learner's
            // layout and rate have to be fixed before its first block. Takes of 1, 2 and 1
            // channels give a learner of 2. A take that cannot be used fails here, and under
            // --keep-going the rest still teach the voice.
            for (auto& t : job.takes)
            {
                if (t->outcome != Take::waiting || stopSignal.load() != 0)
                    continue;
                if (const auto why = openInput (*t); why.isNotEmpty() || stopSignal.load() != 0)
                {
                    if (why.isNotEmpty())
                        failTake (*t, why);
                    t->source.file.reset();
                    if (! options.keepGoing)
                        break;
                    continue;
                }
                // Compared by reopen before the take is learned from, and again before it is
                // rendered.
                t->firstStamp = t->source.file->stamp;
                channels = std::max (channels, t->source.numChannels);
                // The first take that opens sets the rate, and 0.0 means none has yet. With 48000
                // Hz first, a later take at 44100 Hz is refused.
                if (rate == 0.0)
                    rate = t->source.sampleRate;
                if (t->source.sampleRate != rate)
                {
                    failTake (*t, "--learn-first learns one voice over all the takes, so they need one sample rate: " + quoted (t->input) + " is at "
                                      + juce::String (t->source.sampleRate) + " Hz, the first at " + juce::String (rate) + " Hz");
                    t->source.file.reset();
                    if (! options.keepGoing)
                        break;
                    continue;
                }
                t->source.file.reset(); // open only while it plays
            }
            // rate is still 0.0 when no take could be opened, for example when all were skipped.
            // The worker has to set finished on each way out, or waitWhile would never return.
            if (rate == 0.0 || stopSignal.load() != 0 || abandon.load())
            {
                ok = false;
                finished = true;
                return;
            }

            OrvaneProcessor::StateRestore unused;
            // Starts from no saved state, only the parameters given in the options. The same
            // instance then hears the takes one after another, so its learning carries over from
            // each to the next.
            job.learner = makeProcessor (channels, rate, {}, unused);
            head.sampleRate = rate;
            job.learner->setPlayHead (&head);
            job.learner->prepareToPlay (rate, options.blockSize);
            PlayOptions o;
            o.blockSize = options.blockSize;
            o.bypass = options.bypass;
            o.render = false;
            for (auto& t : job.takes)
            {
                if (t->outcome != Take::waiting)
                    continue;
                if (! reopen (*t) || ! play (*t, *job.learner, head, channels, o, job.learnedMoments))
                {
                    // play also returns false when the job is stopping, and a stopped take is not
                    // a failed one.
                    if (stopSignal.load() == 0)
                        failTake (*t, t->reason);
                    ok = false;
                    break;
                }
                job.learnedFromSeconds += t->seconds();
                t->source.release();
                t->played = 0;
            }
            // head lives on the worker's stack and the learner outlives it, so the pointer has to
            // be cleared before the worker ends.
            job.learner->setPlayHead (nullptr);
            finished = true;
        });
        waitWhile (finished, progress, "pass one: learning the voice");
        worker.join();
        if (! ok)
            return false;
        // The saved state is what each render will start from. Both this and capture read the
        // learner, so they come before the reset.
        job.learner->getStateInformation (learned);
        job.learnerLearned = capture (*job.learner);
        job.learner.reset();
        return true;
    }

    /** The input again for a later pass, refused if it is not the bytes pass one read. */
    bool reopen (Take& t)
    {
        if (const auto why = openInput (t); why.isNotEmpty())
        {
            t.reason = why;
            return false;
        }
        // Without this test, a file replaced between the passes would be rendered with a voice
        // learned from other audio. On false, the reason is left in t.reason and the caller marks
        // the take as failed.
        if (! (t.source.file->stamp == t.firstStamp))
        {
            t.reason = "cannot read " + quoted (t.input) + ": it changed while it was read (between pass one and the render)";
            return false;
        }
        t.warnings.clear(); // said once, in pass one
        return true;
    }

    // Closes the books on a take that failed during a pass: its source is released and its JSON
    // line written with the reason. Without --keep-going it also raises abandon, so the render
    // workers claim no further take. reason may be t.reason itself, and the assignment then
    // changes nothing.
    void failTake (Take& t, const juce::String& reason)
    {
        t.finished = true;
        t.outcome = Take::failed;
        t.source.release();
        t.reason = reason;
        writeJson (t);
        if (! options.keepGoing)
            abandon = true;
    }

    /** The renders, side by side, each take with its own instance, opened, rendered, put in place and
        closed in turn, so memory and descriptors stay flat however many files there are. */
    void renderAll (Progress& progress)
    {
        // One worker per hardware thread unless --jobs gives a number, and never more than there
        // are takes: 3 takes on 8 threads give 3. hardware_concurrency may return 0 when it cannot
        // tell, hence the floor of 1.
        const int jobs = juce::jlimit (1, (int) job.takes.size(), options.jobs > 0 ? options.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
        // running holds the full count before the first thread starts, so a worker that ends early
        // cannot bring it to 0 while others are still to come.
        std::atomic<int> next { 0 }, running { jobs };
        std::atomic<bool> finished { false };
        std::vector<std::thread> workers;
        const auto started = std::chrono::steady_clock::now();
        for (int w = 0; w < jobs; ++w)
            workers.emplace_back ([&]
            {
                // next++ hands each index to one worker only, so no take is rendered twice.
                for (int i = next++; i < (int) job.takes.size() && stopSignal.load() == 0 && ! abandon.load(); i = next++)
                    renderOne (*job.takes[(size_t) i]);
                if (--running == 0)
                    finished = true;
            });
        waitWhile (finished, progress, nullptr);
        for (auto& w : workers)
            w.join();
        job.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }

    void renderOne (Take& t)
    {
        if (t.outcome == Take::skipped || t.outcome == Take::failed)
        {
            if (t.outcome == Take::skipped || ! options.learnFirst)
                writeJson (t); // pass one already wrote the failures it found
            t.finished = true;
            ++filesDone;
            return;
        }

        if (! job.demo)
        {
            bool opened = true;
            if (options.learnFirst)
                opened = reopen (t);
            else if (const auto why = openInput (t); why.isNotEmpty())
            {
                opened = false;
                t.reason = why;
            }
            // A take caught here by a stop or an abandon keeps its waiting outcome: it is not
            // counted as failed and gets no JSON line.
            if (stopSignal.load() != 0 || abandon.load())
                return;
            if (! opened)
                return failTake (t, t.reason);
        }

        OrvaneProcessor::StateRestore restored;
        // With --learn-first the state from pass one is used in place of stateIn. restored is not
        // looked at here, since readStateIn has already tried stateIn and reported on it.
        auto processor = makeProcessor (t.source.numChannels, t.source.sampleRate, options.learnFirst ? learned : stateIn, restored);
        t.playHead.sampleRate = t.source.sampleRate;
        processor->setPlayHead (&t.playHead);
        if (options.delta)
            processor->setListening (OrvaneProcessor::Listening::delta); // set before preparing: heard from the first sample
        processor->prepareToPlay (t.source.sampleRate, options.blockSize);

        juce::String whyNot;
        auto pending = PendingFile::create (t.output, whyNot, ! options.outDir.empty());
        std::unique_ptr<AudioWriter> writer;
        const int bits = options.bitsOrDefault();
        if (pending != nullptr)
            writer = AudioWriter::open (pending->descriptor(), *job.format, bits, t.source.sampleRate, t.source.numChannels, whyNot);
        // A null writer means that either the file or the writer could not be opened; whyNot was
        // passed to both.
        if (writer == nullptr)
            return failTake (t, "cannot write " + quoted (t.output) + whyNot);

        PlayOptions o;
        o.blockSize = options.blockSize;
        o.bypass = options.bypass;
        o.writer = writer.get();
        o.clips = clipsOvers (*job.format, bits);
        o.trace = traceOut != nullptr ? &traceOut->stream() : nullptr;
        o.timeline = reportOut != nullptr;
        const bool ok = play (t, *processor, t.playHead, t.source.numChannels, o, t.moments);
        processor->setPlayHead (nullptr);
        // play returns false for a failure and for a stop alike; an empty reason marks the stop.
        if (stopSignal.load() != 0 || (! ok && t.reason.isEmpty()))
            return; // stopped: nothing of it is left
        if (! ok)
            return failTake (t, t.reason);
        // Tested before the commit, so an output made from an input that changed meanwhile is not
        // put in place. The demo plays from memory and has no file to test.
        if (t.source.file != nullptr && ! t.source.file->unchanged())
            return failTake (t, "cannot read " + quoted (t.input) + ": it changed while it was read");
        // The writer is closed before the file is committed, and a failed close prevents the
        // commit, so an output that was not completed never takes the final name.
        if (! writer->close (whyNot) || ! pending->commit (whyNot))
            return failTake (t, "cannot write " + quoted (t.output) + whyNot);

        // Has to come before the move into kept below, which leaves processor null.
        t.learned = capture (*processor);
        t.outcome = Take::rendered;
        t.source.release();
        if (job.takes.size() == 1)
            kept = std::move (processor); // for the state file and the snapshot
        writeJson (t);
        t.finished = true;
        ++filesDone;
    }

    /** Waits for the workers, refreshing the progress line. */
    void waitWhile (const std::atomic<bool>& finished, Progress& progress, const char* stage)
    {
        double totalBytes = 0.0;
        // The floor of 1 keeps the total above zero even when all the inputs are empty, so the
        // division below is defined.
        for (const auto& t : job.takes)
            totalBytes += (double) std::max<off_t> (1, t->inputBytes);
        while (! finished.load())
        {
            // Work is weighed by input size. In the renders, inputs of 300 and 100 bytes with the
            // first done and the second half played give (300 + 50) / 400 = 0.875. A take whose
            // length is still 0 adds nothing until it is finished.
            double doneBytes = 0.0;
            for (const auto& t : job.takes)
            {
                const double weight = (double) std::max<off_t> (1, t->inputBytes);
                const auto length = t->frames.load();
                if (stage == nullptr && t->finished.load())
                    doneBytes += weight;
                else if (length > 0)
                    doneBytes += weight * std::min (1.0, (double) t->played.load() / (double) length);
            }
            progress.update (doneBytes / totalBytes, filesDone.load(), (int) job.takes.size(), stage);
            // Nothing wakes this thread when the work ends, so the end is noticed up to about 100
            // ms late.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }

    //==========================================================================
    /** After the render: the state file, the report and the snapshot, each put in place when whole. */
    bool writeSideOutputs()
    {
        auto& last = *job.takes.back();
        if (last.outcome != Take::rendered)
            return true;
        juce::String whyNot;
        if (traceOut != nullptr && ! traceOut->commit (whyNot))
            return fail ("cannot write the trace " + quoted (options.trace) + whyNot), false;
        if (stateOut != nullptr)
        {
            juce::MemoryBlock state;
            // With --learn-first this is the state pass one saved, the same bytes each render
            // started from. Otherwise it comes from the kept instance, as its take left it.
            if (options.learnFirst)
                state = learned;
            else if (kept != nullptr)
                kept->getStateInformation (state);
            stateOut->stream().write (state.getData(), state.getSize());
            if (! stateOut->commit (whyNot))
                return fail ("cannot write the state file " + quoted (options.stateOut) + whyNot), false;
        }
        if (reportOut != nullptr)
        {
            if (const auto written = writeReport (reportData (job, last), reportOut->stream()); written.failed())
                return fail ("cannot write the report " + quoted (options.report) + ": " + written.getErrorMessage()), false;
            // A stop during the report leaves it uncommitted. True is returned all the same, so
            // that ended names the signal instead of a write failure.
            if (stopSignal.load() != 0)
                return true;
            if (! reportOut->commit (whyNot))
                return fail ("cannot write the report " + quoted (options.report) + whyNot), false;
        }
        if (snapshotOut != nullptr && kept != nullptr)
        {
            if (! snapshot (*kept, whyNot))
                return fail ("cannot write the snapshot " + quoted (options.snapshot) + whyNot), false;
            if (stopSignal.load() == 0 && ! snapshotOut->commit (whyNot))
                return fail ("cannot write the snapshot " + quoted (options.snapshot) + whyNot), false;
        }
        return true;
    }

    /** The editor draws its picture into a file of its own in a private folder; its bytes are then
        copied into the snapshot's temporary, so a write that fails there gives the system's reason. */
    bool snapshot (OrvaneProcessor& processor, juce::String& whyNot)
    {
        std::string folder;
        // Tried in turn until one works. getenv gives null when TMPDIR is not set, a relative path
        // is passed over, and the text must be valid UTF-8 because juce::File is built from it
        // below.
        for (const char* base : std::initializer_list<const char*> { "/dev/shm", std::getenv ("TMPDIR"), "/tmp" })
        {
            if (base == nullptr || base[0] != '/' || ! ferrow::isValidUtf8 (base))
                continue;
            auto pattern = std::string (base) + "/orvane-snapshot-XXXXXX";
            // mkdtemp replaces the X's in place, so pattern then holds the name of a new folder
            // open to this user only.
            if (::mkdtemp (pattern.data()) != nullptr)
            {
                folder = pattern;
                break;
            }
        }
        if (folder.empty())
        {
            whyNot = ": no private folder for the picture" + systemReason (errno);
            return false;
        }
        const auto png = folder + "/editor.png";
        addTemporary (png);
        addTemporary (folder);
        const bool drawn = orvane::writeEditorSnapshot (processor, juce::File (ferrow::fromOutside (png)));
        juce::MemoryBlock bytes;
        // The picture is read into memory before it is deleted. The file then goes before the
        // folder, since rmdir removes only an empty one.
        const bool read = drawn && juce::File (ferrow::fromOutside (png)).loadFileAsData (bytes);
        ::unlink (png.c_str());
        ::rmdir (folder.c_str());
        removeTemporary (png);
        removeTemporary (folder);
        if (! read)
        {
            whyNot = ": the editor's picture could not be drawn";
            return false;
        }
        if (! snapshotOut->stream().write (bytes.getData(), bytes.getSize()))
        {
            whyNot = snapshotOut->writeError();
            return false;
        }
        return true;
    }

    /** A fresh instance set up as a host would: layout, rate and block size, state, parameters. */
    std::unique_ptr<OrvaneProcessor> makeProcessor (int numChannels, double sampleRate, const juce::MemoryBlock& state,
                                                    OrvaneProcessor::StateRestore& restored)
    {
        auto p = std::make_unique<OrvaneProcessor>();
        auto& processor = *p;
        // Any count other than 1 gets the stereo layout.
        const auto layoutSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutSet);
        layout.outputBuses.add (layoutSet);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
        processor.setNonRealtime (true);

        // The state goes in before the parameters, so a value given in the options overrides the
        // one in the state, and a parameter not given keeps what was restored. With no state,
        // restored stays as the caller made it.
        if (state.getSize() > 0)
            restored = processor.restoreState (state.getData(), (int) state.getSize());

        setParameter (processor, "clarity", options.clarity);
        setParameter (processor, "mud", options.mud);
        setParameter (processor, "resonance", options.resonance);
        setParameter (processor, "air", options.air);
        setParameter (processor, "output", options.outputDb);
        // Returned unprepared: callers that play set the play head and the listening mode first,
        // then call prepareToPlay.
        return p;
    }

    // Without a value the parameter stays as it is, and an unknown id is passed over silently.
    // convertTo0to1 maps the plain value to the 0 to 1 range that setValueNotifyingHost takes.
    static void setParameter (OrvaneProcessor& processor, const char* id, std::optional<float> value)
    {
        if (! value.has_value())
            return;
        if (auto* p = processor.getValueTreeState().getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (*value));
    }

    // Held by reference, so the options must outlive this object, as they do in run below.
    const Options& options;
    std::FILE* out;
    std::FILE* err;
    bool toStdout = false; // an output goes to standard output, so the summary goes to standard error

    // Built from options, so it must stay declared after it: members are initialised in the order
    // they are declared.
    Job job { options };
    // The bytes of --state-in, and those saved by pass one. Both are settled before renderAll
    // starts its workers, which only read them.
    juce::MemoryBlock stateIn, learned;
    std::unique_ptr<PendingFile> traceOut, stateOut, reportOut, snapshotOut, jsonOut;
    std::mutex jsonLock;
    // Filled only when the job has a single take, so a single worker writes it; it is read after
    // the workers have joined.
    std::unique_ptr<OrvaneProcessor> kept;
    std::atomic<bool> abandon { false }; // a file failed without --keep-going: no other starts (those under way finish)
    std::atomic<int> filesDone { 0 };
};

} // namespace

// Help wins when both flags are set. Neither builds a Render, so no list of takes is made and no
// output is opened.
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
