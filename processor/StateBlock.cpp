/*
 * Turns a saved binary block into its root attributes and parameter entries, or into the reason it
 * was refused. readBlock checks the eight-byte header and the size, then gives the XML text to
 * expat in one call. The callbacks share one Reader, which gathers the markup and keeps the first
 * refusal; the markup is handed out only if the whole text parsed without one. Only the shape is
 * judged here: restoreState checks parameter IDs, duplicates and ranges, and readVoice the learned
 * values.
 */
#include "StateBlock.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

namespace orvane::state
{

// Must cover the root properties that getStateInformation sets: a name saved there but absent here
// makes startElement refuse the block. Keep the count in step with the list, since unfilled places
// would be null pointers handed to strcmp.
const char* const voiceAttributeNames[11] = { "tone", "lvp", "honk", "bright", "pvc", "rings", "ringsSet",
                                              "pitchLo", "pitchHi", "learnedSec", "honkSec" };

namespace
{
constexpr std::uint32_t magic = 0x21324356; // "VC2!", as JUCE's copyXmlToBinary writes it

std::uint32_t littleEndian (const unsigned char* b)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. The bytes 56 43 32 21 (hex) give 0x21324356 whatever the host's byte
    // order.
    return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
}

bool equalsIgnoringCase (const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (std::tolower ((unsigned char) *a) != std::tolower ((unsigned char) *b))
            return false;
    // Equal only if both strings ended together: "UTF" against "UTF-8" stops at 0 against '-' and
    // is false.
    return *a == *b;
}

/** A name from the block, quoted and cut short, with anything but plain printable ASCII shown as '?',
    so that a reason can be printed on a terminal as it is. */
std::string quoted (const char* name)
{
    std::string s = "\"";
    size_t n = 0;
    for (; name[n] != 0 && n < 40; ++n)
        s += name[n] >= 0x20 && name[n] < 0x7f ? name[n] : '?';
    return s + (name[n] != 0 ? "...\"" : "\"");
}

/** What the expat callbacks share: where the reading is, and the first reason to stop. */
struct Reader
{
    XML_Parser parser = nullptr;
    const char* rootName = nullptr;
    int depth = 0;
    bool declared = false;
    std::string refusal;
    BlockMarkup markup;

    // Stops the parse for good, but expat may still make a few callbacks before XML_Parse returns,
    // so a later reason must not replace the first.
    void refuse (std::string why)
    {
        if (refusal.empty())
            refusal = std::move (why);
        XML_StopParser (parser, XML_FALSE);
    }

    static Reader& of (void* userData) { return *static_cast<Reader*> (userData); }

    static void declaration (void* userData, const XML_Char* version, const XML_Char* encoding, int standalone)
    {
        auto& r = of (userData);
        // Expat passes -1 when the declaration has no standalone clause. A declaration without an
        // encoding is accepted.
        if (version == nullptr || std::strcmp (version, "1.0") != 0 || (encoding != nullptr && ! equalsIgnoringCase (encoding, "UTF-8"))
            || standalone != -1)
            r.refuse ("its XML declaration is not the one Orvane writes");
        r.declared = true;
    }

    static void startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& r = of (userData);
        if (! r.refusal.empty())
            return;

        // Our blocks are two levels deep: the tree and its parameter entries.
        if (++r.depth > 2)
            return r.refuse ("it nests elements deeper than an Orvane state");

        if (r.depth == 1)
        {
            if (! r.declared)
                return r.refuse ("it does not begin with the XML declaration");
            if (! equalsIgnoringCase (name, r.rootName))
                return r.refuse ("its root element is " + quoted (name) + ", not \"" + r.rootName + "\"");
            // Expat lists names and values in turn, ended by a null pointer, hence the steps of
            // two. It rejects a repeated attribute itself, so the names gathered here are unique.
            for (auto* a = attributes; *a != nullptr; a += 2)
            {
                const bool known = std::any_of (std::begin (voiceAttributeNames), std::end (voiceAttributeNames),
                                                [&] (const char* k) { return std::strcmp (k, a[0]) == 0; });
                if (! known)
                    return r.refuse ("its root has an attribute " + quoted (a[0]) + ", which Orvane does not write");
                r.markup.rootAttributes.emplace_back (a[0], a[1]);
            }
            return;
        }

        if (std::strcmp (name, "PARAM") != 0)
            return r.refuse ("it holds an element " + quoted (name) + ", which Orvane does not write");

        const char* id = nullptr;
        const char* value = nullptr;
        for (auto* a = attributes; *a != nullptr; a += 2)
        {
            if (std::strcmp (a[0], "id") == 0)
                id = a[1];
            else if (std::strcmp (a[0], "value") == 0)
                value = a[1];
            else
                return r.refuse ("a parameter entry has an attribute " + quoted (a[0]) + ", which Orvane does not write");
        }
        if (id == nullptr || value == nullptr)
            return r.refuse (std::string ("a parameter entry has no ") + (id == nullptr ? "\"id\"" : "\"value\""));
        r.markup.parameters.emplace_back (id, value);
    }

    // Brings the depth back to 1 after each entry; without it the second PARAM would count as
    // level 3 and be refused.
    static void endElement (void* userData, const XML_Char*) { --of (userData).depth; }

    static void text (void* userData, const XML_Char* s, int length)
    {
        // Expat may deliver one run of text in several calls; each piece is judged alone, so the
        // split does not matter.
        for (int i = 0; i < length; ++i)
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
                return of (userData).refuse ("it holds text between its elements, which Orvane does not write");
    }

    static void comment (void* userData, const XML_Char*) { of (userData).refuse ("it holds a comment, which Orvane does not write"); }

    static void instruction (void* userData, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse ("it holds a processing instruction, which Orvane does not write");
    }

    static void characterSection (void* userData) { of (userData).refuse ("it holds a CDATA section, which Orvane does not write"); }

    static void documentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse ("it declares a document type, which Orvane does not write");
    }

    static void entity (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*)
    {
        of (userData).refuse ("it declares an entity, which Orvane does not write");
    }
};

BlockReading refused (std::string why)
{
    BlockReading r;
    r.reason = std::move (why);
    return r;
}
} // namespace

BlockReading readBlock (const void* data, int sizeInBytes, int maxBytes, const char* rootName)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The size test must come before littleEndian, which reads four bytes. Bytes 0 to 3 are the
    // magic, 4 to 7 the length, and the text starts at 8, so a block of 8 bytes has none.
    if (bytes == nullptr || sizeInBytes <= 8 || littleEndian (bytes) != magic)
        return refused ("not an Orvane state");
    if (sizeInBytes > maxBytes)
        return refused ("larger than any state Orvane saves");

    // The length field is taken as JUCE takes it: as a signed count, clipped to the bytes that are there.
    const auto stated = (std::int32_t) littleEndian (bytes + 4);
    // In a block of 108 bytes, a stated 99 is used as it is; a stated 500 is clipped to 100, then
    // becomes 99 if the last byte is zero. A zero or negative length gives 0 and is refused below.
    int textSize = stated > 0 ? std::min (sizeInBytes - 8, (int) stated) : 0;
    // A length that runs to the end of the block takes in the zero byte that ends it.
    if (textSize == sizeInBytes - 8 && bytes[sizeInBytes - 1] == 0)
        --textSize;
    if (textSize <= 0)
        return refused ("it holds no XML text");
    // Every block Orvane writes is UTF-8; expat would take UTF-16 (or UTF-32) by its byte-order mark or
    // its zero bytes, so those are turned down here.
    if (std::memchr (bytes + 8, 0, (size_t) textSize) != nullptr)
        return refused ("it holds a zero byte inside its text (not the UTF-8 Orvane writes; UTF-16 and UTF-32 hold them)");

    Reader r;
    r.rootName = rootName;
    // Frees the parser on every return from here on. Declared after r, it is destroyed first, so
    // the Reader it points to outlives it.
    const std::unique_ptr<XML_ParserStruct, void (*) (XML_Parser)> parser (XML_ParserCreate (nullptr), XML_ParserFree);
    if (parser == nullptr)
        return refused ("there was no memory to read it");
    r.parser = parser.get();

    XML_SetUserData (r.parser, &r);
    XML_SetXmlDeclHandler (r.parser, Reader::declaration);
    XML_SetElementHandler (r.parser, Reader::startElement, Reader::endElement);
    XML_SetCharacterDataHandler (r.parser, Reader::text);
    XML_SetCommentHandler (r.parser, Reader::comment);
    XML_SetProcessingInstructionHandler (r.parser, Reader::instruction);
    XML_SetStartCdataSectionHandler (r.parser, Reader::characterSection);
    XML_SetStartDoctypeDeclHandler (r.parser, Reader::documentType);
    XML_SetEntityDeclHandler (r.parser, Reader::entity);
    XML_SetParamEntityParsing (r.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the whole text, so XML that breaks off before the root closes is an
    // error.
    const auto status = XML_Parse (r.parser, reinterpret_cast<const char*> (bytes + 8), textSize, XML_TRUE);
    // Checked before the status: a refusal also makes XML_Parse fail, and expat's own message
    // would then say only that parsing was aborted.
    if (! r.refusal.empty())
        return refused (r.refusal);
    // The 8 turns expat's position in the text into one in the block: index 20 is reported as byte
    // 28.
    if (status != XML_STATUS_OK)
        return refused ("its XML is damaged at byte " + std::to_string (8 + XML_GetCurrentByteIndex (r.parser)) + ": "
                        + XML_ErrorString (XML_GetErrorCode (r.parser)));

    BlockReading result;
    result.ok = true;
    result.markup = std::move (r.markup);
    return result;
}

} // namespace orvane::state
