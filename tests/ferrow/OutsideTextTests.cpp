#include <gtest/gtest.h>

#include "ferrow/OutsideText.h"

// Outside bytes reach JUCE's String only through the door: every sequence JUCE would mis-size must be
// refused by the check and replaced (or escaped) before a String is made of it.

namespace
{
struct Case
{
    const char* what;
    std::string bytes;
    bool valid;
    const char* replaced; // what fromOutside makes of it
    const char* shown;    // what escapedForDisplay makes of it
};

const Case cases[] = {
    { "plain text", "take 1.wav", true, "take 1.wav", "take 1.wav" },
    { "empty", "", true, "", "" },
    { "two-byte letter", "Voil\xC3\xA0", true, "Voil\xC3\xA0", "Voil\xC3\xA0" },
    { "three- and four-byte", "\xE2\x82\xAC \xF0\x9F\x8E\xA4", true, "\xE2\x82\xAC \xF0\x9F\x8E\xA4", "\xE2\x82\xAC \xF0\x9F\x8E\xA4" },
    { "Latin-1 a-grave before a space", "Voil\xE0 take 1", false, "Voil\xEF\xBF\xBD take 1", "Voil\\xE0 take 1" },
    { "Latin-1 lead at the end", "caf\xE9", false, "caf\xEF\xBF\xBD", "caf\\xE9" },
    { "C0 lead before a letter", "a\xC0z", false, "a\xEF\xBF\xBDz", "a\\xC0z" },
    { "F0 lead before plain text", "\xF0" "abc", false, "\xEF\xBF\xBD" "abc", "\\xF0" "abc" },
    { "overlong slash", "d/a\xC0\xAF..", false, "d/a\xEF\xBF\xBD\xEF\xBF\xBD..", "d/a\\xC0\\xAF.." },
    { "overlong three-byte", "\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xE0\\x80\\xAF" },
    { "overlong four-byte", "\xF0\x80\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF0\\x80\\x80\\xAF" },
    { "surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xED\\xA0\\x80" },
    { "above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF4\\x90\\x80\\x80" },
    { "F5 to FF", "\xF5\xFF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF5\\xFF" },
    { "stray continuation", "\x80x", false, "\xEF\xBF\xBDx", "\\x80x" },
    { "cut four-byte", "\xF0\x9F\x8E", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xF0\\x9F\\x8E" },
    { "zero byte", std::string ("a\0b", 3), false, "a\xEF\xBF\xBD" "b", "a\\x00b" },
    { "control characters", "a\tb\nc\x1B[2J\x7F", true, "a\tb\nc\x1B[2J\x7F", "a\\x09b\\x0Ac\\x1B[2J\\x7F" },
    { "C1 control", "\xC2\x9B", true, "\xC2\x9B", "\\xC2\\x9B" },
    { "backslash", "a\\x41", true, "a\\x41", "a\\\\x41" },
};
} // namespace

TEST (OutsideText, EveryBadSequenceIsCaughtReplacedAndEscaped)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ferrow::isValidUtf8 (c.bytes), c.valid);

        const auto replaced = ferrow::fromOutside (c.bytes);
        EXPECT_EQ (replaced.toStdString(), std::string (c.replaced));
        EXPECT_TRUE (ferrow::isValidUtf8 (replaced.toStdString()));

        const auto shown = ferrow::escapedForDisplay (c.bytes).toStdString();
        EXPECT_EQ (shown, std::string (c.shown));
        EXPECT_TRUE (ferrow::isValidUtf8 (shown));
    }
}

TEST (OutsideText, EveryLeadAndSecondByteAgreeWithTheStandard)
{
    // Each lead byte followed by every continuation: valid exactly where RFC 3629's table says so.
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int next = 0x80; next <= 0xBF; ++next)
        {
            const std::string two { (char) lead, (char) next };
            const std::string three { (char) lead, (char) next, (char) 0x80 };
            const std::string four { (char) lead, (char) next, (char) 0x80, (char) 0x80 };

            const bool twoValid = lead >= 0xC2 && lead <= 0xDF;
            const bool threeValid = (lead == 0xE0 && next >= 0xA0) || (lead >= 0xE1 && lead <= 0xEC)
                                    || (lead == 0xED && next <= 0x9F) || (lead >= 0xEE && lead <= 0xEF);
            const bool fourValid = (lead == 0xF0 && next >= 0x90) || (lead >= 0xF1 && lead <= 0xF3)
                                   || (lead == 0xF4 && next <= 0x8F);

            EXPECT_EQ (ferrow::isValidUtf8 (two), twoValid) << std::hex << lead << " " << next;
            EXPECT_EQ (ferrow::isValidUtf8 (three), threeValid) << std::hex << lead << " " << next;
            EXPECT_EQ (ferrow::isValidUtf8 (four), fourValid) << std::hex << lead << " " << next;
            EXPECT_EQ (ferrow::fromOutside (four).toStdString().size() == 4, fourValid);
        }
}
