#pragma once

#include <cstddef>
#include <optional>

#include <juce_core/juce_core.h>

namespace ferrow
{
/** The two members of a version manifest that the update check reads, as the manifest gives them. */
struct Manifest
{
    juce::String latest;      // under the product key; empty when the manifest has none
    juce::String downloadUrl; // under "download"; empty when the manifest has none
};

/** Largest manifest taken, in bytes; a real one is about a hundred bytes of one flat object. */
constexpr std::size_t maxManifestBytes = 64 * 1024;

/** Deepest nesting of arrays and objects taken, the top-level object counting as one. */
constexpr int maxManifestDepth = 4;

/** Reads a manifest from UTF-8 text. The text must be one JSON document (RFC 8259, nothing more: no
    comments, single quotes, trailing commas, NaN, byte-order mark or bytes after it) whose top level
    is an object; the product key and "download", when present, must each appear once and hold a
    string. Anything else, or text larger or deeper than the limits above, gives nothing. */
std::optional<Manifest> parseManifest (const char* utf8, std::size_t numBytes);

std::optional<Manifest> parseManifest (const juce::String& text);
} // namespace ferrow
