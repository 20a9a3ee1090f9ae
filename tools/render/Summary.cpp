/*
 * Turns a finished job into text for the terminal and into the data behind the report picture.
 * summaryText builds its string from top to bottom: what became of the takes, then warnings,
 * levels, the learned voice, the tone and correction tables, rings, pitch and the files written.
 * It returns early when no rendered take carries learned state, and again for several takes that
 * each learned on their own. reportData gathers the same facts for one take. Both take the voice
 * from pass one when the job learned first, but read controls and fitted gains from the rendered
 * take. The small text helpers are shared, so a figure is worded alike in both places.
 */
#include "Summary.h"

#include "Names.h"
#include "dsp/EqFitter.h"
#include "dsp/RingFinder.h"
#include "dsp/VoiceProfile.h"

#include <cmath>

namespace orvane::render
{

// The format must consume exactly one double, since the value is handed straight to snprintf. Text
// longer than 63 characters is cut off, so this suits a number with a short label and not free
// text.
juce::String fmt (const char* format, double a)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, a);
    return text;
}

// Takes a linear peak where 1.0 is full scale: 1.0 gives "+0.0 dBFS" and 0.5 gives "-6.0 dBFS".
// Zero has no logarithm, so it reads "silent", and so does NaN, because the comparison fails for
// it.
juce::String levelText (float peak)
{
    return peak > 0.0f ? fmt ("%+.1f dBFS", 20.0 * std::log10 ((double) peak)) : juce::String ("silent");
}

// The peak matters only when the loudness is not finite: it tells a take that had some signal, but
// no measurable loudness, from one that held nothing at all.
juce::String loudnessText (double lufs, float peak)
{
    // Gated loudness needs a 400 ms block above the absolute gate.
    return std::isfinite (lufs) ? fmt ("%+.1f LUFS", lufs) : juce::String (peak > 0.0f ? "not measurable (too short or too quiet)" : "silent");
}

// Takes a fraction, not a percentage: 0.6 becomes "60%".
juce::String percentText (float v)
{
    return juce::String (juce::roundToInt (v * 100.0f)) + "%";
}

juce::String secondsText (double s)
{
    return fmt ("%.1f s", s);
}

// Dereferences job.format, so the output format has to be settled before any text that names it is
// built.
juce::String outputFormatText (const Job& job)
{
    return formatText (*job.format, job.options.bitsOrDefault());
}

namespace
{
juce::String fileName (const Path& p)
{
    return shownBytes (p.filename().native());
}

// An index outside the list, such as a negative one for a moment that belongs to no take, gives
// "?" instead of reading past the end.
juce::String takeName (const Job& job, int index)
{
    return index >= 0 && index < (int) job.takes.size() ? fileName (job.takes[(size_t) index]->input) : juce::String ("?");
}

/** Where in the job a moment lies: the take's name when there are several, and its time. */
juce::String momentText (const Job& job, int take, double at)
{
    // The time counts within the named take, so the name is needed as soon as there are several:
    // "at 12.5 s" for a single take, "at 12.5 s of b.wav" in a batch.
    return (job.options.learnFirst ? "in pass one, at " : "at ") + secondsText (at) + (job.takes.size() > 1 ? " of " + takeName (job, take) : juce::String());
}

juce::String clippingAdvice (const Job& job, const Take& t)
{
    // The floor of 1.0e-9 keeps the logarithm finite if the peak is zero.
    const double peakDb = 20.0 * std::log10 ((double) std::max (t.outputPeak, 1.0e-9f));
    const double now = t.learned != nullptr ? t.learned->controls.outputDb : 0.0;
    // Rounding goes up to the next tenth because the setting is printed with one decimal; rounding
    // to the nearest could eat into the 0.2 dB margin.
    const double lower = std::ceil ((peakDb + 0.2) * 10.0) / 10.0; // the peak lands at -0.2 dBFS or below
    juce::String s = "clipped     " + juce::String (t.clipped) + " samples went over full scale and were clipped in the "
                     + outputFormatText (job) + " (peak " + levelText (t.outputPeak) + "); use --bits 32 to keep them";
    // Below -12 dB the --output hint is dropped and the --bits 32 advice stands alone. With the
    // output already at -9 dB and 3.8 dB to take off, the result would be -12.8, so nothing is
    // suggested.
    if (now - lower >= -12.0)
        s << ", or --output " << fmt ("%+.1f", now - lower) << " to lower the level";
    return s + "\n";
}

// Tests the outcomes in order, skipped first and then anything else that is not rendered, so the
// measurements further down are read from rendered takes alone.
juce::String takeLine (const Job& job, const Take& t)
{
    // Batch lines name the input as it was given: two files of one name in two folders stay apart.
    const auto fileName = [] (const Path& p) { return shownBytes (p.native()); };
    if (t.outcome == Take::skipped)
        return fileName (t.input) + " -> " + shown (t.output) + ": skipped (it was already there)\n";
    // A take still waiting when the job stopped lands here too; having no reason of its own, it
    // reads "not finished".
    if (t.outcome != Take::rendered)
        return fileName (t.input) + ": FAILED: " + (t.reason.isNotEmpty() ? t.reason : juce::String ("not finished")) + "\n";
    juce::String s = fileName (t.input) + " -> " + shown (t.output) + ": " + secondsText (t.seconds())
                     + ", peak " + levelText (t.inputPeak) + " -> " + levelText (t.outputPeak) + ", loudness "
                     + loudnessText (t.inputLufs, t.inputPeak) + " -> " + loudnessText (t.outputLufs, t.outputPeak);
    if (t.clipped > 0)
        s << ", " << juce::String (t.clipped) << " samples CLIPPED";
    if (t.source.nonFinite > 0)
        s << ", " << juce::String (t.source.nonFinite) << " input samples NOT FINITE (read as silence)";
    // With a voice learned in pass one, what this take heard is not what shaped it, so the
    // learning note is left out of its line.
    if (! job.options.learnFirst && t.learned != nullptr)
    {
        const auto& v = t.learned->voice;
        // 30 s is the full amount of singing needed. A take that heard 12.3 s reads "still
        // learning (12.3 of the 30 s ...)", and exactly zero means no frame counted at all.
        s << (v.learnedSec >= 30.0f ? ", learned at " + secondsText (t.moments.learnedAt)
              : v.learnedSec > 0.0f ? ", still learning (" + fmt ("%.1f", v.learnedSec) + " of the 30 s of frames judged singing)"
                                    : juce::String (", nothing learned (no frame judged singing)"));
    }
    return s + "\n";
}
} // namespace

// The job must hold at least one take, since the first is dereferenced at once. Takes may have
// failed or been skipped; the parts that need a processor's state are reached only if some take
// was rendered and has it.
juce::String summaryText (const Job& job)
{
    juce::String s;
    const auto& first = *job.takes.front();
    const bool batch = job.takes.size() > 1;

    // The take whose processor speaks for the job: the last one rendered.
    const Take* last = nullptr;
    int rendered = 0, skipped = 0, failed = 0;
    for (const auto& t : job.takes)
    {
        rendered += t->outcome == Take::rendered ? 1 : 0;
        skipped += t->outcome == Take::skipped ? 1 : 0;
        // Waiting takes count as failed, so a job that was stopped early still accounts for the
        // takes it did not get to.
        failed += t->outcome == Take::failed || t->outcome == Take::waiting ? 1 : 0;
        if (t->outcome == Take::rendered && t->learned != nullptr)
            last = t.get();
    }

    if (batch)
    {
        s << "takes       " << juce::String ((int) job.takes.size()) << ": " << juce::String (rendered) << " rendered";
        if (skipped > 0)
            s << ", " << juce::String (skipped) << " skipped (already there)";
        if (failed > 0)
            s << ", " << juce::String (failed) << " FAILED";
        s << fmt (", in %.2f s", job.wallSeconds) << "\n";
        for (const auto& t : job.takes)
            s << "  " << takeLine (job, *t);
    }
    else
    {
        s << "input       " << (job.demo ? shown (job.demoInput) : shown (first.input)) << " (" << first.description << ")\n";
        s << "output      " << (first.output.native() == "-" ? juce::String ("standard output") : shown (first.output)) << " ("
          << outputFormatText (job) << ")" << (first.outcome == Take::skipped ? ": skipped, it was already there" : "") << "\n";
        // Length, rate and speed are printed for a rendered take only; a skipped or failed one
        // stops at its input and output lines.
        if (first.outcome == Take::rendered)
        {
            s << "duration    " << fmt ("%.2f s", first.seconds()) << " (" << juce::String (first.source.length) << " samples), "
              << juce::String (juce::roundToInt (first.source.sampleRate)) << " Hz, " << (first.source.numChannels == 1 ? "mono" : "stereo")
              << ", block " << job.options.blockSize << (job.options.bypass ? ", bypassed" : "")
              << (job.options.delta ? ", delta (the output less the input)" : "") << "\n";
            // The lower bound on the render time avoids dividing by zero when the clock saw no
            // time pass. A 60 s file rendered in 0.5 s reads "120x real time".
            s << "render      " << fmt ("%.2f s", first.renderSeconds) << fmt (" (%.0fx real time)", first.seconds() / juce::jmax (first.renderSeconds, 1.0e-9)) << "\n";
        }
    }
    // Warnings come before the early return below, so those of failed and skipped takes are shown
    // even if nothing was rendered.
    for (const auto& t : job.takes)
        for (const auto& w : t->warnings)
            s << w << "\n";
    // Everything from here on dereferences last or its learned state, so this check has to stay
    // ahead of it.
    if (last == nullptr)
        return s;

    const auto controls = last->learned->controls;
    s << "parameters  clarity " << percentText (controls.clarity) << ", mud " << percentText (controls.mud)
      << ", resonance " << percentText (controls.resonance) << ", air " << percentText (controls.air)
      << ", output " << fmt ("%+.1f dB", (double) controls.outputDb) << "\n";

    // With a single take, a non-null last means that first is that same rendered take, which is
    // why its measurements can be used here without testing its outcome again.
    if (! batch)
    {
        s << "levels      input peak " << levelText (first.inputPeak) << ", output peak " << levelText (first.outputPeak);
        if (first.source.nonFinite > 0)
            s << "; " << juce::String (first.source.nonFinite) << " input samples were not finite numbers (NaN or infinite) and were read as silence";
        s << "\n";
        s << "loudness    input " << loudnessText (first.inputLufs, first.inputPeak) << ", output " << loudnessText (first.outputLufs, first.outputPeak)
          << " (integrated, ITU-R BS.1770, gated)\n";
    }
    for (const auto& t : job.takes)
        if (t->clipped > 0)
            s << (batch ? "  " + fileName (t->input) + ": " : juce::String()) << clippingAdvice (job, *t);

    // What was learned: with --learn-first from pass one over every take, otherwise from this one take.
    if (batch && ! job.options.learnFirst)
        return s + "voice       learned by each take on its own (see each line); --learn-first learns one voice over all of them\n";

    // A batch whose takes learned separately has already returned, so there is one voice to
    // describe: that of pass one, or that of the only take. This is also why first.moments is the
    // right source of moments when there was no pass one.
    const auto& v = (job.options.learnFirst ? *job.learnerLearned : *last->learned).voice;
    // The gains come from the rendered take even with a pass-one voice, because the applied column
    // describes the sections as that render left them.
    const auto& report = last->learned->report;
    const auto& moments = job.options.learnFirst ? job.learnedMoments : first.moments;
    juce::StringArray names;
    for (const auto& t : job.takes)
        names.add (fileName (t->input));

    if (job.options.learnFirst)
        s << "voice       learned first: pass one played " << secondsText (job.learnedFromSeconds) << " of " << names.joinIntoString (", ")
          << " through a fresh instance, and the render started from the state it ended with\n";
    const double heard = v.learnedSec;
    // The cases run from least heard to most, so the last two are reached only with 30 s or more.
    // A voice that arrived complete is reported as restored, before any moment in a take is looked
    // for; if neither is known, no learning line is written.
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
        s << "learning    finished " << momentText (job, moments.learnedTake, moments.learnedAt) << " (30 s of frames judged singing)\n";

    // The block count is raised to at least 1 so that a take without blocks gives 0% instead of a
    // division by zero. 50 singing blocks out of 200 give "25%".
    if (! batch)
        s << "singing     " << percentText ((float) first.singingBlocks / (float) std::max<std::int64_t> (1, first.blocks))
          << " of the blocks had frames judged singing by the singing test\n";

    // The same 2 s limit decides the wording of the learning line above, which promises tables
    // below only from 2 s on. Change both together.
    if (heard >= 2.0f)
    {
        // The learned tone against the reference, with the 504 Hz..2 kHz mean taken out as the
        // correction does, so the difference is what the correction works against.
        double mean = 0.0;
        // Bands 7 to 13 are seven bands, which is the divisor below; the range, the divisor and
        // the "504 Hz..2 kHz" in the text have to change together. If the voice lies 3 dB over the
        // reference on average here, a band 4 dB over it is shown as +1.00.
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
            // The first and last sections are shelves and those between are peaks; that order
            // decides both the label and where the frequency comes from.
            const bool low = j == 0, high = j == orvane::numLearnedSections - 1;
            // The shelf frequencies are written out here as 100 * 2^(k/3) with k = 1 and k = 19,
            // about 126.0 Hz and 8063.5 Hz, while the peaks ask EqFitter. Moving a shelf therefore
            // means changing this line too.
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
        // With a pass one, the ring search that counts is the one run there, so its progress is
        // read from the learner's report and not from the last take's.
        const auto& search = job.options.learnFirst ? job.learnerLearned->report : report;
        s << "rings       search still open: " << fmt ("%.1f s", search.ringSearchPitchedSec) << " of the 30 s of clearly pitched frames it needs were analysed\n";
    }
    else
    {
        // Restored rings are tested first, as no take of this job has a moment for them. Without a
        // take index the text says just that the search closed.
        const juce::String when = moments.ringsAtStart ? "settled before this render (restored state)"
                                : moments.ringsTake >= 0 ? "search closed " + momentText (job, moments.ringsTake, moments.ringsAt)
                                                         : juce::String ("search closed");
        // Rings settled before this render were judged then, on frames this render never heard.
        if (v.ringCount == 0 && ! moments.ringsAtStart && moments.ringFrames >= 0 && moments.ringFrames < 31)
            s << "rings       could not be judged: only " << juce::String (moments.ringFrames)
              << " of the 31 unpitched frames (breaths, consonants) the search needs were heard; " << when << "\n";
        else if (v.ringCount == 0)
            s << "rings       none found; " << when << "\n";
        else
        {
            // The rings belong to the voice, but whether and how deeply each is notched depends on
            // this render, so the resonance setting and the sample rate are those of the last
            // rendered take.
            const float resonance = controls.resonance;
            const double rate = last->source.sampleRate;
            s << "rings       " << when << "\n";
            for (int k = 0; k < v.ringCount; ++k)
            {
                const auto& r = v.rings[(size_t) k];
                char line[200];
                // The order separates two reasons for a missing notch. At 16000 Hz, a ring at 9000
                // Hz lies above the 8000 Hz the audio can hold; one at 7600 Hz exists in the audio
                // but is past the 7200 Hz reach. The 0.45 in the last message must agree with the
                // limit ringNotched applies.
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

    // A lower pitch of zero stands for no measurement, so the range is printed only when it is
    // positive.
    if (v.pitchLo > 0.0f)
        s << "pitch       " << fmt ("%.1f", (double) v.pitchLo) << " .. " << fmt ("%.1f Hz", (double) v.pitchHi) << " (20th to 80th percentile)\n";
    else
        s << "pitch       not measured\n";

    if (! job.options.stateOut.empty())
        s << "state       " << shown (job.options.stateOut) << (job.options.learnFirst ? " (the voice learned in pass one)" : "") << "\n";
    if (! job.options.trace.empty())
        s << "trace       " << shown (job.options.trace) << "\n";
    if (! job.options.report.empty())
        s << "report      " << shown (job.options.report) << "\n";
    // Lists only outputs that existed and were then rendered; a skipped take's file existed too
    // but was left as it was.
    juce::StringArray replaced;
    for (const auto& t : job.takes)
        if (t->outputExisted && t->outcome == Take::rendered)
            replaced.add (shown (t->output));
    if (! replaced.isEmpty())
        s << "replaced    " << replaced.joinIntoString (", ") << " (they were there before)\n";
    return s;
}

// The take must have its learned state, and with learn-first the job must have the learner's as
// well, as both are dereferenced without a test. Everything is copied or computed into the
// returned value.
ReportData reportData (const Job& job, const Take& t)
{
    ReportData d;
    d.title = fileName (t.input) + "  >  " + (t.output.native() == "-" ? juce::String ("standard output") : fileName (t.output));
    const auto controls = t.learned->controls;
    d.subtitle = "clarity " + percentText (controls.clarity) + "   mud " + percentText (controls.mud) + "   resonance "
                 + percentText (controls.resonance) + "   air " + percentText (controls.air) + "   output "
                 + fmt ("%+.1f dB", (double) controls.outputDb) + "   " + secondsText (t.seconds()) + ", "
                 + juce::String (juce::roundToInt (t.source.sampleRate)) + " Hz";
    // As in the summary, the voice is that of pass one if there was one, while the gains and dip
    // bands below come from this take's own report.
    d.profile = (job.options.learnFirst ? *job.learnerLearned : *t.learned).voice;
    const auto& report = t.learned->report;
    d.fitted = report.fittedGains;
    for (size_t j = 0; j < d.applied.size(); ++j)
        d.applied[j] = report.appliedGains[j];
    d.mudBand = report.mudBand;
    d.honkBand = report.honkBand;
    d.resonance = controls.resonance;
    d.sampleRate = t.source.sampleRate;
    d.seconds = t.seconds();
    // One point covers blocksPerPoint blocks: 4 blocks of 480 samples at 48000 Hz give 0.04 s.
    // Both curves, stages and singing, are laid out with this step.
    d.secondsPerPoint = t.blocksPerPoint * job.options.blockSize / t.source.sampleRate;
    d.stages = t.stages;
    d.singing = t.singing;
    d.learnedFirst = job.options.learnFirst;
    // Pass-one moments are times within one take. With several takes they may belong to a
    // different file than the one drawn, so the fields then keep their -1.0.
    if (job.options.learnFirst && job.takes.size() == 1)
    {
        d.passOneLearnedAt = job.learnedMoments.learnedAt;
        d.passOneRingsClosedAt = job.learnedMoments.ringsAt;
    }
    // Something already settled by the restored state did not happen in this file, and -1.0 is how
    // ReportData says so.
    d.learnedAt = t.moments.learnedAtStart ? -1.0 : t.moments.learnedAt;
    d.ringsClosedAt = t.moments.ringsAtStart ? -1.0 : t.moments.ringsAt;

    d.notes.add ("Peak " + levelText (t.inputPeak) + " in, " + levelText (t.outputPeak) + " out;  loudness "
                 + loudnessText (t.inputLufs, t.inputPeak) + " in, " + loudnessText (t.outputLufs, t.outputPeak) + " out (BS.1770, gated)"
                 + (t.clipped > 0 ? ";  " + juce::String (t.clipped) + " samples clipped in the " + outputFormatText (job) : juce::String()));
    const auto& v = d.profile;
    d.notes.add (v.learnedSec >= 30.0f ? juce::String ("Voice learned from 30 s of frames judged singing")
                 : v.learnedSec > 0.0f ? "Still learning: " + fmt ("%.1f", v.learnedSec) + " of the 30 s of frames judged singing heard"
                                       : juce::String ("Nothing learned: no frame was judged singing"));
    // The same facts as the summary: with --learn-first the rings were judged in pass one.
    const auto& ringMoments = job.options.learnFirst ? job.learnedMoments : t.moments;
    // Counted at this take's sample rate, since the same voice can have a ring notched at one rate
    // and out of reach at a lower one.
    int notched = 0;
    for (int k = 0; k < v.ringCount; ++k)
        notched += orvane::ringNotched (v.rings[(size_t) k].frequency, d.sampleRate) ? 1 : 0;
    // The tests go from an open search, to no rings, to all notched, to some notched: 3 rings with
    // 2 in reach read "3 rings found, 2 notched" and the reason. An empty result is put down to
    // too few unpitched frames only if the search ran in this job and heard fewer than 31, the
    // same limit as in the summary.
    d.notes.add (! v.ringsSet ? juce::String ("Ring search still open")
                 : v.ringCount == 0 ? (! ringMoments.ringsAtStart && ringMoments.ringFrames >= 0 && ringMoments.ringFrames < 31
                                           ? "Rings could not be judged: " + juce::String (ringMoments.ringFrames) + " of the 31 unpitched frames needed"
                                           : juce::String ("No rings found"))
                 : notched == v.ringCount ? juce::String (v.ringCount) + (v.ringCount == 1 ? " ring" : " rings") + " notched"
                                          : juce::String (v.ringCount) + (v.ringCount == 1 ? " ring" : " rings") + " found, " + juce::String (notched)
                                                + " notched (the rest lie above what " + juce::String (juce::roundToInt (d.sampleRate)) + " Hz audio can notch)");
    return d;
}

} // namespace orvane::render
