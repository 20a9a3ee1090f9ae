#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::state
{

/** The markup of a session block, read with expat and held as plain text: the root's attributes and
    its parameter entries, each in the order they stand in the block. What the values mean is for the
    caller to judge. */
struct BlockMarkup
{
    std::vector<std::pair<std::string, std::string>> rootAttributes; // name, value
    std::vector<std::pair<std::string, std::string>> parameters;     // "id", "value"
};

struct BlockReading
{
    bool ok = false;
    std::string reason; // why the block was turned down, for a person to read; empty when ok
    BlockMarkup markup;
};

/** The names of the learned-voice attributes of the root, the only attributes it may carry. */
extern const char* const voiceAttributeNames[11];

/** Reads a binary-wrapped block of at most maxBytes. Only the shape the plug-in writes is taken: the XML
    declaration, a root named rootName (in any case) whose attributes are among voiceAttributeNames, and
    under it only elements "PARAM" with exactly "id" and "value". Anything else (a document type, a
    comment, a processing instruction, character data, deeper nesting, malformed or truncated text, a
    zero byte inside the text) turns the block down. Linear in the block's size, no recursion. */
BlockReading readBlock (const void* data, int sizeInBytes, int maxBytes, const char* rootName);

} // namespace orvane::state
