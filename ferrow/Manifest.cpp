#include "Manifest.h"
#include "OutsideText.h"

#include <cstring>
#include <string>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace ferrow
{
namespace
{
constexpr char productKey[] = "Orvane";
constexpr char downloadKey[] = "download";

bool sameKey (const char* key, rapidjson::SizeType length, const char* name)
{
    return length == std::strlen (name) && std::memcmp (key, name, length) == 0;
}

/** Follows the parser's events and stops it (by returning false) as soon as the document leaves the
    shape of a manifest: a top level that is not an object, nesting past the limit, one of our two
    members twice or holding an array or object. A number, true, false or null there is taken as text,
    as manifests have always been read. Everything else in the object is passed over. */
class ManifestHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestHandler>
{
public:
    bool complete() const { return rootSeen && depth == 0; }
    const std::string& getLatest() const { return latest; }
    const std::string& getDownloadUrl() const { return downloadUrl; }

    // Numbers stay text: the parser never converts one, so no value in a member we skip can fail.
    bool RawNumber (const Ch* text, rapidjson::SizeType length, bool) { return scalar (std::string (text, length)); }
    bool Bool (bool b) { return scalar (b ? "1" : "0"); }
    bool Null() { return scalar ({}); }
    bool Default() { return anyOtherValue(); }

    bool String (const Ch* text, rapidjson::SizeType length, bool)
    {
        if (depth != 1 || pending == nullptr)
            return anyOtherValue();

        // A \u0000 would cut the text short further on; no version or address holds one.
        if (std::memchr (text, 0, length) != nullptr)
            return false;

        pending->assign (text, length);
        pending = nullptr;
        return true;
    }

    bool Key (const Ch* key, rapidjson::SizeType length, bool)
    {
        if (depth != 1)
            return true;

        const auto claim = [this] (bool& seen, std::string& target)
        {
            if (seen)
                return false; // which of two would be meant is anyone's guess

            seen = true;
            pending = &target;
            return true;
        };

        if (sameKey (key, length, productKey))
            return claim (latestSeen, latest);

        if (sameKey (key, length, downloadKey))
            return claim (downloadSeen, downloadUrl);

        return true;
    }

    bool StartObject()
    {
        if (depth == 0)
        {
            if (rootSeen)
                return false;

            rootSeen = true;
        }
        else if (! anyOtherValue())
        {
            return false;
        }

        return ++depth <= maxManifestDepth;
    }

    bool StartArray() { return anyOtherValue() && ++depth <= maxManifestDepth; }
    bool EndObject (rapidjson::SizeType) { return --depth >= 0; }
    bool EndArray (rapidjson::SizeType) { return --depth >= 0; }

private:
    bool scalar (std::string text)
    {
        if (depth != 1 || pending == nullptr)
            return anyOtherValue();

        *pending = std::move (text);
        pending = nullptr;
        return true;
    }

    // A value that is not the string of one of our members: fine inside the object, wrong at the
    // top level or under our keys.
    bool anyOtherValue() const { return depth > 0 && ! (depth == 1 && pending != nullptr); }

    int depth = 0;
    bool rootSeen = false;
    bool latestSeen = false, downloadSeen = false;
    std::string* pending = nullptr; // the member whose value comes next, when it is one of ours
    std::string latest, downloadUrl;
};
} // namespace

std::optional<Manifest> parseManifest (const char* utf8, std::size_t numBytes)
{
    // A NUL byte is never part of JSON text, and the parser would take it for the end.
    if (utf8 == nullptr || numBytes == 0 || numBytes > maxManifestBytes || std::memchr (utf8, 0, numBytes) != nullptr)
        return std::nullopt;

    // Iterative: the parser keeps its own stack on the heap instead of recursing, and the handler
    // stops it at the depth limit in any case. Only the strict grammar: no relaxing flags.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag
                             | rapidjson::kParseNumbersAsStringsFlag;

    rapidjson::MemoryStream stream (utf8, numBytes);
    rapidjson::Reader reader;
    ManifestHandler handler;

    if (reader.Parse<flags> (stream, handler).IsError() || ! handler.complete())
        return std::nullopt;

    return Manifest { fromOutside (handler.getLatest()), fromOutside (handler.getDownloadUrl()) };
}

std::optional<Manifest> parseManifest (const juce::String& text)
{
    return parseManifest (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace ferrow
