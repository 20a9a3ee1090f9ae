#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** A small host for the built plug-in: it loads the VST3 or the LV2 through JUCE's hosting, as a DAW
    would, and feeds it audio in whatever block partition a test asks for. Everything here runs on
    the message thread except `run`, which may run on any one thread at a time per instance. */
namespace orvane::host
{

enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format);

/** How gtest prints a format in test names and messages. */
inline void PrintTo (Format f, std::ostream* os)
{
    *os << formatName (f);
}

/** gtest's name for a parameterised case over the formats. */
struct FormatName
{
    template <typename Info>
    std::string operator() (const Info& info) const
    {
        return formatName (info.param);
    }
};

struct Layout
{
    int inputs = 2, outputs = 2;
};

/** The layout the tests process in: a mono track on a stereo output where the format lets the host
    choose, otherwise the plug-in's fixed stereo ports. */
Layout processingLayout (Format);

/** The size prepared for when a test sends blocks of many sizes. A VST3 host must not exceed the
    prepared size (JUCE's wrapper copies into buffers of that size), so the largest block used is
    announced there. LV2 says the same through its bounded-block-length feature, but JUCE's wrapper
    passes a longer block on as it is: there, blocks longer than the prepared size reach the
    plug-in's own splitting, as from a host that breaks the rule. */
int preparedSizeForVaryingBlocks (Format);

/** The plug-in's description as the format reports it. */
juce::PluginDescription describe (Format);

/** A new instance of the built plug-in, or nullptr with the reason in `error`. */
std::unique_ptr<juce::AudioPluginInstance> createInstance (Format, juce::String& error);

/** A new instance with the layout set and prepared; fails the current test and returns nullptr if
    any step fails. */
std::unique_ptr<juce::AudioPluginInstance> makeInstance (Format, double sampleRate = 48000.0, int blockSize = 512);
std::unique_ptr<juce::AudioPluginInstance> makeInstance (Format, double sampleRate, int blockSize, Layout);

juce::AudioProcessor::BusesLayout busesLayout (Layout);

void prepare (juce::AudioPluginInstance&, double sampleRate, int blockSize);

/** The plug-in's own parameters, in the plug-in's order: the format's bypass parameter left out. */
std::vector<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance&);

/** Whether the id a host shows is the plug-in's parameter id: JUCE's VST3 wrapper turns the id
    into a 31-bit hash; an LV2 control port's symbol is the id, which JUCE's LV2 host shows as
    "sym:" and the symbol. */
bool isParameterId (Format, const juce::String& hostId, const juce::String& id);

/** The plug-in's parameter with this id ("clarity", ..., "output"), or nullptr. */
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance&, const juce::String& id);

/** Block sizes by block index. */
using BlockSizes = std::function<int (int blockIndex)>;
BlockSizes fixedBlocks (int size);
/** Random sizes from 1 to maxSize, with the occasional single sample and full-size block. */
BlockSizes varyingBlocks (int maxSize, std::uint32_t seed = 1);

struct RunOptions
{
    std::function<bool (int blockIndex)> bypassed;                  // default: never
    std::function<void (int blockIndex, int startSample)> beforeBlock; // automation and the like
};

/** Channel 0 of `input` fed to every input channel; returns every channel the instance wrote. */
juce::AudioBuffer<float> run (juce::AudioPluginInstance&, const juce::AudioBuffer<float>& input, const BlockSizes&,
                              const RunOptions& = {});

juce::MemoryBlock saveState (juce::AudioPluginInstance&);
void restoreState (juce::AudioPluginInstance&, const juce::MemoryBlock&);

/** The plug-in's own state document, found inside what the host saved (the VST3 host wraps it in
    its own XML, the LV2 host in Turtle text; both keep JUCE's base-64 of the block). */
std::unique_ptr<juce::XmlElement> pluginState (const juce::MemoryBlock& hostState);

/** The demo vocal at a sample rate (made once per rate). */
const juce::AudioBuffer<float>& demo (double sampleRate);

/** Seconds [from, from + length) of a mono buffer. */
juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>&, double sampleRate, double from, double length);

/** Half a second from each passage that calls the dynamic stages, end to end. */
juce::AudioBuffer<float> passageMix (double sampleRate);

/** What a host saved from an instance that processed the whole demo at 48 kHz in blocks of 512:
    the voice learned and the ring search finished. Made once per format. */
const juce::MemoryBlock& learnedState (Format);

/** A folder of its own in the temporary folder, removed with everything in it. */
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-host", "");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

bool writeWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate, int bits);
juce::AudioBuffer<float> readWav (const juce::File&);

/** Runs a program (no shell), waits for it and returns its exit status (-1 when it could not start or
    was killed by a signal), with its standard output and error in `log`. */
int runProgram (const juce::StringArray& arguments, juce::String& log);

/** One LV2 port's statements in a Turtle description, found by its symbol: from the "[" before them
    to the "]" after them; empty when no port has that symbol. */
juce::String portDescription (const juce::String& ttl, const juce::String& symbol);

/** Number of samples that are NaN, infinite or denormal. */
int countUnclean (const juce::AudioBuffer<float>&);

/** Index of the first sample (over channels [0, channels)) from `start` on where the buffers differ,
    or -1 if they are equal bit for bit. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int start = 0,
                     int end = -1);

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int start = 0,
                     int end = -1);

/** A host's audio thread: 256-sample blocks of `input` (looped) through the instance, holding the callback
    lock around each block as JUCE's players do, until it is stopped. With `realTime`, it rests half a
    millisecond after each block, about the pace of a live stream. */
class BackgroundAudio
{
public:
    BackgroundAudio (juce::AudioPluginInstance&, const juce::AudioBuffer<float>& input, bool realTime);
    ~BackgroundAudio();

    /** Stops and joins the thread (once). */
    void stop();

    std::atomic<int> blocks { 0 }, unclean { 0 };

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** A host's window around a plug-in editor. */
struct HostWindow final : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Orvane", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setVisible (true);
    }
};

/** Runs the message loop for a while (the hosting classes post work to it). */
void pumpMessages (int milliseconds);

/** Lets the window system settle and runs every callback queued so far. A host calls it before it
    deletes a plug-in editor: JUCE's X11 embedding queues callbacks that point at the embedding
    component, and one left queued past the editor's deletion would run on a dead object. */
void settleMessages();

/** Releases the loaded formats; called once before JUCE shuts down. */
void releaseFormats();

} // namespace orvane::host
