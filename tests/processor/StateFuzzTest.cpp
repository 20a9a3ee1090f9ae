#include "common/ProcessorHarness.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace orvane::test;

// Deterministic mutation of real saved states. Every damaged block is handed to setStateInformation
// and followed by a short block of singing: the processor must never crash, never output a
// non-finite or runaway sample, never hold a parameter outside its range and never keep an
// unstable filter in its chain.

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int mutationsPerState = 3400; // three states: still more than 10,000 in all
#else
constexpr int mutationsPerState = 6000;
#endif

constexpr int blockSize = 256;

// No restore may keep the host waiting, whatever the bytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double restoreBoundMs = 500.0; // the sanitizers slow the restore several times over
#else
constexpr double restoreBoundMs = 10.0;
#endif

/** Milliseconds a restore took, as the best of up to three tries, so that a moment of a busy machine
    is not taken for a slow restore. */
double timedRestore (OrvaneProcessor& p, const void* data, int size)
{
    double ms = 1.0e9;
    for (int attempt = 0; attempt < 3 && ms > restoreBoundMs; ++attempt)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        p.setStateInformation (data, size);
        ms = std::min (ms, juce::Time::getMillisecondCounterHiRes() - start);
    }
    return ms;
}

/** Small, fully specified generator, so a failing case can be replayed from its index alone. */
struct Rng
{
    std::uint64_t state;

    explicit Rng (std::uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 1) {}

    std::uint32_t next() noexcept
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (std::uint32_t) (state >> 33);
    }

    int below (int n) noexcept { return n <= 0 ? 0 : (int) (next() % (std::uint32_t) n); }
    bool chance (int percent) noexcept { return below (100) < percent; }
    double unit() noexcept { return next() / 2147483648.0; } // [0, 1)
};

using Bytes = std::vector<std::uint8_t>;

Bytes wrapText (const std::string& text, std::uint32_t length)
{
    Bytes b (8 + text.size() + 1, 0);
    const std::uint32_t magic = 0x21324356;
    for (int i = 0; i < 4; ++i)
    {
        b[(size_t) i] = (std::uint8_t) (magic >> (8 * i));
        b[(size_t) i + 4] = (std::uint8_t) (length >> (8 * i));
    }
    std::copy (text.begin(), text.end(), b.begin() + 8);
    return b;
}

Bytes wrapText (const std::string& text) { return wrapText (text, (std::uint32_t) text.size()); }

std::string singleLine (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

/** A number as a state might hold it after damage: specials, boundary values or any magnitude. */
std::string junkNumber (Rng& rng)
{
    static const char* const specials[] = {
        "", " ", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e39", "-1e39", "1e308", "1.8e308",
        "-1.8e308", "1e-320", "4.9e-324", "-0", "0", "abc", "0x7f", "12abc", "--5", "1e", ".", "+",
        "999.9", "-999.9", "1000", "-1000", "1000.5", "1e6", "-1e6", "1000001", "3.4e38", "2147483648",
        "-2147483649", "1,5", "1 2", "\t7", "&amp;", "\xc3\xa9", "1e-45", "0.0000001",
        "-0.05", "-0.01", "-1e-7", "-99971.85", "30.0006", "29.99",
    };
    constexpr int numSpecials = (int) (sizeof (specials) / sizeof (specials[0]));

    switch (rng.below (3))
    {
        case 0:
            return specials[rng.below (numSpecials)];
        case 1: // plausible: inside the ranges a damaged-but-accepted voice may hold
            return juce::String ((rng.unit() * 2.0 - 1.0) * std::pow (10.0, rng.below (7) - 1), 4).toStdString();
        default: // any magnitude
        {
            const double mantissa = rng.unit() * 10.0 * (rng.chance (50) ? -1.0 : 1.0);
            return juce::String (mantissa).toStdString() + "e" + std::to_string (rng.below (80) - 40);
        }
    }
}

std::string junkTone (Rng& rng)
{
    const int count = rng.chance (70) ? orvane::numBands : rng.below (30);
    std::string s;
    for (int k = 0; k < count; ++k)
    {
        if (k > 0)
            s += rng.chance (90) ? " " : (rng.chance (50) ? "  " : "\t");
        s += rng.chance (70) ? juce::String ((rng.unit() - 0.7) * 30.0, 7).toStdString() : junkNumber (rng);
    }
    return s;
}

std::string junkRings (Rng& rng)
{
    const int count = rng.below (8);
    std::string s;
    for (int k = 0; k < count; ++k)
    {
        if (k > 0)
            s += " ";
        switch (rng.below (5))
        {
            case 0: s += junkNumber (rng); break;                       // no colon
            case 1: s += ":" + junkNumber (rng); break;                 // no frequency
            case 2: s += junkNumber (rng) + ":" + junkNumber (rng) + ":" + junkNumber (rng); break;
            default: s += junkNumber (rng) + ":" + junkNumber (rng); break;
        }
    }
    return s;
}

const char* const voiceKeys[] = { "tone", "lvp", "honk", "bright", "pvc", "rings", "ringsSet",
                                  "pitchLo", "pitchHi", "learnedSec", "honkSec" };

std::string junkFor (const juce::String& key, Rng& rng)
{
    if (key == "tone" && rng.chance (80))
        return junkTone (rng);
    if (key == "rings" && rng.chance (80))
        return junkRings (rng);
    if (rng.chance (3))
        return std::string ((size_t) rng.below (6000), '9');
    return junkNumber (rng);
}

/** All elements of the tree, root first. */
void collect (juce::XmlElement& e, std::vector<juce::XmlElement*>& out)
{
    out.push_back (&e);
    for (auto* child : e.getChildIterator())
        collect (*child, out);
}

/** One edit of the parsed document; returns a short description for the failure report. */
std::string mutateXml (juce::XmlElement& root, Rng& rng)
{
    std::vector<juce::XmlElement*> elements;
    collect (root, elements);

    switch (rng.below (7))
    {
        case 0: // a learned value replaced
        {
            const juce::String key = voiceKeys[rng.below (11)];
            const auto value = junkFor (key, rng);
            root.setAttribute (key, juce::String::fromUTF8 (value.c_str()));
            return "set " + key.toStdString() + "='" + value.substr (0, 60) + "'";
        }
        case 1: // a parameter entry's value or id replaced
        {
            auto* e = elements[(size_t) rng.below ((int) elements.size())];
            const bool id = rng.chance (25);
            const auto value = id ? std::string (rng.chance (50) ? "clarity" : "nonsense") : junkNumber (rng);
            e->setAttribute (id ? "id" : "value", juce::String::fromUTF8 (value.c_str()));
            return std::string ("param ") + (id ? "id" : "value") + "='" + value + "'";
        }
        case 2: // an attribute removed
        {
            auto* e = elements[(size_t) rng.below ((int) elements.size())];
            if (e->getNumAttributes() == 0)
                return "nothing to remove";
            const auto name = e->getAttributeName (rng.below (e->getNumAttributes()));
            e->removeAttribute (name);
            return "remove " + name.toStdString();
        }
        case 3: // a parameter entry removed or duplicated
        {
            if (root.getNumChildElements() == 0)
                return "no children";
            auto* child = root.getChildElement (rng.below (root.getNumChildElements()));
            if (rng.chance (50))
            {
                root.removeChildElement (child, true);
                return "remove child";
            }
            auto* copy = new juce::XmlElement (*child);
            copy->setAttribute ("value", juce::String::fromUTF8 (junkNumber (rng).c_str()));
            root.addChildElement (copy);
            return "duplicate child";
        }
        case 4: // an unknown attribute or element
        {
            if (rng.chance (50))
            {
                root.setAttribute ("x" + juce::String (rng.below (100)), juce::String::fromUTF8 (junkNumber (rng).c_str()));
                return "extra attribute";
            }
            auto* e = elements[(size_t) rng.below ((int) elements.size())];
            e->createNewChildElement (rng.chance (50) ? "PARAM" : "Orvane")->setAttribute ("value", "nan");
            return "extra element";
        }
        case 5: // the root's tag in another case or another name
        {
            static const char* const tags[] = { "orvane", "ORVANE", "OrvanE", "Orvan", "PARAM", "Orvane2" };
            const auto tag = tags[rng.below (6)];
            root.setTagName (tag);
            return std::string ("tag ") + tag;
        }
        default: // several learned values at once
        {
            for (int i = 0; i < 3; ++i)
            {
                const juce::String key = voiceKeys[rng.below (11)];
                root.setAttribute (key, juce::String::fromUTF8 (junkFor (key, rng).c_str()));
            }
            return "three values";
        }
    }
}

/** Where the root's attributes end in a saved text, or npos. */
size_t rootTagEnd (const std::string& text)
{
    const auto root = text.find ("<Orvane");
    return root == std::string::npos ? root : text.find ('>', root);
}

std::string repeated (const std::string& s, size_t times)
{
    std::string r;
    r.reserve (s.size() * times);
    for (size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

/** Shapes that cost a recursive or careless XML reader dearly: deep nesting, entity floods, huge
    attributes, document types with entities. Sizes go past the limit a restore allows and stay
    under it. */
std::string mutateShape (std::string& text, Rng& rng)
{
    const auto end = rootTagEnd (text);
    if (end == std::string::npos || end == 0)
        return "no root";
    const auto attributesEnd = text[end - 1] == '/' ? end - 1 : end;

    switch (rng.below (4))
    {
        case 0:
        {
            static const int depths[] = { 2, 3, 4, 5, 60, 9000, 30000 };
            const auto depth = (size_t) depths[rng.below (7)];
            if (text[end - 1] == '/')
                return "self-closing root";
            text.insert (end + 1, repeated ("<a>", depth) + repeated ("</a>", depth));
            return "nested " + std::to_string (depth);
        }
        case 1:
        {
            static const char* const entities[] = { "&amp;", "&lt;", "&#65;", "&#x10FFFF;", "&quot;", "&unknown;" };
            const auto count = (size_t) (1 + rng.below (20000));
            text.insert (attributesEnd, " x=\"" + repeated (entities[rng.below (6)], count) + "\"");
            return "entity flood " + std::to_string (count);
        }
        case 2:
        {
            const auto size = (size_t) rng.below (rng.chance (50) ? 70000 : 4000000);
            if (rng.chance (50))
                text.insert (attributesEnd, " x=\"" + std::string (size, 'a') + "\"");
            else
                text.insert (attributesEnd, repeated (" y=\"1\"", size / 6 + 1));
            return "attributes of " + std::to_string (size) + " bytes";
        }
        default:
        {
            static const char* const types[] = {
                "<!DOCTYPE Orvane [<!ENTITY a \"&a;&a;\">]>",
                "<!DOCTYPE Orvane [<!ENTITY a \"xxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>",
                "<!DOCTYPE Orvane SYSTEM \"/etc/passwd\">",
                "<!doctype Orvane>",
            };
            const auto root = text.find ("<Orvane");
            text.insert (root, types[rng.below (4)]);
            const auto newEnd = rootTagEnd (text);
            text.insert (text[newEnd - 1] == '/' ? newEnd - 1 : newEnd, " e=\"&a;&c;&e;\"");
            return "document type";
        }
    }
}

/** A text-level edit that the parsed document cannot express: attributes written twice, cut
    markup, stray characters. */
std::string mutateText (std::string& text, Rng& rng)
{
    if (text.empty())
        return "empty";

    switch (rng.below (4))
    {
        case 0: // an attribute written twice, the second copy with junk
        {
            const std::string key = voiceKeys[rng.below (11)];
            const auto pos = text.find (" " + key + "=");
            const auto insertAt = pos != std::string::npos ? pos : text.find (' ');
            if (insertAt == std::string::npos)
                return "no place";
            text.insert (insertAt, " " + key + "=\"" + junkFor (key, rng) + "\"");
            return "duplicate " + key;
        }
        case 1: // a character removed or replaced in the markup
        {
            const auto pos = (size_t) rng.below ((int) text.size());
            static const char replacements[] = { '<', '>', '"', '=', '/', ' ', '&', '\0', '\xff' };
            if (rng.chance (50))
                text.erase (pos, 1);
            else
                text[pos] = replacements[rng.below ((int) sizeof (replacements))];
            return "character at " + std::to_string (pos);
        }
        case 2: // a run of the text repeated
        {
            const auto pos = (size_t) rng.below ((int) text.size());
            const auto len = (size_t) rng.below (200);
            text.insert (pos, text.substr (pos, len));
            return "repeat at " + std::to_string (pos);
        }
        default: // the text cut
        {
            text.resize ((size_t) rng.below ((int) text.size()));
            return "text cut to " + std::to_string (text.size());
        }
    }
}

/** A byte-level edit of the whole block, header included. */
std::string mutateBytes (Bytes& b, Rng& rng)
{
    switch (rng.below (3))
    {
        case 0:
        {
            const int flips = 1 + rng.below (8);
            for (int i = 0; i < flips && ! b.empty(); ++i)
            {
                auto& byte = b[(size_t) rng.below ((int) b.size())];
                byte = rng.chance (50) ? (std::uint8_t) (byte ^ (1u << rng.below (8))) : (std::uint8_t) rng.next();
            }
            return std::to_string (flips) + " bytes flipped";
        }
        case 1:
        {
            b.resize ((size_t) rng.below ((int) b.size() + 1));
            return "truncated to " + std::to_string (b.size());
        }
        default:
        {
            if (b.size() < 8)
                return "too short for a length";
            const std::uint32_t textLength = (std::uint32_t) b.size() - 9;
            const std::uint32_t lengths[] = { 0u, 1u, textLength - 1, textLength + 1, textLength + 1000, 0x7fffffffu,
                                              0x80000000u, 0xffffffffu, rng.next() };
            const auto length = lengths[rng.below (9)];
            for (int i = 0; i < 4; ++i)
                b[(size_t) i + 4] = (std::uint8_t) (length >> (8 * i));
            return "length field " + std::to_string (length);
        }
    }
}

/** One damaged block made from a good one, with what was done to it. */
Bytes mutate (const juce::MemoryBlock& good, Rng& rng, std::string& description)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    auto text = singleLine (*xml);

    const int kind = rng.below (10);
    if (kind < 5)
    {
        juce::XmlElement copy (*xml);
        const int edits = 1 + rng.below (3);
        for (int i = 0; i < edits; ++i)
            description += mutateXml (copy, rng) + "; ";
        text = singleLine (copy);
    }
    else if (kind < 7)
    {
        description += (rng.chance (25) ? mutateShape (text, rng) : mutateText (text, rng)) + "; ";
    }

    auto bytes = wrapText (text);
    if (kind >= 7 || rng.chance (10))
        description += mutateBytes (bytes, rng);
    return bytes;
}

bool isStable (const orvane::BiquadCoeffs& c)
{
    if (! (std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1) && std::isfinite (c.a2)))
        return false;
    // Poles of z^2 + a1 z + a2 inside the unit circle (a hair of tolerance for exact cancellations).
    const auto d = std::sqrt (std::complex<double> (c.a1 * c.a1 - 4.0 * c.a2));
    const auto p1 = (-c.a1 + d) / 2.0, p2 = (-c.a1 - d) / 2.0;
    return std::abs (p1) < 1.0 + 1e-9 && std::abs (p2) < 1.0 + 1e-9;
}

bool profileIsFinite (const orvane::VoiceProfile& v)
{
    for (float t : v.tone)
        if (! std::isfinite (t))
            return false;
    for (float x : { v.lvp, v.honk, v.bright, v.pvc, v.learnedSec, v.honkSec, v.pitchLo, v.pitchHi })
        if (! std::isfinite (x))
            return false;
    for (const auto& r : v.rings)
        if (! std::isfinite (r.frequency) || ! std::isfinite (r.strength))
            return false;
    return v.ringCount >= 0 && v.ringCount <= orvane::maxRings;
}

/** What is wrong with the processor after a restore and one block, or an empty string. */
std::string check (OrvaneProcessor& p, const juce::AudioBuffer<float>& out)
{
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float y = out.getSample (c, i);
            if (! std::isfinite (y))
                return "non-finite output at " + std::to_string (i);
            if (std::abs (y) > 64.0f) // the input peaks near 0.5; no stage adds 40 dB
                return "runaway output " + std::to_string (y);
        }

    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = param->getValue();
        const float plain = ranged->convertFrom0to1 (v);
        const auto& range = ranged->getNormalisableRange();
        if (! (v >= 0.0f && v <= 1.0f) || ! (plain >= range.start && plain <= range.end))
            return "parameter " + ranged->getParameterID().toStdString() + " at " + std::to_string (plain);
    }

    auto& state = p.getValueTreeState();
    for (auto* id : { "clarity", "mud", "resonance", "air" })
        if (const float raw = state.getRawParameterValue (id)->load(); ! (raw >= 0.0f && raw <= 1.0f))
            return "raw parameter value " + std::to_string (raw);
    if (const float raw = state.getRawParameterValue ("output")->load(); ! (raw >= -12.0f && raw <= 12.0f))
        return "raw output value " + std::to_string (raw);

    if (! profileIsFinite (p.getEngine().voice()))
        return "non-finite learned voice";

    for (int k = 0; k < orvane::chain::numSections; ++k)
        if (! isStable (p.getEngine().sectionCoefficients (k)))
            return "unstable chain section " + std::to_string (k);

    return {};
}

/** Damage that random edits find only now and then, each on its own: bytes that are not UTF-8
    inside the learned values and at the end of the text, a zero byte inside the text. */
std::vector<std::pair<std::string, Bytes>> handPickedDamage (const juce::MemoryBlock& good)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    const auto text = singleLine (*xml);
    std::vector<std::pair<std::string, Bytes>> result;

    auto replaceIn = [&] (const char* key, const std::string& bytes)
    {
        auto t = text;
        const auto at = t.find (std::string (key) + "=\"");
        if (at == std::string::npos)
            return;
        const auto valueStart = at + std::strlen (key) + 2;
        t.replace (valueStart + 1, bytes.size(), bytes); // keeps the value's first character
        result.emplace_back (std::string (key) + " with bytes that are not UTF-8", wrapText (t));
    };
    replaceIn ("tone", "\xa0");     // a continuation byte without a lead
    replaceIn ("tone", "\xe2\x82"); // a lead byte cut short
    replaceIn ("rings", "\xc3");
    replaceIn ("learnedSec", "\xff");

    auto cutLead = text;
    cutLead.resize (cutLead.size() - 3);
    cutLead += "\xf0";
    result.emplace_back ("text ending in a lead byte", wrapText (cutLead));

    auto zero = text;
    zero[zero.size() / 2] = '\0';
    result.emplace_back ("zero byte inside the text", wrapText (zero));
    return result;
}

struct BaseStates
{
    juce::AudioBuffer<float> demo;
    juce::MemoryBlock fresh, learning, learned;
};

/** A fresh instance's state, one saved 12 s into the demo while the voice is being learned, and
    one saved at its end with the voice learned and the rings found. */
const BaseStates& baseStates()
{
    static const BaseStates states = []
    {
        BaseStates s;
        s.demo = orvane::demo::makeDemoVocal (48000.0);
        const auto& demo = s.demo;
        auto p = makeProcessor (48000.0, 512, 1, 2);
        s.fresh = saveState (*p);

        const int split = 12 * 48000;
        juce::AudioBuffer<float> first (1, split), rest (1, demo.getNumSamples() - split);
        first.copyFrom (0, 0, demo, 0, 0, split);
        rest.copyFrom (0, 0, demo, 0, split, rest.getNumSamples());
        runThrough (*p, first, 512);
        s.learning = saveState (*p);
        runThrough (*p, rest, 512);
        s.learned = saveState (*p);
        return s;
    }();
    return states;
}

juce::String attribute (const juce::MemoryBlock& block, const char* key)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->getStringAttribute (key) : juce::String();
}

/** A processor that damaged states are thrown at, one after the other, each followed by a block
    of singing; it notes what went wrong. */
struct Target
{
    explicit Target (const juce::AudioBuffer<float>& singing) : demo (singing) {}

    const juce::AudioBuffer<float>& demo;
    std::unique_ptr<OrvaneProcessor> p = makeProcessor (48000.0, blockSize, 1, 2);
    juce::AudioBuffer<float> io { 2, blockSize };
    juce::MidiBuffer midi;
    int cases = 0;
    std::vector<std::string> problems;

    void restoreAndPlay (const Bytes& bytes, const std::string& description)
    {
        noteCase (description);
        if (const auto ms = timedRestore (*p, bytes.data(), (int) bytes.size()); ms > restoreBoundMs)
            problems.push_back (description + ": the restore took " + std::to_string (ms) + " ms");

        // Singing from somewhere in the demo; every fourth case starts from a clean slate too.
        if (cases % 4 == 0)
            p->prepareToPlay (48000.0, blockSize);
        const int start = (int) ((std::uint64_t) cases * 7919 * blockSize % (std::uint64_t) (demo.getNumSamples() - blockSize));
        io.copyFrom (0, 0, demo, 0, start, blockSize);
        io.clear (1, 0, blockSize);
        p->processBlock (io, midi);

        if (const auto problem = check (*p, io); ! problem.empty())
        {
            problems.push_back (description + ": " + problem);
            // A broken processor would fail every case after this one: start over.
            p = makeProcessor (48000.0, blockSize, 1, 2);
        }

        // Whatever was accepted can be saved and read back.
        if (cases++ % 64 == 0)
        {
            const auto saved = saveState (*p);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            if (xml == nullptr || xml->getTagName() != "Orvane")
                problems.push_back (description + ": the state saved afterwards cannot be read back");
        }
    }

    // A crash must still say which case caused it: the handler prints the case under way.
    static inline char currentCase[512] {};

    static void noteCase (const std::string& description)
    {
        std::strncpy (currentCase, description.c_str(), sizeof (currentCase) - 1);
    }

    static void reportCrash (int signal)
    {
        const char prefix[] = "crashed on ";
        (void) ::write (2, prefix, sizeof (prefix) - 1);
        (void) ::write (2, currentCase, std::strlen (currentCase));
        (void) ::write (2, "\n", 1);
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    /** Reports and ends the process: it runs in a child of the test, so that a crash is a failure
        with its case named, not the end of the test program. */
    [[noreturn]] void finish (const std::string& extra = {})
    {
        for (size_t i = 0; i < problems.size() && i < 8; ++i)
            std::fprintf (stderr, "%s\n", problems[i].c_str());
        if (! problems.empty())
            std::fprintf (stderr, "%zu of %d damaged states went wrong\n", problems.size(), cases);
        if (! extra.empty())
            std::fprintf (stderr, "%s\n", extra.c_str());
        std::fflush (stderr);
        std::_Exit (problems.empty() && extra.empty() ? 0 : 1);
    }
};

struct NamedState
{
    const char* name;
    const juce::MemoryBlock& block;
};

void watchForCrashes()
{
    for (int s : { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL })
        std::signal (s, Target::reportCrash);
}

/** The three base states, checked to be what they claim; a description of what is wrong, if anything. */
std::string checkBaseStates (const BaseStates& bases)
{
    const double learning = attribute (bases.learning, "learnedSec").getDoubleValue();
    if (attribute (bases.fresh, "learnedSec").getDoubleValue() != 0.0 || ! (learning > 2.0 && learning < 30.0)
        || attribute (bases.learned, "learnedSec").getDoubleValue() < 30.0 || attribute (bases.learned, "ringsSet") != "1"
        || attribute (bases.learned, "rings").isEmpty())
        return "the base states are not fresh, learning and learned with rings";
    return {};
}

[[noreturn]] void throwHandPickedDamage()
{
    watchForCrashes();
    const auto& bases = baseStates();
    Target target (bases.demo);
    for (const auto& base : { NamedState { "fresh", bases.fresh }, NamedState { "learned", bases.learned } })
        for (const auto& [description, bytes] : handPickedDamage (base.block))
            target.restoreAndPlay (bytes, std::string (base.name) + ", " + description);
    target.finish();
}

[[noreturn]] void throwRandomDamage()
{
    watchForCrashes();
    const auto& bases = baseStates();
    Target target (bases.demo);
    const NamedState states[] = { { "fresh", bases.fresh }, { "learning", bases.learning }, { "learned", bases.learned } };
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < mutationsPerState; ++i)
        {
            Rng rng ((std::uint64_t) (c * 1000003 + i));
            std::string description = std::string (states[c].name) + " case " + std::to_string (i) + ": ";
            const auto bytes = mutate (states[c].block, rng, description);
            target.restoreAndPlay (bytes, description);
        }
    target.finish (checkBaseStates (bases));
}
} // namespace

// Each test runs its cases in a child process (a re-run of this program), so that a crash is
// reported as a failure that names the case.

TEST (StateFuzz, TextThatIsNotUtf8OrHoldsAZero)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (throwHandPickedDamage(), ::testing::ExitedWithCode (0), "");
}

TEST (StateFuzz, DamagedStatesNeverBreakTheProcessor)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (throwRandomDamage(), ::testing::ExitedWithCode (0), "");
}

// The LV2 wrapper keeps the state as base64 text behind a decimal size prefix and decodes it with
// juce::MemoryBlock::fromBase64Encoding before the processor sees a byte; a damaged prefix must
// decode to something harmless (at most what the text holds), never to a huge or failed allocation.
TEST (StateFuzz, DamagedBase64SizePrefixes)
{
    const auto& good = baseStates().learned;
    const auto encoded = good.toBase64Encoding();
    const auto body = encoded.fromFirstOccurrenceOf (".", false, false);
    const auto size = (juce::int64) good.getSize();

    const juce::String prefixes[] = {
        juce::String (size), "-1", "-766", "0", "1", juce::String (size - 1), juce::String (size + 1),
        juce::String (size + 3), juce::String (size * 100), "2147483647", "2147483648", "4294967295", "4294967296",
        "9223372036854775807", "18446744073709551615", "99999999999999999999999", "", " ", "abc", "1e3",
        "+766", "0x300", "-0", "766abc",
    };

    for (const auto& prefix : prefixes)
    {
        SCOPED_TRACE (prefix.toStdString());
        juce::MemoryBlock block;
        block.fromBase64Encoding (prefix + "." + body);
        EXPECT_LE (block.getSize(), (size_t) body.length()); // never more than the text can fill

        auto p = makeProcessor (48000.0, blockSize, 1, 2);
        EXPECT_LT (timedRestore (*p, block.getData(), (int) block.getSize()), restoreBoundMs);

        // The true size restores the voice.
        if (prefix == juce::String (size))
        {
            EXPECT_TRUE (p->getVoiceSnapshot().ringsSet);
        }
    }
}

namespace
{
/** What a restore sets, in a fixed order: the five controls, then every field of the learned voice. */
std::vector<double> restoredValues (OrvaneProcessor& p)
{
    std::vector<double> values;
    for (auto* id : { "clarity", "mud", "resonance", "air", "output" })
        values.push_back (p.getValueTreeState().getRawParameterValue (id)->load());
    const auto v = p.getVoiceSnapshot();
    values.insert (values.end(), v.tone.begin(), v.tone.end());
    for (float x : { v.lvp, v.honk, v.bright, v.pvc, v.pitchLo, v.pitchHi, v.learnedSec, v.honkSec })
        values.push_back (x);
    values.push_back (v.ringCount);
    values.push_back (v.ringsSet ? 1.0 : 0.0);
    for (const auto& r : v.rings)
    {
        values.push_back (r.frequency);
        values.push_back (r.strength);
    }
    return values;
}

constexpr size_t numControls = 5;

int differences (const std::vector<double>& a, const std::vector<double>& b, size_t from = 0, size_t to = SIZE_MAX)
{
    int n = 0;
    for (size_t i = from; i < std::min ({ a.size(), b.size(), to }); ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

/** Restores a damaged copy of a good block into a processor that held other values, and says what is
    wrong, or nothing: the block must come back as it was saved (one edit may change one stored number,
    no more), or be refused with a reason and change nothing, or lose its voice with a reason and keep
    its controls. Never silently a loss. */
std::string judge (const Bytes& damaged, const std::vector<double>& original, bool exact, OrvaneProcessor::StateRestore::Outcome& outcome)
{
    OrvaneProcessor p;
    setParameter (p, "mud", 0.1f);
    const auto before = restoredValues (p);
    const auto result = p.restoreState (damaged.data(), (int) damaged.size());
    const auto after = restoredValues (p);
    const auto reason = result.reason.toStdString();
    outcome = result.outcome;

    switch (result.outcome)
    {
        case OrvaneProcessor::StateRestore::refused:
            if (reason.empty())
                return "refused without a reason";
            if (differences (after, before) != 0)
                return "refused (" + reason + "), but values changed";
            return {};
        case OrvaneProcessor::StateRestore::voiceForgotten:
            if (reason.empty())
                return "voice forgotten without a reason";
            if (differences (after, original, 0, numControls) != 0)
                return "voice forgotten (" + reason + "), and the controls changed too";
            if (differences (after, std::vector<double> (after.size(), 0.0), numControls) != 0)
                return "voice forgotten (" + reason + "), but some of it kept";
            return {};
        case OrvaneProcessor::StateRestore::restored:
            if (const int changed = differences (after, original); changed > (exact ? 0 : 1) && reason.empty())
                return "restored with " + std::to_string (changed) + " values changed and no word";
            return {};
    }
    return "no outcome";
}

/** Runs fn on a thread with a small stack, as some hosts restore state on such threads. */
void onSmallStack (std::function<void()> fn)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 256 * 1024);
    pthread_t thread;
    pthread_create (&thread, &attributes, [] (void* f) -> void*
    {
        (*static_cast<std::function<void()>*> (f))();
        return nullptr;
    }, &fn);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

/** Nesting that a depth count in front of a recursive reader does not see, or that is simply deep, put
    inside a real block, each restored on a small stack: refused with a reason, quickly, and never
    written back by a later save. */
[[noreturn]] void throwDeepNesting()
{
    watchForCrashes();
    const auto& good = baseStates().learned;
    const std::string text (static_cast<const char*> (good.getData()) + 8);
    const auto inRoot = text.find ('>', text.find ("<Orvane")) + 1;
    auto nestedInRoot = [&] (const std::string& open, size_t depth, bool closed)
    {
        return wrapText (std::string (text).insert (inRoot, repeated (open, depth) + (closed ? repeated ("</a>", depth) : "")));
    };

    const std::pair<std::string, Bytes> cases[] = {
        { "4,000 levels, each closing tag hidden in a processing instruction", nestedInRoot ("<a><?a</?>", 4000, true) },
        { "4,000 levels, each closing tag hidden in a comment", nestedInRoot ("<a><!--</-->", 4000, true) },
        { "6,285 levels, closed", nestedInRoot ("<a>", 6285, true) },
        { "20,000 levels, never closed", nestedInRoot ("<a>", 20000, false) },
    };

    Target target (baseStates().demo);
    for (const auto& [what, bytes] : cases)
    {
        Target::noteCase (what);
        std::string problem;
        onSmallStack ([&]
        {
            OrvaneProcessor p;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto result = p.restoreState (bytes.data(), (int) bytes.size());
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
            const auto saved = saveState (p);
            const std::string savedText (static_cast<const char*> (saved.getData()) + 8);
            if (result.outcome != OrvaneProcessor::StateRestore::refused || result.reason.isEmpty())
                problem = "not refused with a reason";
            else if (savedText.find ("<a") != std::string::npos || saved.getSize() > 4096)
                problem = "written back into the next save";
            else if (ms > restoreBoundMs)
                problem = "took " + std::to_string (ms) + " ms";
        });
        if (! problem.empty())
            target.problems.push_back (what + ": " + problem);
    }
    target.finish();
}
} // namespace

TEST (StateFuzz, HiddenOrDeepNestingOnASmallStack)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (throwDeepNesting(), ::testing::ExitedWithCode (0), "");
}

// Every cut of a saved block and single bit flips anywhere in it: restored as saved, or refused or
// forgotten with a reason.
TEST (StateFuzz, TruncatedOrFlippedBlocksAreRestoredOrSayWhy)
{
    const auto& good = baseStates().learned;
    const Bytes bytes (static_cast<const std::uint8_t*> (good.getData()), static_cast<const std::uint8_t*> (good.getData()) + good.getSize());
    OrvaneProcessor reference;
    reference.setStateInformation (bytes.data(), (int) bytes.size());
    const auto original = restoredValues (reference);
    ASSERT_GT (original[numControls + orvane::numBands + 8], 0.0) << "the base block holds rings";

    std::vector<std::string> problems;
    for (size_t n = 0; n <= bytes.size(); ++n)
    {
        const Bytes cut (bytes.begin(), bytes.begin() + (std::ptrdiff_t) n);
        OrvaneProcessor::StateRestore::Outcome outcome;
        auto problem = judge (cut, original, true, outcome);
        // Only the closing zero byte may go; any shorter cut is refused.
        if (problem.empty() && (n + 1 >= bytes.size()) != (outcome == OrvaneProcessor::StateRestore::restored))
            problem = outcome == OrvaneProcessor::StateRestore::restored ? "restored" : "not restored";
        if (! problem.empty())
            problems.push_back ("cut to " + std::to_string (n) + ": " + problem);
    }

    Rng rng (20240611);
    int outcomes[3] = {};
    for (int i = 0; i < 2000; ++i)
    {
        auto flipped = bytes;
        const auto at = (size_t) rng.below ((int) flipped.size());
        const int bit = rng.below (8);
        flipped[at] = (std::uint8_t) (flipped[at] ^ (1u << bit));
        OrvaneProcessor::StateRestore::Outcome outcome;
        if (const auto problem = judge (flipped, original, false, outcome); ! problem.empty())
            problems.push_back ("bit " + std::to_string (bit) + " of byte " + std::to_string (at) + ": " + problem);
        ++outcomes[(int) outcome];
    }

    for (size_t i = 0; i < problems.size() && i < 10; ++i)
        ADD_FAILURE() << problems[i];
    EXPECT_TRUE (problems.empty()) << problems.size() << " damaged blocks went wrong";
    std::printf ("[ measured ] single bit flips: %d restored, %d voices forgotten, %d refused\n", outcomes[0], outcomes[1], outcomes[2]);
}
