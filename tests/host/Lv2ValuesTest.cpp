// The LV2 build as a bare LV2 host sees it, without JUCE's hosting in between: which parameter values
// the plug-in tells the host (patch:Set on its notify port) after each activation, when asked with a
// patch:Get, and after a state restore; and that it exports no preset without a name.

#include "PluginHost.h"

#include <gtest/gtest.h>

// The LV2 headers' macros trip our warnings; they are not our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace
{
const char* const pluginUri = "https://quillmoor.audio/plugins/orvane";

/** URIs to numbers, as every host keeps them. */
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }

    const std::string& unmap (LV2_URID id) const { return uris.at (id - 1); }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
};

/** One instance of the built LV2 with its ports connected: stereo audio, the control sequence in
    and the notify sequence out. */
class BareLv2Host
{
public:
    static constexpr uint32_t blockSize = 256, atomCapacity = 8192;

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
        control.resize (atomCapacity / sizeof (uint64_t));
        notify.resize (atomCapacity / sizeof (uint64_t));
        for (uint32_t port = 0; port < 4; ++port)
            descriptor->connect_port (handle, port, audio[port].data());
        descriptor->connect_port (handle, 4, control.data());
        descriptor->connect_port (handle, 5, notify.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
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

    void reactivate()
    {
        descriptor->deactivate (handle);
        descriptor->activate (handle);
    }

    /** Runs one block with the given control messages (objects, or none) and returns the values the
        plug-in sent in patch:Set messages, by parameter id. */
    std::map<juce::String, float> run (const std::vector<std::vector<uint8_t>>& messages = {})
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()), atomCapacity);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head (&forge, &frame, 0);
        for (const auto& m : messages)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_write (&forge, m.data(), (uint32_t) m.size());
        }
        lv2_atom_forge_pop (&forge, &frame);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        out->atom.type = 0;
        out->atom.size = atomCapacity - sizeof (LV2_Atom);

        descriptor->run (handle, blockSize);

        std::map<juce::String, float> values;
        const auto set = urids.map (LV2_PATCH__Set), property = urids.map (LV2_PATCH__property),
                   value = urids.map (LV2_PATCH__value), floatType = urids.map (LV2_ATOM__Float);
        for (auto* event = lv2_atom_sequence_begin (&out->body); ! lv2_atom_sequence_is_end (&out->body, out->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != set)
                continue;
            const LV2_Atom* p = nullptr;
            const LV2_Atom* v = nullptr;
            lv2_atom_object_get (object, property, &p, value, &v, 0);
            if (p != nullptr && v != nullptr && v->type == floatType)
            {
                const auto uri = juce::String (urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (p)->body));
                values[uri.fromLastOccurrenceOf (":", false, false)] = reinterpret_cast<const LV2_Atom_Float*> (v)->body;
            }
        }
        return values;
    }

    /** A patch message of the given kind; `body` adds its keys between the object's start and end. */
    template <typename Body>
    std::vector<uint8_t> patchMessage (const char* kind, Body&& body)
    {
        std::vector<uint8_t> buffer (256);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (kind));
        body (forge);
        lv2_atom_forge_pop (&forge, &frame);
        const auto* atom = reinterpret_cast<const LV2_Atom*> (buffer.data());
        buffer.resize (sizeof (LV2_Atom) + atom->size);
        return buffer;
    }

    void forgeProperty (LV2_Atom_Forge& forge, const juce::String& id)
    {
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map ((juce::String (pluginUri) + ":" + id).toRawUTF8()));
    }

    /** A patch:Get for one property (by parameter id), or for all of them. */
    std::vector<uint8_t> patchGet (const juce::String& id = {})
    {
        return patchMessage (LV2_PATCH__Get, [&] (LV2_Atom_Forge& forge)
        {
            if (id.isNotEmpty())
                forgeProperty (forge, id);
        });
    }

    /** A patch:Set of one parameter to a plain value, as a host's control would send it. */
    std::vector<uint8_t> patchSet (const juce::String& id, float plain)
    {
        return patchMessage (LV2_PATCH__Set, [&] (LV2_Atom_Forge& forge)
        {
            forgeProperty (forge, id);
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, plain);
        });
    }

    /** The state as the host would save it, and back. */
    std::vector<std::pair<LV2_URID, std::string>> save()
    {
        std::vector<std::pair<LV2_URID, std::string>> saved;
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        state->save (handle,
                     [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
                     {
                         static_cast<decltype (saved)*> (h)->emplace_back (key, std::string (static_cast<const char*> (value), size));
                         return LV2_STATE_SUCCESS;
                     },
                     &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return saved;
    }

    void restore (const std::vector<std::pair<LV2_URID, std::string>>& saved)
    {
        struct Lookup
        {
            const std::vector<std::pair<LV2_URID, std::string>>* saved;
            LV2_URID stringType;
        } lookup { &saved, urids.map (LV2_ATOM__String) };
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        state->restore (handle,
                        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                        {
                            const auto* l = static_cast<const Lookup*> (h);
                            for (const auto& [k, v] : *l->saved)
                                if (k == key)
                                {
                                    *size = v.size();
                                    *type = l->stringType;
                                    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                    return v.data();
                                }
                            return nullptr;
                        },
                        &lookup, 0, nullptr);
    }

private:
    UridMap urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<float> audio[4];
    std::vector<uint64_t> control, notify; // 8-byte aligned, as atoms must be
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};

const std::map<juce::String, float> defaults { { "clarity", 0.8f }, { "mud", 0.5f }, { "resonance", 0.6f }, { "air", 0.4f }, { "output", 0.0f } };
} // namespace

TEST (Lv2Values, TheHostIsToldEveryValueOnActivationWhenItAsksAndAfterARestore)
{
    BareLv2Host host;
    ASSERT_TRUE (host.ok());

    // Loaded: the first block tells the host every value; after that, nothing unasked.
    EXPECT_EQ (host.run(), defaults);
    EXPECT_TRUE (host.run().empty());

    // A host's own change is not echoed, but it shows when the host asks: for one property or all.
    EXPECT_TRUE (host.run ({ host.patchSet ("clarity", 0.2f), host.patchSet ("output", -3.0f) }).empty());
    auto changed = defaults;
    changed["clarity"] = 0.2f;
    changed["output"] = -3.0f;
    EXPECT_EQ (host.run ({ host.patchGet() }), changed);
    EXPECT_EQ (host.run ({ host.patchGet ("output") }), (std::map<juce::String, float> { { "output", -3.0f } }));

    // A host may run an instance once and ignore what it sends (Ardour does, to read the latency, after
    // loading and after a restore), then activate it again: each activation tells every value anew.
    host.reactivate();
    EXPECT_EQ (host.run(), changed);

    // A session restore: the values come back even where the state leaves them as they were.
    const auto saved = host.save();
    host.run ({ host.patchSet ("clarity", 0.9f) });
    host.restore (saved);
    EXPECT_EQ (host.run(), changed);
    host.reactivate();
    EXPECT_EQ (host.run(), changed);
}

TEST (Lv2Values, NoPresetForTheOneProgram)
{
    const auto manifest = juce::File (ORVANE_LV2_PATH).getChildFile ("manifest.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.contains ("lv2:Plugin"));
    EXPECT_FALSE (manifest.contains ("rdfs:label \"\""));
    // Orvane's one program, "Default", is no choice, so the bundle lists no preset at all.
    EXPECT_FALSE (manifest.contains ("pset:Preset ;"));
}
