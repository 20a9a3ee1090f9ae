// The LV2 build's control ports as hosts drive them: a bare host that sets the ports itself (as
// lv2file, jalv and Ardour do), states and sessions saved by 0.6.4 (when the controls were LV2
// properties, of which hosts kept no value), lv2file itself, and the plug-in's window telling the
// host what it sets and when a control is held.

#include "PluginHost.h"

#include <gtest/gtest.h>

// The LV2 headers' macros trip our warnings; they are not our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace orvane::host;

namespace
{
const char* const pluginUri = "https://quillmoor.audio/plugins/orvane";
const char* const controlIds[] { "clarity", "mud", "resonance", "air", "output" };
constexpr uint32_t firstControlPort = 9; // after the audio, atom, latency, free-wheeling and enabled ports

using Values = std::map<juce::String, float>;
const Values defaults { { "clarity", 0.8f }, { "mud", 0.5f }, { "resonance", 0.6f }, { "air", 0.4f }, { "output", 0.0f } };
// What the states saved by 0.6.4 hold (tests/data/saved-0.6.4/README.md).
const Values savedBy064 { { "clarity", 0.3f }, { "mud", 0.7f }, { "resonance", 0.25f }, { "air", 0.9f }, { "output", -4.5f } };

juce::File savedBy064Folder()
{
    return juce::File (ORVANE_SOURCE_DIR).getChildFile ("tests/data/saved-0.6.4");
}

/** The plug-in's state text (JUCE's base-64 block) in a state.ttl a host wrote. */
juce::String stateStringIn (const juce::File& stateTtl)
{
    return stateTtl.loadFileAsString().fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

/** The parameter values the plug-in holds, read from a state it saved. */
Values valuesIn (const juce::MemoryBlock& saved)
{
    Values values;
    if (const auto xml = pluginState (saved))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    return values;
}

/** URIs to numbers, as every host keeps them. */
struct UridMap
{
    std::map<std::string, LV2_URID> ids;

    LV2_URID map (const char* uri) { return ids.emplace (uri, (LV2_URID) (ids.size() + 1)).first->second; }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
};

/** One instance of the built LV2 with all its ports connected, as a plain host (lv2file, jalv) runs
    it: the five control ports start at the description's defaults, and only the test moves them. */
class BareLv2Host
{
public:
    static constexpr uint32_t blockSize = 512, atomCapacity = 8192;

    BareLv2Host()
    {
        const auto bundle = juce::File (ORVANE_LV2_PATH);
        const auto binaries = bundle.findChildFiles (juce::File::findFiles, false, "*.so");
        if (binaries.size() != 1)
            return;
        library = ::dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;

        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (library, "lv2_descriptor"));
        for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
            if (std::string (descriptor->URI) == pluginUri)
                break;
        if (descriptor == nullptr)
            return;

        const int32_t maxBlock = (int32_t) blockSize;
        const LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        handle = descriptor->instantiate (descriptor, 48000.0, bundle.getFullPathName().toRawUTF8(), features);
        if (handle == nullptr)
            return;

        for (auto& channel : audio)
            channel.assign (blockSize, 0.0f);
        events.resize (atomCapacity / sizeof (uint64_t));
        notify.resize (atomCapacity / sizeof (uint64_t));
        for (uint32_t port = 0; port < 4; ++port)
            descriptor->connect_port (handle, port, audio[port].data());
        descriptor->connect_port (handle, 4, events.data());
        descriptor->connect_port (handle, 5, notify.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
        for (uint32_t i = 0; i < std::size (controlIds); ++i)
        {
            controls[i] = defaults.at (controlIds[i]);
            descriptor->connect_port (handle, firstControlPort + i, &controls[i]);
        }
        descriptor->activate (handle);
    }

    ~BareLv2Host()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
        // The library stays loaded: JUCE's message thread inside it may still be winding down.
    }

    bool ok() const { return handle != nullptr; }

    float& control (const juce::String& id)
    {
        for (size_t i = 0; i < std::size (controlIds); ++i)
            if (id == controlIds[i])
                return controls[i];
        ADD_FAILURE() << "no control " << id;
        return controls[0];
    }

    /** A mono signal through both inputs in blocks of the prepared size; both outputs back. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> out (2, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += (int) blockSize)
        {
            const auto n = (uint32_t) std::min ((int) blockSize, input.getNumSamples() - start);
            for (int c = 0; c < 2; ++c)
                std::copy_n (input.getReadPointer (0, start), n, audio[c].data());

            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &urids.feature);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (events.data()), atomCapacity);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_sequence_head (&forge, &frame, 0);
            lv2_atom_forge_pop (&forge, &frame);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
            sequence->atom.type = 0;
            sequence->atom.size = atomCapacity - sizeof (LV2_Atom);

            descriptor->run (handle, n);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, audio[2 + c].data(), (int) n);
        }
        return out;
    }

    /** One block of silence: enough for the plug-in to take the ports. */
    void tick() { process (juce::AudioBuffer<float> (1, (int) blockSize)); }

    /** The plug-in's state as a host saves it (the wrapper's one key), and the values in it. */
    juce::MemoryBlock save()
    {
        juce::MemoryBlock saved;
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        state->save (handle,
                     [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
                     {
                         static_cast<juce::MemoryBlock*> (h)->append (value, size);
                         return LV2_STATE_SUCCESS;
                     },
                     &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return saved;
    }

    Values pluginValues() { return valuesIn (save()); }

    /** What a host hands back from a state it saved: the plug-in's state text under its key. */
    void restore (const juce::String& stateString)
    {
        struct Lookup
        {
            std::string text;
            LV2_URID key, stringType;
        } lookup { stateString.toStdString(), urids.map ((juce::String (pluginUri) + ":StateString").toRawUTF8()),
                   urids.map (LV2_ATOM__String) };
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        state->restore (handle,
                        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                        {
                            const auto* l = static_cast<const Lookup*> (h);
                            if (key != l->key)
                                return nullptr;
                            *size = l->text.size() + 1;
                            *type = l->stringType;
                            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                            return l->text.c_str();
                        },
                        &lookup, 0, nullptr);
    }

private:
    UridMap urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<float> audio[4];
    std::vector<uint64_t> events, notify; // 8-byte aligned, as atoms must be
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    float controls[std::size (controlIds)] {};
};

/** Where lv2file is, or an empty string with the test failed: scripts/setup.sh installs it. */
juce::String lv2file()
{
    for (const auto* path : { "/usr/bin/lv2file", "/usr/local/bin/lv2file" })
        if (juce::File (path).existsAsFile())
            return path;
    ADD_FAILURE() << "lv2file is missing (Debian's lv2file package; scripts/setup.sh installs it)";
    return {};
}

/** What the host shows for a control, in the plug-in's units. */
float hostShows (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const auto v = parameter (instance, id)->getValue();
    return id == "output" ? -12.0f + 24.0f * v : v;
}

Values hostValues (juce::AudioPluginInstance& instance)
{
    Values values;
    for (const auto* id : controlIds)
        values[id] = hostShows (instance, id);
    return values;
}

/** Whether two sets of values agree to within a float's rounding of a host's conversions. */
::testing::AssertionResult sameValues (const Values& a, const Values& b)
{
    for (const auto& [id, value] : a)
        if (b.count (id) == 0 || std::abs (b.at (id) - value) > 1.0e-5f)
            return ::testing::AssertionFailure() << id << ": " << value << " and " << (b.count (id) != 0 ? b.at (id) : NAN);
    return a.size() == b.size() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "not the same controls";
}

/** The X server's test extension through Xlib, both loaded at run time: a pointer that presses,
    moves and lets go as a user's does. */
class FakePointer
{
public:
    FakePointer()
    {
        x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = ::dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr)
            return;
        openDisplay = reinterpret_cast<void* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay"));
        flush = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XFlush"));
        motion = reinterpret_cast<int (*) (void*, int, int, int, unsigned long)> (::dlsym (xtst, "XTestFakeMotionEvent"));
        button = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (::dlsym (xtst, "XTestFakeButtonEvent"));
        if (openDisplay != nullptr && closeDisplay != nullptr && flush != nullptr && motion != nullptr && button != nullptr)
            display = openDisplay (nullptr);
    }

    ~FakePointer()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    bool ok() const { return display != nullptr; }

    void moveTo (juce::Point<int> p)
    {
        motion (display, -1, p.x, p.y, 0);
        flush (display);
    }

    void press (bool down)
    {
        button (display, 1, down ? 1 : 0, 0);
        flush (display);
    }

private:
    void *x11 = nullptr, *xtst = nullptr, *display = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    int (*flush) (void*) = nullptr;
    int (*motion) (void*, int, int, int, unsigned long) = nullptr;
    int (*button) (void*, unsigned int, int, unsigned long) = nullptr;
};

/** Runs audio blocks and the message loop until `done` holds or `seconds` pass: JUCE's LV2 host takes
    what the plug-in's window writes at its next block. */
template <typename Done>
bool runUntil (juce::AudioPluginInstance& instance, double seconds, Done&& done)
{
    const auto block = slice (demo (48000.0), 48000.0, 40.0, 512.0 / 48000.0);
    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        run (instance, block, fixedBlocks (512));
        pumpMessages (10);
    }
    return true;
}
} // namespace

TEST (Lv2Ports, APortIsTakenWhenTheHostChangesItAndOnlyThen)
{
    BareLv2Host host;
    ASSERT_TRUE (host.ok());
    host.tick();
    EXPECT_EQ (host.pluginValues(), defaults);

    // A port the host moves is the plug-in's value from the next run.
    host.control ("clarity") = 0.45f;
    host.tick();
    auto expected = defaults;
    expected["clarity"] = 0.45f;
    EXPECT_EQ (host.pluginValues(), expected);

    // A state saved when the controls were properties: the host has no port values for it and
    // leaves the ports as they are, so the state's values stand, Clarity's too ...
    host.restore (stateStringIn (savedBy064Folder().getChildFile ("lv2run/state.ttl")));
    host.tick();
    EXPECT_EQ (host.pluginValues(), savedBy064);

    // ... until the host moves a port: that one only.
    host.control ("mud") = 0.2f;
    host.tick();
    expected = savedBy064;
    expected["mud"] = 0.2f;
    EXPECT_EQ (host.pluginValues(), expected);

    // Values no host should send: what is not a number is not taken, what is out of range is
    // clamped, and the sound stays clean.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* id;
        float sent, held;
    } cases[] = {
        { "air", nan, 0.9f },       { "air", inf, 0.9f },          { "air", -inf, 0.9f },      { "air", 7.0f, 1.0f },
        { "air", nan, 1.0f },       { "output", -1.0e30f, -12.0f }, { "output", 12.5f, 12.0f }, { "output", nan, 12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " sent " + juce::String (c.sent));
        host.control (c.id) = c.sent;
        const auto out = host.process (slice (demo (48000.0), 48000.0, 40.0, 0.1));
        EXPECT_EQ (countUnclean (out), 0);
        EXPECT_EQ (host.pluginValues()[c.id], c.held);
    }
}

TEST (Lv2Ports, StatesSavedBy064KeepTheirValuesAndSound)
{
    // Both hosts saved the same plug-in state; each reopens it into ports the host leaves at their
    // defaults. The sound must be the renderer's with that state, bit for bit.
    const TempFolder temp;
    const auto input = temp.dir.getChildFile ("demo.wav");
    const auto& demoVocal = demo (48000.0);
    ASSERT_TRUE (writeWav (input, demoVocal, 48000.0, 32)); // float: the renderer reads exactly these samples

    for (const auto* where : { "lv2run/state.ttl", "ardour/plugins/417/state1/state.ttl" })
    {
        SCOPED_TRACE (where);
        const auto text = stateStringIn (savedBy064Folder().getChildFile (where));
        ASSERT_TRUE (text.isNotEmpty());

        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (text));
        const auto blockFile = temp.dir.getChildFile ("state.block"), rendered = temp.dir.getChildFile ("rendered.wav");
        ASSERT_TRUE (blockFile.replaceWithData (block.getData(), block.getSize()));
        juce::String log;
        ASSERT_EQ (runProgram ({ ORVANE_RENDER_PATH, "--state-in", blockFile.getFullPathName(), "--bits", "32", "--block", "512",
                                 input.getFullPathName(), rendered.getFullPathName() },
                               log),
                   0)
            << log;
        const auto expected = readWav (rendered);
        ASSERT_EQ (expected.getNumSamples(), demoVocal.getNumSamples());

        BareLv2Host host;
        ASSERT_TRUE (host.ok());
        host.restore (text);
        auto out = host.process (demoVocal);
        EXPECT_EQ (host.pluginValues(), savedBy064);
        for (int c = 0; c < 2; ++c)
        {
            juce::AudioBuffer<float> channel (out.getArrayOfWritePointers() + c, 1, out.getNumSamples());
            EXPECT_EQ (firstDifference (channel, expected, 1), -1) << "channel " << c << ", largest difference "
                                                                   << maxDifference (channel, expected, 1);
        }
    }
}

TEST (Lv2Ports, The064ArdourSessionNamesThePortsItKeptByTheirIndices)
{
    // Ardour keeps a plug-in's port values and automation by port index (with the symbol beside
    // it): the ports a 0.6.4 session names must still be those ports.
    const auto session = juce::parseXML (savedBy064Folder().getChildFile ("ardour/orvane064.ardour"));
    ASSERT_NE (session, nullptr);
    const auto dsp = juce::File (ORVANE_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();

    int named = 0;
    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& e)
    {
        if (e.hasTagName ("Controllable") && e.hasAttribute ("symbol") && e.hasAttribute ("parameter"))
        {
            ++named;
            const auto symbol = e.getStringAttribute ("symbol");
            const auto port = portDescription (dsp, symbol);
            ASSERT_TRUE (port.isNotEmpty()) << symbol;
            EXPECT_TRUE (port.contains ("lv2:index " + e.getStringAttribute ("parameter") + " ;")) << symbol << port;
        }
        for (auto* child : e.getChildIterator())
            visit (*child);
    };
    visit (*session);
    EXPECT_EQ (named, 2) << "free-wheeling and enabled";
}

TEST (Lv2Ports, Lv2fileListsAndSetsEachControlAsTheRendererDoes)
{
    const auto program = lv2file();
    ASSERT_TRUE (program.isNotEmpty());
    const auto bundles = juce::File (ORVANE_LV2_PATH).getParentDirectory().getFullPathName();

    // (lv2file ends a listing with status 1.)
    juce::String log;
    runProgram ({ "env", "LV2_PATH=" + bundles, program, "-n", pluginUri }, log);
    for (const auto* line : { "clarity: Clarity", "mud: Mud", "resonance: Resonance", "air: Air", "output: Output" })
        EXPECT_TRUE (log.contains (line)) << log;

    const TempFolder temp;
    const auto input = temp.dir.getChildFile ("demo.wav");
    const auto& demoVocal = demo (48000.0);
    ASSERT_TRUE (writeWav (input, demoVocal, 48000.0, 32));

    const struct
    {
        const char *id, *value, *block;
    } cases[] = {
        { "clarity", "0.3", "512" }, { "mud", "0.9", "64" }, { "resonance", "0.1", "1000" }, { "air", "1", "512" }, { "output", "-7.5", "1000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.value + ", blocks of " + c.block);
        const auto hosted = temp.dir.getChildFile ("lv2file.wav"), rendered = temp.dir.getChildFile ("rendered.wav");
        // The mono file feeds both inputs, as the renderer's mono input is processed.
        ASSERT_EQ (runProgram ({ "env", "LV2_PATH=" + bundles, program, "-b", c.block, "-c", "1:audio_in_1", "-c", "1:audio_in_2",
                                 "-p", juce::String (c.id) + ":" + c.value, "-i", input.getFullPathName(), "-o", hosted.getFullPathName(),
                                 pluginUri },
                               log),
                   0)
            << log;
        ASSERT_EQ (runProgram ({ ORVANE_RENDER_PATH, juce::String ("--") + c.id, c.value, "--bits", "32", "--block", c.block,
                                 input.getFullPathName(), rendered.getFullPathName() },
                               log),
                   0)
            << log;

        const auto a = readWav (hosted), b = readWav (rendered);
        ASSERT_EQ (a.getNumChannels(), 2);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::AudioBuffer<float> channel (const_cast<float**> (a.getArrayOfReadPointers()) + ch, 1, a.getNumSamples());
            EXPECT_EQ (firstDifference (channel, b, 1), -1) << "channel " << ch << ", largest difference " << maxDifference (channel, b, 1);
        }
        hosted.deleteFile();
        rendered.deleteFile();
    }
}

TEST (Lv2Ports, OpeningTheWindowShowsTheHostTheValuesOfA064State)
{
    auto instance = makeInstance (Format::lv2);
    ASSERT_NE (instance, nullptr);
    // lv2run's state names itself <>, which a host resolves against the file's own address; JUCE's
    // host reads it as text without one, so it gets a name of its own here.
    const auto saved = savedBy064Folder().getChildFile ("lv2run/state.ttl").loadFileAsString().replace ("<>", "<urn:orvane:saved>");
    restoreState (*instance, juce::MemoryBlock (saved.toRawUTF8(), saved.getNumBytesAsUTF8()));
    run (*instance, slice (demo (48000.0), 48000.0, 40.0, 0.1), fixedBlocks (512));

    // Until the window opens, the host shows its defaults while the plug-in keeps the state's values.
    EXPECT_TRUE (sameValues (hostValues (*instance), defaults));
    EXPECT_EQ (valuesIn (saveState (*instance)), savedBy064);

    // The window tells the host the values the plug-in uses, and the plug-in keeps them.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (*editor);
    EXPECT_TRUE (runUntil (*instance, 10.0, [&] { return sameValues (hostValues (*instance), savedBy064); }))
        << sameValues (hostValues (*instance), savedBy064).message();
    run (*instance, slice (demo (48000.0), 48000.0, 40.0, 0.1), fixedBlocks (512));
    EXPECT_EQ (valuesIn (saveState (*instance)), savedBy064);

    settleMessages();
    window.reset();
    settleMessages();
    editor.reset();
}

TEST (Lv2Ports, TheWindowTellsTheHostWhatItSetsAndWhenItIsHeld)
{
    FakePointer pointer;
    ASSERT_TRUE (pointer.ok()) << "no X display with the XTEST extension";

    auto instance = makeInstance (Format::lv2);
    ASSERT_NE (instance, nullptr);
    auto* clarity = parameter (*instance, "clarity");
    ASSERT_NE (clarity, nullptr);

    // What the host hears of Clarity: touches and changes of value, in order.
    struct Recorder final : juce::AudioProcessorParameter::Listener
    {
        juce::StringArray events;
        float last = 0.8f;
        void parameterValueChanged (int, float v) override
        {
            if (v != last && (events.isEmpty() || events[events.size() - 1] != "value"))
                events.add ("value");
            last = v;
        }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "touch" : "release"); }
    } recorder;
    clarity->addListener (&recorder);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (*editor);
    runUntil (*instance, 1.0, [] { return false; }); // shown and settled

    // The Clarity knob's centre in the 920 x 530 window, dragged down as a user would.
    const auto knob = editor->getScreenPosition() + juce::Point<int> (376, 402);
    pointer.moveTo (knob);
    runUntil (*instance, 0.2, [] { return false; });
    pointer.press (true);
    for (int step = 1; step <= 6; ++step)
    {
        runUntil (*instance, 0.05, [] { return false; });
        pointer.moveTo (knob + juce::Point<int> (0, 10 * step));
    }
    runUntil (*instance, 0.2, [] { return false; });
    pointer.press (false);
    EXPECT_TRUE (runUntil (*instance, 5.0, [&] { return recorder.events.contains ("release"); }));
    clarity->removeListener (&recorder);

    EXPECT_EQ (recorder.events.joinIntoString (" "), "touch value release");
    EXPECT_LT (hostShows (*instance, "clarity"), 0.7f) << "dragged 60 px down from 0.8";
    run (*instance, slice (demo (48000.0), 48000.0, 40.0, 0.1), fixedBlocks (512));
    EXPECT_TRUE (sameValues (hostValues (*instance), valuesIn (saveState (*instance))));

    settleMessages();
    window.reset();
    settleMessages();
    editor.reset();
}

TEST (Lv2Ports, NoPresetForTheOneProgram)
{
    const auto manifest = juce::File (ORVANE_LV2_PATH).getChildFile ("manifest.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.contains ("lv2:Plugin"));
    EXPECT_FALSE (manifest.contains ("rdfs:label \"\""));
    // Orvane's one program, "Default", is no choice, so the bundle lists no preset at all.
    EXPECT_FALSE (manifest.contains ("pset:Preset ;"));
}
