/*
 * Turns one take into a line of JSON, built in memory with RapidJSON's streaming writer. The
 * writer holds no tree: keys and values go out in the order of the calls, so each key must be
 * followed by exactly one value, and null fills the place where there is nothing to tell. The
 * small helpers settle how strings, rounded numbers and levels look; jsonLine sets the order of
 * the fields.
 */
#include "Json.h"

#include "Names.h"
#include "Summary.h"
#include "dsp/RingFinder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace orvane::render
{
namespace
{
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void text (Writer& w, const juce::String& s)
{
    w.String (s.toRawUTF8(), (rapidjson::SizeType) s.getNumBytesAsUTF8());
}

void key (Writer& w, const char* k)
{
    w.Key (k);
}

/** A finite number with a few decimals, or null. */
void number (Writer& w, double v, int decimals = 3)
{
    // JSON has no NaN or infinity, and RapidJSON by default refuses them once the colon is out,
    // which would leave a key without a value. The loudness of silence, minus infinity, ends up
    // here.
    if (! std::isfinite (v))
    {
        w.Null();
        return;
    }
    const double scale = std::pow (10.0, decimals);
    w.Double (std::round (v * scale) / scale);
}

void dbfs (Writer& w, float peak)
{
    // A peak of 0.5 gives -6.02. Zero has no finite logarithm and becomes null; so does NaN, for
    // which the comparison is false.
    if (peak > 0.0f)
        number (w, 20.0 * std::log10 ((double) peak), 2);
    else
        w.Null();
}

template <size_t N>
void gains (Writer& w, const std::array<float, N>& g)
{
    w.StartArray();
    for (const auto v : g)
        number (w, v, 2);
    w.EndArray();
}
} // namespace

std::string jsonLine (const Job& job, const Take& t)
{
    rapidjson::StringBuffer buffer;
    Writer w (buffer);
    w.StartObject();
    key (w, "input");
    text (w, job.demo ? juce::String ("(the demo vocal)") : shown (t.input));
    key (w, "output");
    // The dash is kept apart because shown would join it to the working folder like a file name.
    text (w, t.output.native() == "-" ? juce::String ("-") : shown (t.output));
    key (w, "outcome");
    w.String (t.outcome == Take::rendered ? "rendered" : t.outcome == Take::skipped ? "skipped" : "failed");
    key (w, "reason");
    // play() sets no reason when a stop signal ends it, hence the last fallback.
    if (t.outcome == Take::rendered)
        w.Null();
    else
        text (w, t.outcome == Take::skipped ? juce::String ("the output was already there") : t.reason.isNotEmpty() ? t.reason : juce::String ("not finished"));

    // For other takes these fields are left out, not null, so a reader must test for them.
    if (t.outcome == Take::rendered && t.learned != nullptr)
    {
        const auto& learned = *t.learned;
        key (w, "format");
        text (w, outputFormatText (job));
        key (w, "sampleRate");
        w.Int (juce::roundToInt (t.source.sampleRate));
        key (w, "channels");
        w.Int (t.source.numChannels);
        key (w, "audioSeconds");
        number (w, t.seconds());
        key (w, "workSeconds");
        number (w, t.renderSeconds);
        key (w, "inputPeakDbfs");
        dbfs (w, t.inputPeak);
        key (w, "outputPeakDbfs");
        dbfs (w, t.outputPeak);
        key (w, "inputLufs");
        number (w, t.inputLufs, 2);
        key (w, "outputLufs");
        number (w, t.outputLufs, 2);
        key (w, "clippedSamples");
        w.Int64 (t.clipped);
        key (w, "nonFiniteInputSamples");
        w.Int64 (t.source.nonFinite);

        // With --learn-first the voice was learned in pass one over every take.
        const auto& voiceFrom = job.options.learnFirst && job.learnerLearned != nullptr ? *job.learnerLearned : learned;
        // Only the learning block and the rings follow this choice; gains, dip bands and the
        // resonance control still come from the take's own result.
        const auto& moments = job.options.learnFirst ? job.learnedMoments : t.moments;
        const auto& v = voiceFrom.voice;
        key (w, "learning");
        w.StartObject();
        key (w, "secondsHeard");
        number (w, v.learnedSec, 2);
        key (w, "learned");
        w.Bool (v.learnedSec >= 30.0f);
        key (w, "learnedAtSeconds");
        // The same 30 seconds that play() watches for. A voice already learned at the first block
        // has no moment to report.
        if (v.learnedSec >= 30.0f && moments.learnedAt >= 0.0 && ! moments.learnedAtStart)
            number (w, moments.learnedAt, 2);
        else
            w.Null();
        key (w, "fromRestoredState");
        w.Bool (moments.learnedAtStart);
        key (w, "learnedFirst");
        w.Bool (job.options.learnFirst);
        w.EndObject();

        key (w, "correction");
        w.StartObject();
        key (w, "fittedDb");
        gains (w, learned.report.fittedGains);
        key (w, "appliedDb");
        gains (w, learned.report.appliedGains);
        w.EndObject();

        key (w, "dipBands");
        w.StartObject();
        key (w, "mudHz");
        number (w, orvane::bandCentreHz (learned.report.mudBand), 1);
        key (w, "honkHz");
        number (w, orvane::bandCentreHz (learned.report.honkBand), 1);
        w.EndObject();

        key (w, "rings");
        w.StartObject();
        key (w, "searchClosed");
        w.Bool (v.ringsSet);
        key (w, "found");
        w.StartArray();
        const double rate = t.source.sampleRate;
        for (int k = 0; k < v.ringCount; ++k)
        {
            const auto& r = v.rings[(size_t) k];
            w.StartObject();
            key (w, "hz");
            number (w, r.frequency, 1);
            key (w, "strengthDb");
            number (w, r.strength, 2);
            key (w, "notchDb");
            // Decides both fields: exactly one of notchDb and notNotchedBecause has a value. At
            // 44100 Hz, half the rate is 22050 and 0.45 of it 19845, so an unnotched ring at 20000
            // Hz gets the second text.
            const bool notched = orvane::ringNotched (r.frequency, rate);
            if (notched)
                number (w, orvane::ringNotchDepthDb (r.strength, learned.controls.resonance), 2);
            else
                w.Null();
            key (w, "notNotchedBecause");
            if (notched)
                w.Null();
            else
                text (w, r.frequency >= 0.5 * rate ? "above half the sample rate" : "too close to the top of the sample rate (notches reach 0.45 of it)");
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }

    key (w, "warnings");
    w.StartArray();
    // An absent prefix makes fromFirstOccurrenceOf return an empty string, so a warning must
    // contain it to keep its text.
    for (const auto& warning : t.warnings)
        text (w, warning.fromFirstOccurrenceOf ("warning: ", false, false));
    w.EndArray();
    w.EndObject();
    return std::string (buffer.GetString(), buffer.GetSize()) + "\n";
}

} // namespace orvane::render
