/*
 * Tests how a processor writes its parameters and learned voice into a state block and how it
 * reads such a block back. Most tests adopt a fixed voice, save it, edit the block as XML or as
 * raw text, then restore it into a new processor and compare controls and voice snapshot. Three
 * results are told apart: a full restore, a restore that keeps the parameters but forgets the
 * voice, and a refusal that changes nothing. Other tests run audio around a save or restore,
 * because the engine's voice and the lock-guarded snapshot are brought into step by audio blocks.
 * The last test pins the format to the byte against state files kept with the tests.
 */
#include "common/ProcessorHarness.h"
#include "common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::test;

// Holds the processor's snapshot lock, cleared, while a block runs, as a save on the message thread would.
struct SnapshotLockProbe
{
    template <typename Fn>
    static void whileHeld (OrvaneProcessor& p, Fn&& fn)
    {
        // The lock must be taken before the snapshot is cleared and held until fn returns, or an
        // audio block could refill the snapshot in between. juce::SpinLock is not re-entrant, so
        // anything fn calls on this thread that waits for the lock would hang.
        const juce::SpinLock::ScopedLockType lock (p.snapshotLock);
        p.profileSnapshot = orvane::VoiceProfile::zero();
        fn();
    }
};

namespace
{
// Goes through a real save, so the XML shows what a host would store. getXmlFromBinary gives null
// when the header or the text cannot be read, and only some callers check for that.
std::unique_ptr<juce::XmlElement> stateXml (OrvaneProcessor& p)
{
    const auto block = saveState (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Writes a new header to suit the edited XML, so the length field is right again after an edit.
// Text that an XML writer could not produce has to go through wrapped() instead.
juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Takes the host's route, which returns nothing. Tests that need the outcome or its reason call
// restoreState directly.
void restore (OrvaneProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

orvane::VoiceProfile learnedVoice()
{
    // The values carry more decimals than the format keeps, so that rounding shows: ring
    // frequencies are stored with two decimals and strengths with three, which turns 3301.237 into
    // 3301.24 and 7.12345 into 7.123. Tests that compare against those rounded numbers depend on
    // these inputs.
    orvane::VoiceProfile v;
    for (int k = 0; k < orvane::numBands; ++k)
        v.tone[(size_t) k] = -3.0f - 0.123456789f * (float) k;
    v.lvp = 4.25f;
    v.honk = -1.5f;
    v.bright = -18.75f;
    v.pvc = -7.125f;
    v.learnedSec = 30.0006f;
    v.honkSec = 17.3f;
    v.rings[0] = { 3301.237f, 7.12345f };
    v.rings[1] = { 1999.994f, 4.0f };
    v.ringCount = 2;
    v.ringsSet = true;
    v.pitchLo = 201.5f;
    v.pitchHi = 402.25f;
    return v;
}

// A saved block of a processor that holds `v`, with its root's attributes then edited by `edit`.
juce::MemoryBlock editedState (const orvane::VoiceProfile& v, std::function<void (juce::XmlElement&)> edit)
{
    OrvaneProcessor p;
    // No audio block runs between adopting the voice and saving it, so the save has to pick up an
    // adopted voice by itself.
    p.adoptVoice (v);
    auto xml = stateXml (p);
    // The edit works on the parsed tree in place and comes before the block is built, so the
    // header's length covers whatever it added or removed.
    edit (*xml);
    return blockFromXml (*xml);
}

/** Text behind the binary header, as a saved block carries it; the bytes are kept as they are. */
juce::MemoryBlock wrapped (const std::string& text)
{
    juce::MemoryBlock block;
    // The header is two little-endian 32-bit words, the magic number and the length of the text
    // without its closing zero. swapIfBigEndian leaves them alone on a little-endian machine.
    const juce::uint32 header[] = { juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                    juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    block.append (header, sizeof (header));
    // The extra byte is the closing zero, which the length field leaves out, so a text of 100
    // bytes makes a block of 109. Copying by size rather than up to the first zero keeps zero
    // bytes that a test puts inside the text.
    block.append (text.c_str(), text.size() + 1);
    return block;
}

// A juce::String ends at its first zero byte, so text with zero bytes inside must use the
// std::string overload.
juce::MemoryBlock wrapped (const juce::String& text) { return wrapped (text.toStdString()); }

bool isZero (const orvane::VoiceProfile& v)
{
    // The tone is compared byte by byte, so a negative zero there counts as different, while the
    // == tests accept it in the other fields. A NaN fails either way. Ring slots are not looked
    // at, since only the first ringCount of them have meaning.
    const orvane::VoiceProfile zero;
    return std::memcmp (&v.tone, &zero.tone, sizeof (v.tone)) == 0 && v.lvp == 0.0f && v.honk == 0.0f && v.bright == 0.0f
        && v.pvc == 0.0f && v.learnedSec == 0.0f && v.honkSec == 0.0f && v.ringCount == 0 && ! v.ringsSet
        && v.pitchLo == 0.0f && v.pitchHi == 0.0f;
}
} // namespace

TEST (SessionState, FreshInstanceBlock)
{
    OrvaneProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Eight header bytes and the closing zero make nine. Stopping here for a smaller block keeps
    // the unsigned subtraction below from wrapping round.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The stored length is the block size less the header and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = stateXml (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Orvane");
    juce::StringArray zeros;
    // Tone values are written with seven decimals and one space between them; the number of
    // values, 21, is part of the format.
    for (int k = 0; k < 21; ++k)
        zeros.add ("0.0000000");
    EXPECT_EQ (xml->getStringAttribute ("tone"), zeros.joinIntoString (" "));
    EXPECT_EQ (xml->getStringAttribute ("rings"), "");
    EXPECT_EQ (xml->getStringAttribute ("ringsSet"), "0");
    // The fallback of -1 makes an absent attribute fail, where a fallback of 0 would pass for a
    // stored zero.
    for (auto key : { "lvp", "honk", "bright", "pvc", "pitchLo", "pitchHi", "learnedSec", "honkSec" })
        EXPECT_EQ (xml->getDoubleAttribute (key, -1.0), 0.0) << key;

    // The eleven properties follow the parameter state's own attributes in this order.
    const char* order[] = { "tone", "lvp", "honk", "bright", "pvc", "rings", "ringsSet", "pitchLo", "pitchHi", "learnedSec", "honkSec" };
    // Counting back from the end lets the parameter state have however many attributes of its own
    // in front.
    const int first = xml->getNumAttributes() - 11;
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (xml->getAttributeName (first + i), order[i]);

    OrvaneProcessor q;
    // A block without a voice must also be accepted as such, and leave the new instance with none.
    restore (q, block);
    EXPECT_TRUE (isZero (q.getVoiceSnapshot()));
}

TEST (SessionState, RoundTripIntoANewInstance)
{
    OrvaneProcessor a;
    a.adoptVoice (learnedVoice());
    setParameter (a, "clarity", 0.35f);
    setParameter (a, "output", -4.5f);
    const auto block = saveState (a);

    OrvaneProcessor b;
    restore (b, block);
    EXPECT_FALSE (isZero (b.getVoiceSnapshot()));
    EXPECT_NEAR (b.getControls().clarity, 0.35f, 1e-6f);
    EXPECT_NEAR (b.getControls().outputDb, -4.5f, 1e-6f);

    const auto v = b.getVoiceSnapshot();
    const auto w = learnedVoice();
    // The expected tone takes the same way as the saved one, through text with seven decimals and
    // back, so the check allows for the format's rounding and nothing more.
    for (int k = 0; k < orvane::numBands; ++k)
        EXPECT_FLOAT_EQ (v.tone[(size_t) k], (float) juce::String ((double) w.tone[(size_t) k], 7).getDoubleValue());
    EXPECT_EQ (v.ringCount, 2);
    // Ring values come back as they were rounded for the text: 3301.237 as 3301.24, 7.12345 as
    // 7.123 and 1999.994 as 1999.99.
    EXPECT_FLOAT_EQ (v.rings[0].frequency, 3301.24f);
    EXPECT_FLOAT_EQ (v.rings[0].strength, 7.123f);
    EXPECT_FLOAT_EQ (v.rings[1].frequency, 1999.99f);
    for (auto [got, want] : { std::pair { v.lvp, w.lvp }, { v.honk, w.honk }, { v.bright, w.bright }, { v.pvc, w.pvc },
                              { v.learnedSec, w.learnedSec }, { v.honkSec, w.honkSec }, { v.pitchLo, w.pitchLo }, { v.pitchHi, w.pitchHi } })
        EXPECT_FLOAT_EQ (got, want);
    EXPECT_TRUE (v.ringsSet);

    // A save right after the restore writes the restored voice, before any audio has run.
    const auto again = stateXml (b);
    EXPECT_EQ (again->getStringAttribute ("rings"), "3301.24:7.123 1999.99:4.000");
}

TEST (SessionState, OldAndPartialData)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        std::function<void (const orvane::VoiceProfile&)> check;
    };

    // Each case edits one attribute of a good block. A tone of the wrong length or a missing
    // "bright" drops the whole voice. A missing "pvc" is worked out from the tone, and a missing
    // "pitchHi" keeps the rings but clears ringsSet, so they no longer count as settled.
    const Case cases[] = {
        { "20 tone values", [] (auto& x) { x.setAttribute ("tone", x.getStringAttribute ("tone").upToLastOccurrenceOf (" ", false, false)); },
          [] (auto& v) { EXPECT_TRUE (isZero (v)); } },
        { "22 tone values", [] (auto& x) { x.setAttribute ("tone", x.getStringAttribute ("tone") + " 1.0"); },
          [] (auto& v) { EXPECT_TRUE (isZero (v)); } },
        { "no bright", [] (auto& x) { x.removeAttribute ("bright"); },
          [] (auto& v) { EXPECT_TRUE (isZero (v)); } },
        { "no pvc", [] (auto& x) { x.removeAttribute ("pvc"); },
          [] (auto& v)
          {
              // The missing value must equal the power sum of bands 13 to 17 in decibels. Those
              // bands run from about -4.60 to -5.10 dB here, their powers add up to about 1.637,
              // and the result is about 2.14 dB, far from the -7.125 that was removed. The tiny
              // start value keeps the logarithm finite if the sum is otherwise zero.
              double sum = 1e-20;
              for (int k = 13; k <= 17; ++k)
                  sum += std::pow (10.0, v.tone[(size_t) k] / 10.0);
              EXPECT_FLOAT_EQ (v.pvc, (float) (10.0 * std::log10 (sum)));
          } },
        { "no pitchHi", [] (auto& x) { x.removeAttribute ("pitchHi"); },
          [] (auto& v) { EXPECT_FALSE (v.ringsSet); EXPECT_EQ (v.ringCount, 2); EXPECT_FLOAT_EQ (v.learnedSec, 30.0006f); } },
        { "six rings and an item without a colon",
          [] (auto& x) { x.setAttribute ("rings", "1000:1 junk 2000:2 3000:3 4000:4 5000:5 6000:6"); },
          [] (auto& v)
          {
              // The item without a colon is skipped without using up a slot, and reading stops at
              // four rings, so 1000, 2000, 3000 and 4000 are kept while 5000 and 6000 are dropped.
              EXPECT_EQ (v.ringCount, 4);
              EXPECT_FLOAT_EQ (v.rings[0].frequency, 1000.0f);
              EXPECT_FLOAT_EQ (v.rings[3].frequency, 4000.0f);
              EXPECT_FLOAT_EQ (v.rings[3].strength, 4.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrvaneProcessor p;
        restore (p, editedState (learnedVoice(), c.edit));
        c.check (p.getVoiceSnapshot());
    }
}

TEST (SessionState, DamagedLearnedValuesForgetTheVoiceButRestoreParameters)
{
    struct Case { const char* key; const char* value; };
    // One bad value is enough to lose the voice, whatever the rest holds. Besides plain nan and
    // inf there are numbers that parse but do not fit a float: 1e39 is above its limit of about
    // 3.4e38, and 1e300 fits only a double. The 30 in "3O.0" is spelt with a letter O.
    const Case cases[] = {
        { "lvp", "nan" }, { "honk", "inf" }, { "bright", "-inf" }, { "pvc", "1e39" },
        { "learnedSec", "nan" }, { "honkSec", "1e300" }, { "pitchLo", "inf" }, { "pitchHi", "nan" },
        { "tone", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 nan" },
        { "tone", "1e30 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" },
        { "rings", "nan:5.0" }, { "rings", "3000:inf" }, { "rings", "3000:-400" },
        // Seconds heard only ever grow from zero: a negative count is no voice of ours.
        { "learnedSec", "-0.05" }, { "learnedSec", "-0.01" }, { "learnedSec", "-99971.85" }, { "honkSec", "-0.03" },
        // Numbers that do not read as a whole were once taken up to where they went wrong.
        { "tone", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1.5x" }, { "tone", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " },
        { "lvp", "12abc" }, { "pvc", "" }, { "learnedSec", "3O.0" }, { "rings", "3000:7:1" }, { "rings", "3000:" },
        { "ringsSet", "2" }, { "pitchHi", " 400" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + "=" + c.value);
        auto p = makeProcessor (48000.0, 512, 2, 2);
        const auto block = editedState (learnedVoice(), [&] (juce::XmlElement& x)
        {
            x.setAttribute (c.key, c.value);
            // Changing a parameter in the same block proves that the parameters are taken from it
            // even though its voice is dropped.
            if (auto* param = x.getChildByAttribute ("id", "clarity"))
                param->setAttribute ("value", 0.25);
        });
        // This outcome differs from a refusal: the block counts as Orvane's own, so its controls
        // apply and only the voice is cleared, with a reason given.
        const auto result = p->restoreState (block.getData(), (int) block.getSize());
        EXPECT_EQ (result.outcome, OrvaneProcessor::StateRestore::voiceForgotten);
        EXPECT_TRUE (result.reason.isNotEmpty());
        EXPECT_TRUE (isZero (p->getVoiceSnapshot()));
        EXPECT_NEAR (p->getControls().clarity, 0.25f, 1e-6f);

        // Audio is run afterwards because a bad number that slipped into the engine might not show
        // in the snapshot, but would spread into the output.
        const auto out = runThrough (*p, toChannels (noise (0.3f, 4800, 3), 2), 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
    }

    // The reason names what was wrong.
    OrvaneProcessor p;
    const auto block = editedState (learnedVoice(), [] (juce::XmlElement& x) { x.setAttribute ("learnedSec", "-1"); });
    EXPECT_EQ (p.restoreState (block.getData(), (int) block.getSize()).reason, "\"learnedSec\" is out of range");
}

TEST (SessionState, ForeignBlocksChangeNothing)
{
    OrvaneProcessor p;
    // The saved block holds 0.9 while the receiving processors are set to 0.1, so a control taken
    // from a block that should be ignored shows at once.
    setParameter (p, "mud", 0.9f);
    p.adoptVoice (learnedVoice());
    const auto good = saveState (p);

    auto otherMagic = good;
    static_cast<char*> (otherMagic.getData())[0] = 'X';
    auto otherRoot = editedState (learnedVoice(), [] (juce::XmlElement& x) { x.setTagName ("Other"); });
    // Eight bytes are a complete header with no text behind it.
    juce::MemoryBlock tiny (good.getData(), 8);
    juce::MemoryBlock zeroLength (good.getData(), good.getSize());
    // Bytes 4 to 7 are the length field. Zeroing them leaves the magic number and the text intact,
    // so the length alone must cause the block to be ignored.
    static_cast<char*> (zeroLength.getData())[4] = 0;
    static_cast<char*> (zeroLength.getData())[5] = 0;
    static_cast<char*> (zeroLength.getData())[6] = 0;
    static_cast<char*> (zeroLength.getData())[7] = 0;

    for (const auto* block : { &otherMagic, &otherRoot, &tiny, &zeroLength })
    {
        OrvaneProcessor q;
        setParameter (q, "mud", 0.1f);
        restore (q, *block);
        EXPECT_NEAR (q.getControls().mud, 0.1f, 1e-6f);
        EXPECT_TRUE (isZero (q.getVoiceSnapshot()));
    }

    // A length field larger than the block reads only the bytes that are there.
    auto longLength = good;
    auto* bytes = static_cast<unsigned char*> (longLength.getData());
    // This is the largest value a signed 32-bit integer holds, so a reader that added the header
    // size to it in that type would overflow. The reader must hold to the size of the block it was
    // given.
    const auto huge = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);
    std::memcpy (bytes + 4, &huge, 4);
    OrvaneProcessor q;
    restore (q, longLength);
    EXPECT_NEAR (q.getControls().mud, 0.9f, 1e-6f);
    EXPECT_FLOAT_EQ (q.getVoiceSnapshot().learnedSec, learnedVoice().learnedSec);
}

TEST (SessionState, RelearnThenSaveStoresNoVoice)
{
    auto p = makeProcessor();
    restore (*p, editedState (learnedVoice(), [] (auto&) {}));
    // One block of audio carries the restored voice into the engine. The check after it makes sure
    // there is a voice to forget; without it the test could pass on an engine that never had one.
    runThrough (*p, noise (0.1f, 512), 512);
    EXPECT_FLOAT_EQ (p->getEngine().voice().learnedSec, learnedVoice().learnedSec);

    // What the editor's Relearn button does, with no audio block in between.
    p->requestRelearn();
    // The engine last ran with the learned voice, so the save itself must heed the pending
    // request; otherwise the old voice would return with the session.
    const auto xml = stateXml (*p);
    EXPECT_EQ (xml->getDoubleAttribute ("learnedSec", -1.0), 0.0);
    EXPECT_EQ (xml->getStringAttribute ("rings"), "");
}

TEST (SessionState, SnapshotIsSkippedWhileSavingHoldsTheLock)
{
    auto p = makeProcessor();
    restore (*p, editedState (learnedVoice(), [] (auto&) {}));
    // This block runs with the lock free, so the snapshot and the engine hold the same voice
    // before the probe clears the snapshot.
    runThrough (*p, noise (0.1f, 512), 512);
    SnapshotLockProbe::whileHeld (*p, [&] { runThrough (*p, noise (0.1f, 512), 512); }); // the audio thread only tries it
    // The snapshot is still as the probe left it, so the block neither waited for the lock nor
    // wrote without it. Had it waited, this single thread would have hung inside the probe.
    EXPECT_TRUE (isZero (p->getVoiceSnapshot())) << "the block skipped the snapshot";
    runThrough (*p, noise (0.1f, 512), 512);
    // A skipped update is made good by the next block that gets the lock, since the engine kept
    // its voice all along.
    EXPECT_FLOAT_EQ (p->getVoiceSnapshot().learnedSec, learnedVoice().learnedSec);
}

TEST (SessionState, LearningOnFromAnyAcceptedRecordStaysFinite)
{
    // The smallest counts a record may hold, and ones close to the end of learning: whatever was
    // restored, every frame of singing after it must leave the voice finite.
    struct Case { const char* learnedSec; const char* honkSec; };
    // Negative zero has to be accepted because it compares equal to zero and so is not below the
    // allowed range. The pair 29.995 and 29.995 starts just short of the 30 seconds or so at which
    // the learned voice of these tests stands.
    const Case cases[] = { { "0", "0" }, { "-0", "-0" }, { "1e-30", "1e-30" }, { "0.005", "0" }, { "2", "0.004" }, { "29.995", "29.995" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("learnedSec=") + c.learnedSec + " honkSec=" + c.honkSec);
        auto p = makeProcessor (48000.0, 512, 1, 2);
        const auto block = editedState (learnedVoice(), [&] (juce::XmlElement& x)
        {
            x.setAttribute ("learnedSec", c.learnedSec);
            x.setAttribute ("honkSec", c.honkSec);
        });
        // A forgotten voice would start learning from nothing and hide what the restored counts
        // do, so the case stops unless the record was taken in full.
        ASSERT_EQ (p->restoreState (block.getData(), (int) block.getSize()).outcome, OrvaneProcessor::StateRestore::restored);

        // 2 * 48000 samples at 48 kHz are two seconds of voice, enough for the cases that start
        // near zero to pass the half second asked for below.
        const auto out = runThrough (*p, voiced (220.0, 0.3f, 48000.0, 2 * 48000), 512);
        EXPECT_GT (p->getEngine().voice().learnedSec, 0.5f); // it did go on learning
        for (float x : p->getEngine().voice().tone)
            ASSERT_TRUE (std::isfinite (x));
        for (float x : { p->getEngine().voice().lvp, p->getEngine().voice().honk, p->getEngine().voice().bright, p->getEngine().voice().pvc, p->getEngine().voice().honkSec })
            ASSERT_TRUE (std::isfinite (x));
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
    }
}

namespace
{
/** A saved block's text with `extra` put just inside the root, after its attributes, or, with
    `inTag`, among the root's attributes. */
juce::String withInsertion (const juce::MemoryBlock& good, const juce::String& extra, bool inTag)
{
    // Skips the eight header bytes and relies on the block's closing zero to end the string.
    const juce::String text (static_cast<const char*> (good.getData()) + 8);
    const auto rootStart = text.indexOf ("<Orvane");
    // The search starts at the root because the XML declaration before it has a ">" of its own. It
    // takes the first one after that as the end of the root's tag, so no attribute value may
    // contain a bare ">".
    const auto rootEnd = text.indexOf (rootStart, ">");
    // "<Orvane" is seven characters long, so the insertion lands right behind the name and must
    // begin with a space: " x=\"1\"" gives <Orvane x="1" tone=...
    const auto at = inTag ? rootStart + 7 : rootEnd + 1;
    return text.substring (0, at) + extra + text.substring (at);
}
} // namespace

TEST (SessionState, OversizedOrDeepBlocksAreTurnedDownQuickly)
{
    OrvaneProcessor source;
    setParameter (source, "mud", 0.9f);
    source.adoptVoice (learnedVoice());
    const auto good = saveState (source);
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    // All the opening tags come first and then all the closing ones, so a depth of 2 gives
    // <a><a></a></a>, which is well formed and nested exactly that deep.
    auto nested = [] (int depth) { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };
    using R = OrvaneProcessor::StateRestore;
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        R::Outcome expected;
    };
    // The blocks are large or deep in different ways, so that no single limit can account for them
    // all. The entity cases are long in the file but shorter once decoded: 12,000 times "&amp;" is
    // 60,000 bytes for 12,000 characters. The real block at the end must be accepted within the
    // same time, so refusing everything would not pass.
    const Case cases[] = {
        { "elements 30,000 deep", wrapped (head + "<Orvane>" + nested (30000) + "</Orvane>"), R::refused },
        { "elements 8,000 deep", wrapped (head + "<Orvane>" + nested (8000) + "</Orvane>"), R::refused },
        { "a real block with four levels more", wrapped (withInsertion (good, nested (4), false)), R::refused },
        { "a real block with one level more", wrapped (withInsertion (good, nested (1), false)), R::refused },
        { "10 MB of attributes", wrapped (withInsertion (good, juce::String::repeatedString (" x=\"1\"", 1 << 20), true)), R::refused },
        { "one huge attribute", wrapped (withInsertion (good, " x=\"" + juce::String::repeatedString ("a", 60000) + "\"", true)), R::refused },
        { "many attributes", wrapped (withInsertion (good, [] { juce::String a; for (int i = 0; i < 6000; ++i) a << " a" << i << "=\"1\""; return a; }(), true)), R::refused },
        { "an entity flood", wrapped (withInsertion (good, " x=\"" + juce::String::repeatedString ("&amp;", 12000) + "\"", true)), R::refused },
        { "numeric entities", wrapped (withInsertion (good, " x=\"" + juce::String::repeatedString ("&#x41;", 10000) + "\"", true)), R::refused },
        { "many entries", wrapped (withInsertion (good, juce::String::repeatedString ("<PARAM id=\"x\" value=\"1\"/>", 2000), false)), R::refused },
        { "a document type that expands itself", wrapped (head + "<!DOCTYPE Orvane [<!ENTITY a \"&a;&a;\">]><Orvane x=\"&a;\"/>"), R::refused },
        { "a document type reading a file", wrapped (head + "<!DOCTYPE Orvane SYSTEM \"/etc/passwd\"><Orvane x=\"&e;\"/>"), R::refused },
        { "the real block", good, R::restored },
    };

   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double boundMs = 500.0; // the sanitizers slow the restore several times over
   #else
    constexpr double boundMs = 10.0;
   #endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One processor serves all three attempts. A refusal must leave it unchanged, so the later
        // attempts start from the same state as the first.
        OrvaneProcessor q;
        setParameter (q, "mud", 0.1f);

        // The best of three, so a moment of a busy machine is not taken for a slow restore.
        OrvaneProcessor::StateRestore result;
        double ms = 1.0e9;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            result = q.restoreState (c.block.getData(), (int) c.block.getSize());
            ms = std::min (ms, juce::Time::getMillisecondCounterHiRes() - start);
        }

        EXPECT_EQ (result.outcome, c.expected) << result.reason;
        EXPECT_LT (ms, boundMs);
        std::printf ("[ measured ] %s: %.2f ms\n", c.what, ms);
        if (c.expected == R::restored)
        {
            EXPECT_NEAR (q.getControls().mud, 0.9f, 1e-6f);
            // Exact equality holds despite the text. The tone lies between -3 and about -5.47,
            // where neighbouring floats are at least 2.4e-7 apart, and seven decimals shift a
            // value by at most 0.5e-7, so reading it back finds the same float.
            EXPECT_EQ (q.getVoiceSnapshot().tone, learnedVoice().tone);
        }
        else
        {
            EXPECT_NEAR (q.getControls().mud, 0.1f, 1e-6f);
            EXPECT_TRUE (isZero (q.getVoiceSnapshot()));
        }
    }
}

TEST (SessionState, MarkupOrvaneDoesNotWriteIsRefusedWithItsReason)
{
    OrvaneProcessor source;
    setParameter (source, "mud", 0.9f);
    source.adoptVoice (learnedVoice());
    const auto good = saveState (source);
    // The text is held as a std::string because the cases below put zero bytes and broken UTF-8
    // into it.
    const std::string text (static_cast<const char*> (good.getData()) + 8);

    auto replaced = [&] (const std::string& from, const std::string& to)
    {
        // Changes the first match only, in a copy. A missing match is reported as a failure, so a
        // change in the written format cannot quietly leave a case testing the unedited text.
        auto t = text;
        const auto at = t.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace (at, from.size(), to);
    };
    // Parameter entries end in "/>", so the first "> followed directly by <PARAM is the end of the
    // root's own tag, and the extra markup becomes the root's first content.
    auto inRoot = [&] (const std::string& extra) { return replaced ("\"><PARAM", "\">" + extra + "<PARAM"); };
    auto withMud = [&] (const std::string& value)
    {
        auto t = text;
        const auto at = t.find ("<PARAM id=\"mud\" value=\"") + 24;
        return t.replace (at, t.find ('"', at) - at, value);
    };
    auto withLength = [] (const std::string& t, int delta)
    {
        auto b = wrapped (t);
        // Only the length field is changed, not the bytes. A delta of -1 leaves off the last byte
        // of the text, and +1 takes in the closing zero.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) ((int) t.size() + delta));
        std::memcpy (static_cast<char*> (b.getData()) + 4, &length, 4);
        return b;
    };
    // The same text in UTF-16, with or without a byte-order mark, which expat would read as such.
    auto utf16 = [] (const std::string& t, bool bigEndian, bool mark)
    {
        std::string u = mark ? (bigEndian ? std::string ("\xfe\xff") : std::string ("\xff\xfe")) : std::string();
        // Widening each byte to two is right only for ASCII text, which the saved state is here:
        // "<" becomes 00 3C in big-endian order and 3C 00 in little-endian. The zero is built as a
        // string of length one because the literal "\0" would append nothing.
        for (const char c : t)
            u += bigEndian ? std::string (1, '\0') + c : std::string (1, c) + '\0';
        return u;
    };
    // Cuts out the whole entry, with the 2 covering its closing "/>", so that removing it leaves
    // well-formed XML that lacks one parameter.
    const auto mudEntry = text.substr (text.find ("<PARAM id=\"mud\""), text.find ("/>", text.find ("<PARAM id=\"mud\"")) + 2 - text.find ("<PARAM id=\"mud\""));
    // The first six characters are tone=" and two more lead into the first value, -3.0000000, so
    // this is the position of its decimal point. A cut here ends the text at tone="-3.
    const auto tonePos = text.find ("tone=\"") + 8;

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        const char* says;
    };
    // The last column is a part of the reason that must be given, so a block refused on other
    // grounds still fails its case. This matters where an edit breaks two rules: renaming "mud" to
    // "clarity" makes one parameter appear twice and another go missing, and the repeat is what
    // must be reported.
    const Case cases[] = {
        // Damage that the old reader took in part, dropping the voice or the controls without a word.
        { "a zero byte inside the tone", wrapped (std::string (text).replace (tonePos, 1, std::string (1, '\0'))), "zero byte" },
        { "UTF-16 with a byte-order mark", wrapped (utf16 (replaced ("UTF-8", "UTF-16"), false, true)), "not the UTF-8 Orvane writes" },
        { "UTF-16 big-endian without a mark", wrapped (utf16 (replaced ("UTF-8", "UTF-16"), true, false)), "not the UTF-8 Orvane writes" },
        { "UTF-16 declaring UTF-8", wrapped (utf16 (text, false, true)), "not the UTF-8 Orvane writes" },
        { "cut inside the tone", wrapped (text.substr (0, tonePos)), "damaged at byte" },
        { "cut before the root closes", wrapped (text.substr (0, text.size() - 3)), "damaged at byte" },
        { "bytes that are not UTF-8 in a value", wrapped (std::string (text).replace (tonePos, 1, "\xc3")), "damaged at byte" },
        { "a length field one short", withLength (text, -1), "damaged at byte" },
        { "a parameter value that is not a number", wrapped (withMud ("0.9x")), "\"mud\" is not a number" },
        { "a parameter value with a space", wrapped (withMud (" 0.9")), "\"mud\" is not a number" },
        { "a parameter value outside its range", wrapped (withMud ("4.9")), "\"mud\" is outside its range" },
        { "a parameter value that is not finite", wrapped (withMud ("nan")), "\"mud\" is not a number" },
        { "a parameter twice", wrapped (replaced ("<PARAM id=\"mud\"", "<PARAM id=\"clarity\"")), "twice" },
        { "a parameter missing", wrapped (replaced (mudEntry, "")), "lacks 1 of the parameters" },
        { "a parameter Orvane does not have", wrapped (replaced ("<PARAM id=\"mud\"", "<PARAM id=\"muddy\"")), "parameter Orvane does not have" },
        { "a parameter entry without its value", wrapped (replaced ("<PARAM id=\"mud\" value=", "<PARAM id=\"mud\" x=")), "attribute \"x\"" },
        // Markup that hides nesting from a depth count, or that no Orvane block holds.
        { "a closing tag inside a processing instruction", wrapped (inRoot ("<?x </a>?>")), "processing instruction" },
        { "a closing tag inside a comment", wrapped (inRoot ("<!--</a>-->")), "comment" },
        { "a CDATA section", wrapped (inRoot ("<![CDATA[</a>]]>")), "CDATA" },
        { "text between the elements", wrapped (inRoot ("x")), "text between" },
        { "an element Orvane does not write", wrapped (inRoot ("<Orvane/>")), "element \"Orvane\"" },
        { "one level deeper", wrapped (replaced ("/><PARAM", "><PARAM id=\"a\" value=\"1\"/></PARAM><PARAM")), "deeper" },
        { "an attribute Orvane does not write", wrapped (replaced ("<Orvane ", "<Orvane note=\"x\" ")), "attribute \"note\"" },
        { "an undeclared entity", wrapped (replaced ("rings=\"", "rings=\"&e;")), "damaged at byte" },
        { "a document type", wrapped (replaced ("<Orvane ", "<!DOCTYPE Orvane><Orvane ")), "document type" },
        { "no XML declaration", wrapped (text.substr (text.find ("<Orvane"))), "XML declaration" },
        { "another encoding", wrapped (replaced ("UTF-8", "ISO-8859-1")), "XML declaration" },
        { "another root", wrapped (replaced ("<Orvane ", "<Orvan ")), "root element is \"Orvan\"" },
        { "arbitrary bytes", juce::MemoryBlock ("not a state", 11), "not an Orvane state" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OrvaneProcessor q;
        setParameter (q, "mud", 0.1f);
        const auto result = q.restoreState (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (result.outcome, OrvaneProcessor::StateRestore::refused);
        EXPECT_TRUE (result.reason.contains (c.says)) << result.reason;
        EXPECT_NEAR (q.getControls().mud, 0.1f, 1e-6f);
        EXPECT_TRUE (isZero (q.getVoiceSnapshot()));
    }

    // Only the case of the root's name and a length that runs into the closing zero byte are let through,
    // as JUCE's reader let them through; ring items that are not rings are skipped, and said so.
    struct Accepted
    {
        const char* what;
        juce::MemoryBlock block;
        const char* says;
    };
    // The closing tag's position is looked up in the unedited text, which works because the new
    // opening tag is exactly as long as the old one and moves nothing behind it.
    const Accepted accepted[] = {
        { "the root in capitals", wrapped (replaced ("<Orvane ", "<ORVANE ").replace (text.rfind ("</Orvane>"), 9, "</ORVANE>")), "" },
        { "a length into the closing zero", withLength (text, 1), "" },
        { "an item without a colon", wrapped (replaced ("rings=\"", "rings=\"junk ")), "1 item of its ring list is not a ring and was skipped" },
    };
    for (const auto& c : accepted)
    {
        SCOPED_TRACE (c.what);
        OrvaneProcessor q;
        const auto result = q.restoreState (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (result.outcome, OrvaneProcessor::StateRestore::restored);
        // A successful restore can still carry a reason, as the skipped ring item does, so callers
        // must judge success by the outcome and not by an empty reason.
        EXPECT_EQ (result.reason, c.says);
        EXPECT_NEAR (q.getControls().mud, 0.9f, 1e-6f);
        EXPECT_EQ (q.getVoiceSnapshot().tone, learnedVoice().tone);
        // The "junk" item stands in front of the rings, so both real ones being there shows that
        // reading went on past it.
        EXPECT_EQ (q.getVoiceSnapshot().ringCount, 2);
    }
}

TEST (SessionState, BlocksSavedByEarlierBuildsComeBackAsSaved)
{
    // Saved by orvane-render --state-out. Every build so far has written its state with the same code on
    // the same JUCE, so these are the blocks any of them saved: a fresh instance's, one saved while the
    // voice was being learned, one with the voice and its rings learned, and one with every control
    // moved (a control near zero is written with an exponent).
    struct Case
    {
        const char* file;
        float clarity, mud, resonance, air, outputDb;
        float learnedSec;
        int ringCount;
        bool ringsSet;
    };
    // The numbers are what each file holds. They change only if the files do, since the test below
    // also compares the blocks byte for byte.
    const Case cases[] = {
        { "fresh.state", 0.8f, 0.5f, 0.6f, 0.4f, 0.0f, 0.0f, 0, false },
        { "learning.state", 0.8f, 0.5f, 0.6f, 0.4f, 0.0f, 10.24013900756836f, 0, false },
        { "learned.state", 0.8f, 0.5f, 0.6f, 0.4f, 0.0f, 30.00059127807617f, 1, true },
        { "controls.state", 0.35f, 1.0e-6f, 1.0f, 0.0f, -4.5f, 30.00059127807617f, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::MemoryBlock block;
        // ORVANE_SOURCE_DIR must be defined as a string literal for the path to join up. A file
        // that cannot be read ends the test here instead of passing an empty block on to the
        // restore.
        ASSERT_TRUE (juce::File (ORVANE_SOURCE_DIR "/tests/data/states").getChildFile (c.file).loadFileAsData (block));

        OrvaneProcessor p;
        const auto result = p.restoreState (block.getData(), (int) block.getSize());
        EXPECT_EQ (result.outcome, OrvaneProcessor::StateRestore::restored);
        EXPECT_EQ (result.reason, "");

        const auto controls = p.getControls();
        EXPECT_FLOAT_EQ (controls.clarity, c.clarity);
        // This comparison allows a few float steps relative to the value. A fixed tolerance of
        // 1e-6, as used elsewhere, would let a control of 1e-6 come back as zero.
        EXPECT_FLOAT_EQ (controls.mud, c.mud);
        EXPECT_FLOAT_EQ (controls.resonance, c.resonance);
        EXPECT_FLOAT_EQ (controls.air, c.air);
        EXPECT_FLOAT_EQ (controls.outputDb, c.outputDb);
        const auto v = p.getVoiceSnapshot();
        EXPECT_FLOAT_EQ (v.learnedSec, c.learnedSec);
        EXPECT_EQ (v.ringCount, c.ringCount);
        EXPECT_EQ (v.ringsSet, c.ringsSet);

        // Every value as it was: saved again, the block is the same to the byte.
        const auto again = saveState (p);
        // Equal bytes need the same attribute order, number of decimals and exponent style as
        // before, so a change to how any of them is written fails here even if the values still
        // read back correctly. On failure the text behind the eight header bytes is printed.
        EXPECT_TRUE (again == block) << static_cast<const char*> (again.getData()) + 8;
    }
}
