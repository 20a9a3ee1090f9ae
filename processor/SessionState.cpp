#include "OrvaneProcessor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

// The session state: the parameter tree in JUCE's binary-wrapped XML, with the learned voice as
// eleven properties of its root. Damaged or missing voice data restores the parameters and forgets
// the voice; anything that is not such a block changes nothing.

namespace
{
const juce::Identifier toneKey ("tone"), lvpKey ("lvp"), honkKey ("honk"), brightKey ("bright"), pvcKey ("pvc"),
    ringsKey ("rings"), ringsSetKey ("ringsSet"), pitchLoKey ("pitchLo"), pitchHiKey ("pitchHi"),
    learnedSecKey ("learnedSec"), honkSecKey ("honkSec");

// A stored value that no measurement can produce (not finite, or so large that the target
// arithmetic would overflow) marks the voice as damaged, so nothing non-finite reaches the audio path.
bool isPlausible (const orvane::VoiceProfile& v)
{
    auto within = [] (float x, float limit) { return std::isfinite (x) && std::abs (x) <= limit; };
    constexpr float dbLimit = 1000.0f;

    for (float t : v.tone)
        if (! within (t, dbLimit))
            return false;

    for (float x : { v.lvp, v.honk, v.bright, v.pvc })
        if (! within (x, dbLimit))
            return false;

    // Seconds heard only ever grow from zero; a negative count would make the learning divide by
    // nearly nothing.
    for (float x : { v.learnedSec, v.honkSec })
        if (! within (x, 1.0e6f) || x < 0.0f)
            return false;

    for (float x : { v.pitchLo, v.pitchHi })
        if (! within (x, 1.0e6f))
            return false;

    // A ring's strength is how far it stands out: never negative (it would turn its notch into a boost).
    // Rings are only ever found from 1 kHz up; a notch near 0 Hz puts its poles on the unit circle.
    for (const auto& r : v.rings)
        if (! within (r.frequency, 1.0e6f) || ! within (r.strength, dbLimit) || r.strength < 0.0f
            || (r.frequency != 0.0f && r.frequency < 20.0f))
            return false;

    return true;
}

// The tokens of a stored list, split at every space as juce::StringArray::addTokens would. The text
// comes from a file the host hands us and may not be valid UTF-8, which JUCE's tokeniser does not
// survive, so the raw bytes are split here and only each token is read back as text.
std::vector<juce::String> splitAtSpaces (const juce::var& property)
{
    const std::string text = property.toString().toStdString();
    std::vector<juce::String> tokens;
    if (text.empty())
        return tokens;

    size_t start = 0;
    for (;;)
    {
        const size_t space = text.find (' ', start);
        const size_t end = space == std::string::npos ? text.size() : space;
        tokens.push_back (juce::String::fromUTF8 (text.data() + start, (int) (end - start)));
        if (space == std::string::npos)
            return tokens;
        start = space + 1;
    }
}

// A parameter value that is not a finite number is dropped, so the parameter falls back to its default.
// JUCE matches parameter entries by their "id" whatever their tag, so every child is looked at.
void dropNonFiniteParameterValues (juce::XmlElement& root)
{
    for (auto* param : root.getChildIterator())
        if (param->hasAttribute ("value") && ! std::isfinite (param->getDoubleAttribute ("value")))
            param->removeAttribute ("value");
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

namespace
{
// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one.
int utf8SequenceLength (const unsigned char* text, int i, int size)
{
    const unsigned char lead = text[i];
    if (lead < 0x80)
        return 1;
    const int length = lead >= 0xc2 && lead <= 0xdf ? 2 : (lead >= 0xe0 && lead <= 0xef ? 3 : (lead >= 0xf0 && lead <= 0xf4 ? 4 : 0));
    if (length == 0 || i + length > size)
        return 0;
    for (int k = 1; k < length; ++k)
        if ((text[i + k] & 0xc0) != 0x80)
            return 0;
    return length;
}

// JUCE's XML reader takes the stored text to be UTF-8 and can read past its end when it is not: a
// copy of the block with every byte that does not belong to a well-formed sequence replaced by '?',
// so damaged text only ever gives damaged values. Empty when the block needs no such repair.
juce::MemoryBlock withWellFormedText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    const int stated = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const int textSize = stated > 0 ? std::min (sizeInBytes - 8, stated) : 0;

    int i = 0;
    for (int length = 0; i < textSize && (length = utf8SequenceLength (bytes + 8, i, textSize)) > 0;)
        i += length;
    if (i >= textSize)
        return {};

    juce::MemoryBlock repaired (data, (size_t) sizeInBytes);
    auto* text = static_cast<unsigned char*> (repaired.getData()) + 8;
    while (i < textSize)
    {
        const int length = utf8SequenceLength (text, i, textSize);
        if (length == 0)
            text[i++] = '?';
        else
            i += length;
    }
    return repaired;
}
} // namespace

namespace
{
// Our blocks are two elements deep (the tree and its parameter entries); a little room beyond that,
// but JUCE's reader recurses once per level, so anything deeper is turned down before it runs.
constexpr int maxStateDepth = 4;

// "DOCTYPE" in any case; the bytes may be anything, so they are compared as plain bytes.
bool isDocumentType (const char* text)
{
    const char* word = "doctype";
    for (int k = 0; k < 7; ++k)
        if (std::tolower ((unsigned char) text[k]) != word[k])
            return false;
    return true;
}

/** True when the XML text nests no deeper than the limit and declares no document type. A linear
    scan that errs on the deep side: markup inside comments or character data counts too. A DTD is
    never ours, and JUCE expands its entities recursively and without bound. */
bool isShallowWithoutDocumentType (const char* text, int size)
{
    int depth = 0;
    for (int i = 0; i < size; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = i + 1 < size ? text[i + 1] : '\0';
        if (next == '/')
        {
            depth = std::max (0, depth - 1);
            continue;
        }
        if (next == '!')
        {
            if (size - i >= 9 && isDocumentType (text + i + 2))
                return false;
            continue;
        }
        if (next == '?')
            continue;

        if (++depth > maxStateDepth)
            return false;

        // To the end of this tag, past quoted values, to see whether it closes itself.
        char quote = 0;
        int j = i + 1;
        for (; j < size; ++j)
        {
            const char c = text[j];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (j < size && text[j - 1] == '/')
            --depth;
        i = j;
    }
    return true;
}

/** The checks that run before any parser sees the bytes. */
OrvaneProcessor::StateRestore screen (const void* data, int sizeInBytes)
{
    using R = OrvaneProcessor::StateRestore;
    const auto* bytes = static_cast<const char*> (data);
    if (bytes == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356) // "VC2!"
        return R::notAState;
    if (sizeInBytes > OrvaneProcessor::maxStateBytes)
        return R::tooLarge;

    const int stated = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const int textSize = stated > 0 ? std::min (sizeInBytes - 8, stated) : 0;
    if (! isShallowWithoutDocumentType (bytes + 8, textSize))
        return R::tooDeep;
    return R::restored;
}
} // namespace

juce::String OrvaneProcessor::describe (StateRestore result)
{
    switch (result)
    {
        case StateRestore::restored: return "restored";
        case StateRestore::voiceDamaged: return "the controls were restored, but it holds no usable learned voice";
        case StateRestore::tooLarge: return "larger than any state Orvane saves";
        case StateRestore::tooDeep: return "its markup is not of a state Orvane saves";
        case StateRestore::notAState: return "not an Orvane state";
    }
    return {};
}

void OrvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

OrvaneProcessor::StateRestore OrvaneProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (const auto verdict = screen (data, sizeInBytes); verdict != StateRestore::restored)
        return verdict;

    if (const auto repaired = withWellFormedText (data, sizeInBytes); repaired.getSize() > 0)
        return restoreState (repaired.getData(), (int) repaired.getSize());

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return StateRestore::notAState;

    dropNonFiniteParameterValues (*xml);
    xml->setTagName (apvts.state.getType().toString()); // "ORVANE" is accepted, but saved again as "Orvane"
    const auto tree = juce::ValueTree::fromXml (*xml);
    apvts.replaceState (tree);

    orvane::VoiceProfile v;
    auto result = StateRestore::restored;

    const auto tone = splitAtSpaces (tree.getProperty (toneKey));
    if (tone.size() == (size_t) orvane::numBands)
    {
        for (size_t k = 0; k < tone.size(); ++k)
            v.tone[k] = (float) tone[k].getDoubleValue();

        auto number = [&tree] (const juce::Identifier& key) { return (double) tree.getProperty (key, 0.0); };
        v.lvp = (float) number (lvpKey);
        v.honk = (float) number (honkKey);
        v.bright = (float) number (brightKey);

        if (tree.hasProperty (pvcKey))
        {
            v.pvc = (float) number (pvcKey);
        }
        else
        {
            double presence = 1e-20;
            for (int k = orvane::bands::presence.first; k <= orvane::bands::presence.last; ++k)
                presence += std::pow (10.0, v.tone[(size_t) k] / 10.0);
            v.pvc = (float) (10.0 * std::log10 (presence));
        }

        for (const auto& token : splitAtSpaces (tree.getProperty (ringsKey)))
        {
            if (v.ringCount >= orvane::maxRings)
                break;
            if (! token.contains (":"))
                continue;
            auto& r = v.rings[(size_t) v.ringCount++];
            r.frequency = (float) token.upToFirstOccurrenceOf (":", false, false).getDoubleValue();
            r.strength = (float) token.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        }

        v.ringsSet = (bool) tree.getProperty (ringsSetKey, false);
        v.pitchLo = (float) number (pitchLoKey);
        v.pitchHi = (float) number (pitchHiKey);
        if (! tree.hasProperty (pitchHiKey))
            v.ringsSet = false; // stored before the pitch range existed: search again

        v.learnedSec = (float) number (learnedSecKey);
        v.honkSec = (float) number (honkSecKey);

        if (! tree.hasProperty (brightKey) || ! isPlausible (v))
        {
            v = orvane::VoiceProfile::zero();
            result = StateRestore::voiceDamaged;
        }
    }
    else
    {
        result = StateRestore::voiceDamaged;
    }

    adoptVoice (v);
    return result;
}
