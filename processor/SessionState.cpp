#include "OrvaneProcessor.h"
#include "StateBlock.h"

#include "../ferrow/OutsideText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The session state: the parameter tree in JUCE's binary-wrapped XML, with the learned voice as
// eleven properties of its root. A block is read by expat and taken only whole and only in the shape
// we write; a damaged learned voice in it restores the parameters and forgets the voice. Every refusal
// says why.

namespace
{
const juce::Identifier toneKey ("tone"), lvpKey ("lvp"), honkKey ("honk"), brightKey ("bright"), pvcKey ("pvc"),
    ringsKey ("rings"), ringsSetKey ("ringsSet"), pitchLoKey ("pitchLo"), pitchHiKey ("pitchHi"),
    learnedSecKey ("learnedSec"), honkSecKey ("honkSec");

/** A decimal number as JUCE writes one ("-12.5", "0.0", "1.5e-07"), and nothing else: no spaces,
    no "inf" or "nan", no trailing characters. Empty when the text is not such a number or does not fit
    a double. */
std::optional<double> readNumber (std::string_view text)
{
    size_t i = 0;
    auto digits = [&]
    {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };

    if (i < text.size() && text[i] == '-')
        ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** A stored number in single precision; beyond its range it becomes infinite (and so implausible)
    instead of a conversion that is undefined. */
float single (double x)
{
    return std::abs (x) > (double) std::numeric_limits<float>::max() ? (float) std::copysign (HUGE_VAL, x) : (float) x;
}

/** The tokens of a stored list, split at every space as juce::StringArray::addTokens would (two spaces
    in a row give an empty token); no tokens for empty text. */
std::vector<std::string_view> splitAtSpaces (std::string_view text)
{
    std::vector<std::string_view> tokens;
    if (text.empty())
        return tokens;
    for (size_t start = 0;;)
    {
        const size_t space = text.find (' ', start);
        tokens.push_back (text.substr (start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return tokens;
        start = space + 1;
    }
}

/** Why a stored value cannot be one that any measurement produces (not finite, or so large that the
    target arithmetic would overflow), or empty when the voice is plausible; so nothing non-finite
    reaches the audio path. */
std::string implausibility (const orvane::VoiceProfile& v)
{
    auto within = [] (float x, float limit) { return std::isfinite (x) && std::abs (x) <= limit; };
    constexpr float dbLimit = 1000.0f;

    for (size_t k = 0; k < v.tone.size(); ++k)
        if (! within (v.tone[k], dbLimit))
            return "learned tone value " + std::to_string (k + 1) + " is out of range";

    const std::pair<const char*, float> levels[] = { { "lvp", v.lvp }, { "honk", v.honk }, { "bright", v.bright }, { "pvc", v.pvc } };
    for (const auto& [name, x] : levels)
        if (! within (x, dbLimit))
            return std::string ("\"") + name + "\" is out of range";

    // Seconds heard only ever grow from zero; a negative count would make the learning divide by
    // nearly nothing.
    const std::pair<const char*, float> seconds[] = { { "learnedSec", v.learnedSec }, { "honkSec", v.honkSec } };
    for (const auto& [name, x] : seconds)
        if (! within (x, 1.0e6f) || x < 0.0f)
            return std::string ("\"") + name + "\" is out of range";

    const std::pair<const char*, float> pitches[] = { { "pitchLo", v.pitchLo }, { "pitchHi", v.pitchHi } };
    for (const auto& [name, x] : pitches)
        if (! within (x, 1.0e6f))
            return std::string ("\"") + name + "\" is out of range";

    // A ring's strength is how far it stands out: never negative (it would turn its notch into a boost).
    // Rings are only ever found from 1 kHz up; a notch near 0 Hz puts its poles on the unit circle.
    for (size_t k = 0; k < v.rings.size(); ++k)
    {
        const auto& r = v.rings[k];
        if (! within (r.frequency, 1.0e6f) || ! within (r.strength, dbLimit) || r.strength < 0.0f
            || (r.frequency != 0.0f && r.frequency < 20.0f))
            return "ring " + std::to_string (k + 1) + " is out of range";
    }

    return {};
}

/** The learned voice from the root's attributes. Missing values take the defaults of older blocks;
    a value that is there but is not what we write forgets the voice, and `problem` says why. Ring
    list items that were skipped are told in `note`. */
orvane::VoiceProfile readVoice (const std::map<std::string, std::string>& attributes, std::string& problem, std::string& note)
{
    orvane::VoiceProfile v;
    auto has = [&] (const char* key) { return attributes.count (key) > 0; };
    auto text = [&] (const char* key) { return has (key) ? std::string_view (attributes.at (key)) : std::string_view(); };
    auto fail = [&] (std::string why)
    {
        problem = std::move (why);
        return orvane::VoiceProfile::zero();
    };

    const auto tone = splitAtSpaces (text ("tone"));
    if (! has ("tone"))
        return fail ("it has no learned tone");
    if (tone.size() != (size_t) orvane::numBands)
        return fail ("its learned tone holds " + std::to_string (tone.size()) + " values, not " + std::to_string (orvane::numBands));
    for (size_t k = 0; k < tone.size(); ++k)
    {
        const auto t = readNumber (tone[k]);
        if (! t)
            return fail ("learned tone value " + std::to_string (k + 1) + " is not a number");
        v.tone[k] = single (*t);
    }

    // A number that is missing counts as 0; one that is there must read as a whole.
    std::string unreadable;
    auto number = [&] (const char* key) -> float
    {
        if (! has (key))
            return 0.0;
        const auto x = readNumber (text (key));
        if (! x && unreadable.empty())
            unreadable = key;
        return single (x.value_or (0.0));
    };

    v.lvp = number ("lvp");
    v.honk = number ("honk");
    v.bright = number ("bright");

    if (has ("pvc"))
    {
        v.pvc = number ("pvc");
    }
    else
    {
        double presence = 1e-20;
        for (int k = orvane::bands::presence.first; k <= orvane::bands::presence.last; ++k)
            presence += std::pow (10.0, v.tone[(size_t) k] / 10.0);
        v.pvc = single (10.0 * std::log10 (presence));
    }

    int skipped = 0, beyond = 0;
    for (const auto token : splitAtSpaces (text ("rings")))
    {
        const auto colon = token.find (':');
        if (colon == std::string_view::npos)
        {
            ++skipped;
            continue;
        }
        if (v.ringCount >= orvane::maxRings)
        {
            ++beyond;
            continue;
        }
        const auto frequency = readNumber (token.substr (0, colon));
        const auto strength = readNumber (token.substr (colon + 1));
        if (! frequency || ! strength)
            return fail ("ring " + std::to_string (v.ringCount + 1) + " is not a frequency and a strength");
        auto& r = v.rings[(size_t) v.ringCount++];
        r.frequency = single (*frequency);
        r.strength = single (*strength);
    }

    if (has ("ringsSet"))
    {
        if (text ("ringsSet") != "0" && text ("ringsSet") != "1")
            return fail ("\"ringsSet\" is neither 0 nor 1");
        v.ringsSet = text ("ringsSet") == "1";
    }
    v.pitchLo = number ("pitchLo");
    v.pitchHi = number ("pitchHi");
    if (! has ("pitchHi"))
        v.ringsSet = false; // stored before the pitch range existed: search again

    v.learnedSec = number ("learnedSec");
    v.honkSec = number ("honkSec");

    if (! unreadable.empty())
        return fail ("\"" + unreadable + "\" is not a number");
    if (! has ("bright"))
        return fail ("it has no \"bright\", so it is from before the voice was stored whole");
    if (auto why = implausibility (v); ! why.empty())
        return fail (why);

    if (skipped > 0)
        note = skipped == 1 ? "1 item of its ring list is not a ring and was skipped"
                            : std::to_string (skipped) + " items of its ring list are not rings and were skipped";
    if (beyond > 0)
        note += (note.empty() ? "" : "; ")
              + (beyond == 1 ? std::string ("1 ring after the fourth was ignored") : std::to_string (beyond) + " rings after the fourth were ignored");
    return v;
}
} // namespace

void OrvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto v = getVoiceSnapshot();

    auto tree = apvts.copyState();
    if (! tree.isValid())
        return;

    juce::StringArray tone;
    for (float t : v.tone)
        tone.add (juce::String ((double) t, 7));

    juce::StringArray rings;
    for (int k = 0; k < std::min (v.ringCount, orvane::maxRings); ++k)
        rings.add (juce::String ((double) v.rings[(size_t) k].frequency, 2) + ":"
                   + juce::String ((double) v.rings[(size_t) k].strength, 3));

    tree.setProperty (toneKey, tone.joinIntoString (" "), nullptr);
    tree.setProperty (lvpKey, (double) v.lvp, nullptr);
    tree.setProperty (honkKey, (double) v.honk, nullptr);
    tree.setProperty (brightKey, (double) v.bright, nullptr);
    tree.setProperty (pvcKey, (double) v.pvc, nullptr);
    tree.setProperty (ringsKey, rings.joinIntoString (" "), nullptr);
    tree.setProperty (ringsSetKey, v.ringsSet, nullptr);
    tree.setProperty (pitchLoKey, (double) v.pitchLo, nullptr);
    tree.setProperty (pitchHiKey, (double) v.pitchHi, nullptr);
    tree.setProperty (learnedSecKey, (double) v.learnedSec, nullptr);
    tree.setProperty (honkSecKey, (double) v.honkSec, nullptr);

    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}


juce::String OrvaneProcessor::tooLargeReason() { return "larger than any state Orvane saves"; }

void OrvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

OrvaneProcessor::StateRestore OrvaneProcessor::restoreState (const void* data, int sizeInBytes)
{
    auto refuse = [] (const std::string& why) { return StateRestore { StateRestore::refused, ferrow::fromOutside (why) }; };

    const auto type = apvts.state.getType().toString();
    const auto reading = orvane::state::readBlock (data, sizeInBytes, maxStateBytes, type.toRawUTF8());
    if (! reading.ok)
        return refuse (reading.reason);
    const auto& markup = reading.markup;

    // Every parameter once, each a number within its range: a block that lost or garbled one is not ours.
    std::map<std::string, int> seen;
    for (const auto& [id, text] : markup.parameters)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (ferrow::fromOutside (id)));
        if (parameter == nullptr)
            return refuse ("it holds a parameter Orvane does not have");
        if (seen[id]++ > 0)
            return refuse ("it holds the parameter \"" + id + "\" twice");
        const auto value = readNumber (text);
        const auto& range = parameter->getNormalisableRange();
        if (! value)
            return refuse ("the value of \"" + id + "\" is not a number");
        if (! (*value >= range.start && *value <= range.end))
            return refuse ("the value of \"" + id + "\" is outside its range");
    }
    if (seen.size() != (size_t) getParameters().size())
        return refuse ("it lacks " + std::to_string (getParameters().size() - (int) seen.size()) + " of the parameters");

    const std::map<std::string, std::string> attributes (markup.rootAttributes.begin(), markup.rootAttributes.end());
    std::string voiceProblem, note;
    const auto voice = readVoice (attributes, voiceProblem, note);

    // The tree as JUCE would have made it from the same XML: properties and entries in their order,
    // values as the text they were stored as.
    juce::ValueTree tree (apvts.state.getType());
    for (const auto& [name, value] : markup.rootAttributes)
        tree.setProperty (juce::Identifier (name.c_str()), ferrow::fromOutside (value), nullptr);
    for (const auto& [id, value] : markup.parameters)
    {
        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", ferrow::fromOutside (id), nullptr);
        entry.setProperty ("value", ferrow::fromOutside (value), nullptr);
        tree.appendChild (entry, nullptr);
    }
    apvts.replaceState (tree);
    adoptVoice (voice);
    setListening (Listening::normal); // a session never comes back listening to an aid

    if (! voiceProblem.empty())
        return { StateRestore::voiceForgotten, ferrow::fromOutside (voiceProblem) };
    return { StateRestore::restored, ferrow::fromOutside (note) };
}
