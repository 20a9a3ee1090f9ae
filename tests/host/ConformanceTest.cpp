// What the formats' validators check that needs no validator: the symbols the binaries show hosts, the
// LV2 description's literals, class, units, licence and control ports, and that a plug-in without a
// window never connects to an X display.

#include "PluginHost.h"
#include "../../processor/ParameterTips.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace
{
juce::File lv2Binary()
{
    const auto binaries = juce::File (ORVANE_LV2_PATH).findChildFiles (juce::File::findFiles, false, "*.so");
    return binaries.size() == 1 ? binaries[0] : juce::File();
}

juce::File vst3Binary()
{
    const auto binaries = juce::File (ORVANE_VST3_PATH).getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    return binaries.size() == 1 ? binaries[0] : juce::File();
}

// The dynamic symbols a binary defines, as `nm -D --defined-only` lists them.
std::set<std::string> exportedSymbols (const juce::File& binary)
{
    juce::ChildProcess nm;
    if (! nm.start (juce::StringArray { "nm", "-D", "--defined-only", binary.getFullPathName() }))
        return { "(nm did not start)" };
    const auto output = nm.readAllProcessOutput();
    std::set<std::string> names;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (const auto name = line.fromLastOccurrenceOf (" ", false, false).trim(); name.isNotEmpty())
            names.insert (name.upToFirstOccurrenceOf ("@", false, false).toStdString());
    return names;
}

// The statements about one subject in a TTL file as JUCE writes it: from "SUBJECT\n" to the " .\n" that
// ends them.
juce::String statementsAbout (const juce::String& ttl, const juce::String& subject)
{
    const auto start = ttl.indexOf (subject + "\n");
    if (start < 0)
        return {};
    const auto end = ttl.indexOf (start, " .\n");
    return ttl.substring (start, end < 0 ? ttl.length() : end);
}

} // namespace

TEST (Conformance, BinariesExportOnlyTheFormatEntryPoints)
{
    const auto lv2 = lv2Binary(), vst3 = vst3Binary();
    ASSERT_TRUE (lv2.existsAsFile());
    ASSERT_TRUE (vst3.existsAsFile());

    EXPECT_EQ (exportedSymbols (lv2), (std::set<std::string> { "lv2_descriptor", "lv2ui_descriptor" }));
    EXPECT_EQ (exportedSymbols (vst3), (std::set<std::string> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
}

TEST (Conformance, Lv2DescriptionFloatsClassUnitsAndLicence)
{
    const auto bundle = juce::File (ORVANE_LV2_PATH);
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    const auto ui = bundle.getChildFile ("ui.ttl").loadFileAsString();
    ASSERT_TRUE (dsp.isNotEmpty());
    ASSERT_TRUE (ui.isNotEmpty());

    // Every lv2:default, lv2:minimum and lv2:maximum is a float literal ("0.0", never "0").
    int literals = 0;
    for (const auto& line : juce::StringArray::fromLines (dsp))
    {
        const auto t = line.trim();
        for (const auto* key : { "lv2:default ", "lv2:minimum ", "lv2:maximum " })
            if (t.startsWith (key))
            {
                ++literals;
                const auto value = t.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf (" ", false, false);
                EXPECT_TRUE (value.containsChar ('.')) << t;
            }
    }
    EXPECT_GE (literals, 15) << "five parameters, three values each";

    const auto plugin = statementsAbout (dsp, "<https://quillmoor.audio/plugins/orvane>");
    EXPECT_TRUE (plugin.contains ("a lv2:EQPlugin , doap:Project ;")) << plugin;
    EXPECT_TRUE (plugin.contains ("doap:license <https://spdx.org/licenses/AGPL-3.0-or-later> ;")) << plugin;
    EXPECT_FALSE (plugin.contains ("<>")) << "an empty homepage or e-mail names the file itself";
    EXPECT_FALSE (plugin.contains ("lv2:requiredFeature\n\t\turid:map ,")) << "only urid:map is required";
    EXPECT_TRUE (plugin.contains ("bufs:boundedBlockLength ;")) << plugin; // offered as optional

    // The parameters are control ports, after the ports that older sessions name by index; no
    // properties.
    EXPECT_FALSE (dsp.contains ("patch:writable")) << dsp;
    EXPECT_FALSE (dsp.contains ("lv2:Parameter")) << dsp;
    EXPECT_TRUE (orvane::host::portDescription (dsp, "freeWheeling").contains ("lv2:index 7 ;"));
    EXPECT_TRUE (orvane::host::portDescription (dsp, "enabled").contains ("lv2:index 8 ;"));
    EXPECT_TRUE (orvane::host::portDescription (dsp, "enabled").contains ("lv2:designation lv2:enabled ;"));

    const struct
    {
        const char *symbol, *name, *index, *defaultValue, *minimum, *maximum;
        bool decibels;
    } ports[] = {
        { "clarity", "Clarity", "9", "0.8", "0.0", "1.0", false },
        { "mud", "Mud", "10", "0.5", "0.0", "1.0", false },
        { "resonance", "Resonance", "11", "0.6", "0.0", "1.0", false },
        { "air", "Air", "12", "0.4", "0.0", "1.0", false },
        { "output", "Output", "13", "0.0", "-12.0", "12.0", true },
    };
    for (const auto& p : ports)
    {
        const auto port = orvane::host::portDescription (dsp, p.symbol);
        SCOPED_TRACE (port);
        EXPECT_TRUE (port.contains ("a lv2:InputPort , lv2:ControlPort ;"));
        EXPECT_TRUE (port.contains (juce::String ("lv2:index ") + p.index + " ;"));
        EXPECT_TRUE (port.contains (juce::String ("lv2:name \"") + p.name + "\" ;"));
        EXPECT_TRUE (port.contains (juce::String ("lv2:default ") + p.defaultValue + " ;"));
        EXPECT_TRUE (port.contains (juce::String ("lv2:minimum ") + p.minimum + " ;"));
        EXPECT_TRUE (port.contains (juce::String ("lv2:maximum ") + p.maximum));
        EXPECT_EQ (port.contains ("units:unit units:db ;"), p.decibels);
        EXPECT_FALSE (port.contains ("lv2:portProperty")); // continuous and automatable
        // Each knob's tooltip is its parameter's description, quoted whole.
        EXPECT_TRUE (port.contains ("\t\trdfs:comment \"" + juce::String (juce::CharPointer_UTF8 (orvane::tips::forParameter (p.symbol))) + "\" ;\n"));
    }

    const auto uiExtensions = ui.fromFirstOccurrenceOf ("lv2:extensionData", false, false).upToFirstOccurrenceOf (";", false, false);
    EXPECT_FALSE (uiExtensions.contains ("Resize")) << uiExtensions;
    EXPECT_FALSE (uiExtensions.contains ("resize")) << uiExtensions;
    EXPECT_FALSE (ui.contains ("ui:resize")) << "deprecated";
    const auto uiOptional = ui.fromFirstOccurrenceOf ("lv2:optionalFeature", false, false).upToFirstOccurrenceOf (";", false, false);
    EXPECT_FALSE (uiOptional.contains ("opts:interface")) << "an interface is extension data, not a feature";
    EXPECT_TRUE (uiOptional.contains ("ui:touch")) << "the window tells the host when a control is held";
}

namespace
{
// A TCP listener on 127.0.0.1 that counts connections and drops each at once (an X client then gives up).
struct FakeXServer
{
    int fd = -1;
    int display = -1;
    int connections = 0;

    explicit FakeXServer (std::optional<int> onlyDisplay)
    {
        for (int d = onlyDisplay.value_or (40); d <= onlyDisplay.value_or (90) && fd < 0; ++d)
        {
            const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) (6000 + d));
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            if (::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (s, 8) == 0)
            {
                fd = s;
                display = d;
            }
            else
            {
                ::close (s);
            }
        }
    }

    ~FakeXServer()
    {
        if (fd >= 0)
            ::close (fd);
    }

    void serve (int milliseconds)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, milliseconds) > 0)
            for (int c; (c = ::accept (fd, nullptr, nullptr)) >= 0;)
            {
                ++connections;
                ::close (c);
            }
    }
};

// Runs this test program as the display probe (see HostMain.cpp) with DISPLAY set to `display`, or
// unset, while `server` listens; returns the probe's exit status.
int runProbe (FakeXServer& server, const char* display)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            env.emplace_back (*e);
    if (display != nullptr)
        env.push_back (std::string ("DISPLAY=") + display);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string flag = "--display-probe";
    char* argv[] { self.data(), flag.data(), nullptr };
    pid_t pid = 0;
    if (::posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (3);
    int status = 0;
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -2;
        }
        server.serve (20);
    }
    server.serve (0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -3;
}
} // namespace

// Both formats loaded, run, saved, restored and closed, with no window opened: no X connection, whether
// DISPLAY names a server or is unset (JUCE used to try :0.0 then).
TEST (Conformance, NoDisplayConnectionWithoutAWindow)
{
    {
        FakeXServer server (std::nullopt);
        ASSERT_GE (server.fd, 0) << "no free TCP port for a display";
        const auto display = "127.0.0.1:" + std::to_string (server.display);
        EXPECT_EQ (runProbe (server, display.c_str()), 0);
        EXPECT_EQ (server.connections, 0) << "connected to DISPLAY=" << display;
    }

    FakeXServer zero (0); // where :0.0 is reached over TCP; taken when an X server really listens there
    if (zero.fd < 0)
        GTEST_SKIP() << "port 6000 is taken";
    EXPECT_EQ (runProbe (zero, nullptr), 0);
    EXPECT_EQ (zero.connections, 0) << "connected to :0 with DISPLAY unset";
}

namespace orvane::host
{
// The probe's work: each format loaded, prepared, run, saved and restored, then closed.
int displayProbe()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    int failures = 0;
    for (const auto f : { Format::vst3, Format::lv2 })
    {
        juce::String error;
        auto instance = createInstance (f, error);
        if (instance == nullptr)
        {
            ++failures;
            continue;
        }
        prepare (*instance, 48000.0, 256);
        juce::AudioBuffer<float> io (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b)
        {
            io.clear();
            instance->processBlock (io, midi);
        }
        const auto state = saveState (*instance);
        restoreState (*instance, state);
        pumpMessages (300);
        instance.reset();
    }
    pumpMessages (100);
    releaseFormats();
    return failures;
}
} // namespace orvane::host
