#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace orvane::host;

// The VST3 component's state as a host hands it back from a session or a .vstpreset: the plug-in's block,
// then JUCE's own trailer [int64 0][private data][int64 its size]["JUCEPrivateData"], which JUCE's
// wrapper reads before Orvane's reader runs. Every size in it comes from the file.

namespace
{
constexpr char identifier[] = "JUCEPrivateData";
constexpr size_t identifierSize = sizeof (identifier) - 1;

juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

/** What JUCE's host would store for a component state (no controller state: the component alone). */
juce::MemoryBlock hostStateWith (const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

std::uint64_t storedSize (const juce::MemoryBlock& component)
{
    std::uint64_t size = 0;
    std::memcpy (&size, static_cast<const char*> (component.getData()) + component.getSize() - identifierSize - 8, 8);
    return juce::ByteOrder::swapIfBigEndian (size);
}

juce::MemoryBlock withStoredSize (juce::MemoryBlock component, std::uint64_t size)
{
    size = juce::ByteOrder::swapIfBigEndian (size);
    std::memcpy (static_cast<char*> (component.getData()) + component.getSize() - identifierSize - 8, &size, 8);
    return component;
}
} // namespace

TEST (HostStateVst3, DamagedTrailerSizesAreRefusedAndTheHostGoesOn)
{
    // A state with the controls moved, as the component saved it.
    juce::MemoryBlock saved;
    {
        auto donor = makeInstance (Format::vst3);
        ASSERT_NE (donor, nullptr);
        parameter (*donor, "clarity")->setValue (0.65f);
        saved = componentState (saveState (*donor));
    }
    ASSERT_GT (saved.getSize(), identifierSize + 16);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + saved.getSize() - identifierSize, identifier, identifierSize), 0);
    const auto privateSize = storedSize (saved);
    const std::uint64_t room = saved.getSize() - identifierSize - 16; // the most the private data can be

    struct Case
    {
        const char* what;
        std::uint64_t size;
        bool restores;
    };

    const Case cases[] = {
        { "as saved", privateSize, true },
        { "2^32 + 100", (1ull << 32) + 100, false },
        { "0x7fffffff", 0x7fffffffull, false },
        { "2^63", 1ull << 63, false },
        { "all ones", ~0ull, false },
        { "the whole state", saved.getSize(), false },
        { "one byte more than there is", room + 1, false },
        // Fits, but moves where the plug-in's block ends: not a block Orvane reads, so nothing changes.
        { "all there is", room, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = makeInstance (Format::vst3);
        ASSERT_NE (instance, nullptr);
        parameter (*instance, "clarity")->setValue (0.3f);

        restoreState (*instance, hostStateWith (withStoredSize (saved, c.size)));

        // Still alive, still processing cleanly, and either restored or as it was.
        const auto out = run (*instance, slice (demo (48000.0), 48000.0, 0.0, 0.5), fixedBlocks (512));
        EXPECT_EQ (countUnclean (out), 0);
        EXPECT_NEAR (parameter (*instance, "clarity")->getValue(), c.restores ? 0.65f : 0.3f, 1e-6f);
    }
}
