/*
 * Checks and converts bytes that may not be UTF-8, decoding one sequence at a time with utf8proc.
 * Both conversions run the same loop and differ in what they append for valid sequences and bad
 * bytes; the result becomes a juce::String only once it is complete and valid. The plain check
 * uses the same decoding step, so all agree on what is valid.
 */
#include "OutsideText.h"

#include <utf8proc.h>

namespace ferrow
{
namespace
{
/** Length of the valid sequence at the start of `bytes` and its code point; a length of 0 when the
    sequence there is invalid (utf8proc refuses overlong forms, surrogates, cut sequences and F5-FF). */
struct Step
{
    size_t length;
    utf8proc_int32_t codePoint;
};

Step stepAt (std::string_view bytes) noexcept
{
    utf8proc_int32_t codePoint = -1;
    const auto read = utf8proc_iterate (reinterpret_cast<const utf8proc_uint8_t*> (bytes.data()),
                                        (utf8proc_ssize_t) bytes.size(), &codePoint);

    // utf8proc decodes a zero byte as code point 0, so the second test is what makes it count as
    // invalid.
    if (read <= 0 || codePoint <= 0)
        return { 0, -1 };

    return { (size_t) read, codePoint };
}

template <typename OnValid, typename OnInvalid>
void walk (std::string_view bytes, OnValid&& onValid, OnInvalid&& onInvalid)
{
    while (! bytes.empty())
    {
        const auto step = stepAt (bytes);

        if (step.length == 0)
        {
            // Only one byte is dropped, so decoding resumes at the next: E2 82 41 gives two bad
            // bytes, then a valid 'A'.
            onInvalid ((unsigned char) bytes.front());
            bytes.remove_prefix (1);
        }
        else
        {
            onValid (bytes.substr (0, step.length), step.codePoint);
            bytes.remove_prefix (step.length);
        }
    }
}

// The bytes must already be valid UTF-8, as JUCE does not check them here.
juce::String fromValid (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.c_str()), juce::CharPointer_UTF8 (bytes.c_str() + bytes.size()));
}
} // namespace

bool isValidUtf8 (std::string_view bytes) noexcept
{
    while (! bytes.empty())
    {
        const auto step = stepAt (bytes);

        if (step.length == 0)
            return false;

        bytes.remove_prefix (step.length);
    }

    return true;
}

juce::String fromOutside (std::string_view bytes)
{
    std::string clean;
    clean.reserve (bytes.size());

    walk (bytes,
          [&] (std::string_view sequence, utf8proc_int32_t) { clean.append (sequence); },
          [&] (unsigned char) { clean.append ("\xEF\xBF\xBD"); });

    return fromValid (clean);
}

juce::String escapedForDisplay (std::string_view bytes)
{
    std::string shown;
    shown.reserve (bytes.size());

    const auto escape = [&] (unsigned char byte)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        shown += "\\x";
        shown += hex[byte >> 4];
        shown += hex[byte & 15];
    };

    walk (bytes,
          [&] (std::string_view sequence, utf8proc_int32_t codePoint)
          {
              // A control character above 0x7F takes two bytes, each escaped: U+0085 is shown as
              // \xC2\x85. Doubling the backslash keeps literal text \x1B, shown as \\x1B, apart
              // from an escaped byte 1B.
              const auto control = codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0);

              if (control)
                  for (const auto byte : sequence)
                      escape ((unsigned char) byte);
              else if (codePoint == '\\')
                  shown += "\\\\";
              else
                  shown.append (sequence);
          },
          escape);

    return fromValid (shown);
}
} // namespace ferrow
