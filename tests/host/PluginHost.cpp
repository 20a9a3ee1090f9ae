/*
 * Loads the built plug-in through JUCE's VST3 and LV2 hosting and gives tests the means to drive
 * it and inspect the result. A Format value picks the module path, the JUCE format object and the
 * rules that differ between the two; describe, createInstance and makeInstance build on each other
 * to yield a prepared instance. Audio then goes through run block by block, or through
 * BackgroundAudio on a thread of its own, and the buffer helpers compare or check what comes out.
 * The formats, descriptions, demo audio and learned states are kept in static storage and made on
 * first use; releaseFormats drops only the formats. The rest starts child programs, reads and
 * writes WAV files, and pumps the JUCE message loop.
 */
#include "PluginHost.h"

#include "tools/demo/DemoVocal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::host
{
namespace
{
// The formats hold the loaded modules and the LV2 world; released before JUCE shuts down.
std::unique_ptr<juce::AudioPluginFormat> formats[2];

// Makes the format object on first use and hands out a reference that holds until releaseFormats
// resets the slot; a call after that builds a new one.
juce::AudioPluginFormat& format (Format f)
{
    auto& slot = formats[f == Format::vst3 ? 0 : 1];
    if (slot == nullptr)
    {
        if (f == Format::vst3)
            slot = std::make_unique<juce::VST3PluginFormat>();
        else
            slot = std::make_unique<juce::LV2PluginFormat>();
    }
    return *slot;
}

juce::String pluginPath (Format f)
{
    return f == Format::vst3 ? ORVANE_VST3_PATH : ORVANE_LV2_PATH;
}
} // namespace

std::string formatName (Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}

// Inputs come first, then outputs: the VST3 runs mono in and stereo out, the LV2 stereo both ways.
Layout processingLayout (Format f)
{
    return f == Format::vst3 ? Layout { 1, 2 } : Layout { 2, 2 };
}

int preparedSizeForVaryingBlocks (Format f)
{
    return f == Format::vst3 ? 4096 : 512;
}

// Scans the module once per format and returns a copy of the first type found. An empty result is
// not cached, so a failed scan is repeated on the next call; callers recognise it by its empty
// fileOrIdentifier.
juce::PluginDescription describe (Format f)
{
    static std::map<Format, juce::PluginDescription> cache;
    if (auto it = cache.find (f); it != cache.end())
        return it->second;

    juce::OwnedArray<juce::PluginDescription> found;
    format (f).findAllTypesForFile (found, pluginPath (f));
    if (found.isEmpty())
        return {};
    // Copied by value, because the OwnedArray deletes its descriptions when the function returns.
    cache[f] = *found[0];
    return *found[0];
}

// Returns null with the reason in error when the scan finds nothing or JUCE cannot create the
// instance. The 48000 Hz and 512 samples here are only starting values: makeInstance prepares the
// instance again with the caller's own.
std::unique_ptr<juce::AudioPluginInstance> createInstance (Format f, juce::String& error)
{
    const auto description = describe (f);
    if (description.fileOrIdentifier.isEmpty())
    {
        error = "no plug-in found in " + pluginPath (f);

        // JUCE's LV2 host loads the usual LV2 folders first and ignores a second bundle of the same URI.
        if (f == Format::lv2)
            for (const auto* folder : { "~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2" })
                if (const auto installed = juce::File (folder).getChildFile ("Orvane.lv2"); installed.isDirectory())
                    error << " (an installed " << installed.getFullPathName()
                          << " has the same URI and hides it: remove the installed copy to test this build)";
        return nullptr;
    }
    return format (f).createInstanceFromDescription (description, 48000.0, 512, error);
}

// Each direction gets exactly one bus. Zero channels become a disabled bus rather than a missing
// one, so the number of buses stays the same for every layout.
juce::AudioProcessor::BusesLayout busesLayout (Layout l)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (l.inputs > 0 ? juce::AudioChannelSet::canonicalChannelSet (l.inputs) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (l.outputs > 0 ? juce::AudioChannelSet::canonicalChannelSet (l.outputs) : juce::AudioChannelSet::disabled());
    return layout;
}

// The rate and block size are stored first, so that the instance already reports the new values
// while prepareToPlay runs.
void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

std::unique_ptr<juce::AudioPluginInstance> makeInstance (Format f, double sampleRate, int blockSize)
{
    return makeInstance (f, sampleRate, blockSize, processingLayout (f));
}

// A failure is recorded as a test failure here and null is returned, so callers need only check
// the pointer. The layout is set before prepare, since buses must not change once the instance is
// prepared.
std::unique_ptr<juce::AudioPluginInstance> makeInstance (Format f, double sampleRate, int blockSize, Layout l)
{
    juce::String error;
    auto instance = createInstance (f, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << formatName (f) << ": " << error;
        return nullptr;
    }
    if (! instance->setBusesLayout (busesLayout (l)))
    {
        ADD_FAILURE() << formatName (f) << ": layout " << l.inputs << "/" << l.outputs << " refused";
        return nullptr;
    }
    prepare (*instance, sampleRate, blockSize);
    return instance;
}

// Leaves out the bypass parameter, which the hosted instance lists among the others. As parameter
// searches this list, it never finds bypass by id.
std::vector<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter())
            result.push_back (p);
    return result;
}

// The VST3 side shows the id as the decimal text of its hash with the top bit cleared, so a hash
// of -1 would read "2147483647". The LV2 side keeps the name: "mud" appears as "sym:mud".
bool isParameterId (Format f, const juce::String& hostId, const juce::String& id)
{
    if (f == Format::vst3)
        return hostId == juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
    return hostId == "sym:" + id;
}

// Asks the instance itself which format it came from, since the two write ids differently. Returns
// null when no parameter matches.
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    juce::PluginDescription d;
    instance.fillInPluginDescription (d);
    const auto f = d.pluginFormatName == "VST3" ? Format::vst3 : Format::lv2;
    for (auto* p : pluginParameters (instance))
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (isParameterId (f, hosted->getParameterID(), id))
                return p;
    return nullptr;
}

BlockSizes fixedBlocks (int size)
{
    return [size] (int) { return size; };
}

// Gives repeatable block sizes from 1 to maxSize, which must be at least 1 because it is used as a
// divisor.
BlockSizes varyingBlocks (int maxSize, std::uint32_t seed)
{
    return [maxSize, seed] (int index)
    {
        // A hash of the index, so the sizes do not depend on the order of the calls.
        std::uint32_t h = (std::uint32_t) index * 2654435761u ^ seed * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        // One remainder in eight gives a single sample and one the full size, so both extremes
        // turn up often; the other six spread over the whole range. Index 0 with seed 0 hashes to
        // 0 and so gives a block of 1.
        switch (h % 8)
        {
            case 0: return 1;
            case 1: return maxSize;
            default: return 1 + (int) ((h >> 3) % (std::uint32_t) maxSize);
        }
    };
}

// Processes the whole input in place and returns only the output channels. The input's first
// channel feeds every input of the plug-in, so further channels of the source are ignored. The
// instance must already be prepared for the largest block that sizes can return.
juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                              const BlockSizes& sizes, const RunOptions& options)
{
    const int ins = instance.getTotalNumInputChannels();
    // The plug-in reads and writes the same buffer, so it needs room for whichever side has more
    // channels: 1 in and 2 out takes 2.
    const int channels = std::max (ins, instance.getTotalNumOutputChannels());
    const int n = input.getNumSamples();

    juce::AudioBuffer<float> io (channels, n);
    io.clear();
    for (int c = 0; c < ins; ++c)
        io.copyFrom (c, 0, input, 0, 0, n);

    juce::MidiBuffer midi;
    int index = 0;
    for (int start = 0; start < n; ++index)
    {
        // Held to at least 1 so the loop always advances, and to what is left so the last block
        // ends with the input: 1000 samples in blocks of 512 run as 512 and 488.
        const int length = std::min (std::max (1, sizes (index)), n - start);
        if (options.beforeBlock)
            options.beforeBlock (index, start);

        // Refers to io's own memory from start onwards, so the plug-in's output lands in place
        // without a copy.
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, start, length);
        const bool bypassed = options.bypassed && options.bypassed (index);

        // JUCE's hosts differ here: the VST3 one sets the format's bypass parameter in
        // processBlockBypassed, the LV2 one expects the host to set it. A DAW does both.
        if (auto* bypass = instance.getBypassParameter(); bypass != nullptr && options.bypassed)
            if ((bypass->getValue() >= 0.5f) != bypassed)
                bypass->setValue (bypassed ? 1.0f : 0.0f);

        if (bypassed)
            instance.processBlockBypassed (block, midi);
        else
            instance.processBlock (block, midi);
        // Whatever the plug-in put into the buffer must not come back to it as input in the next
        // block.
        midi.clear();
        start += length;
    }

    juce::AudioBuffer<float> out (instance.getTotalNumOutputChannels(), n);
    for (int c = 0; c < out.getNumChannels(); ++c)
        out.copyFrom (c, 0, io, c, 0, n);
    return out;
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

void restoreState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& block)
{
    instance.setStateInformation (block.getData(), (int) block.getSize());
}

// Digs the plug-in's own XML out of the state the host wrapped around it, without knowing the
// wrapper's structure. Returns null when no run decodes to such XML.
std::unique_ptr<juce::XmlElement> pluginState (const juce::MemoryBlock& hostState)
{
    // JUCE's base-64 text is "<size>.<characters>"; try every such run in the host's data.
    static const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
    const auto* data = static_cast<const char*> (hostState.getData());
    const int size = (int) hostState.getSize();

    for (int i = 0; i < size; ++i)
    {
        // Only the first digit of a number may start a run: from the middle, "123." would be read
        // as size 23.
        if (! juce::CharacterFunctions::isDigit (data[i]) || (i > 0 && juce::CharacterFunctions::isDigit (data[i - 1])))
            continue;
        int end = i;
        while (end < size && juce::CharacterFunctions::isDigit (data[end]))
            ++end;
        if (end >= size || data[end] != '.')
            continue;
        // The alphabet includes the dot, so this scan starts on the dot itself and goes on through
        // the characters after it.
        while (end < size && alphabet.containsChar ((juce::juce_wchar) (unsigned char) data[end]))
            ++end;

        juce::MemoryBlock decoded;
        if (! decoded.fromBase64Encoding (juce::String (data + i, (size_t) (end - i))))
            continue;

        const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
        // The XML block may start at any offset in the decoded bytes, so each is tried. The bound
        // leaves more than eight bytes from k, enough for the four-byte read, and adding on the
        // left avoids wrapping below zero for short data.
        for (size_t k = 0; k + 8 < decoded.getSize(); ++k)
            if (juce::ByteOrder::littleEndianInt (bytes + k) == 0x21324356)
                if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + k, (int) (decoded.getSize() - k)))
                    return xml;
        // The loop's own increment then continues just past this run. A run that failed to decode
        // is not skipped, so a later number inside it is still tried.
        i = end - 1;
    }
    return nullptr;
}

// Renders the demo once for each sample rate. References stay valid when another rate is added,
// because a std::map does not move its entries.
const juce::AudioBuffer<float>& demo (double sampleRate)
{
    static std::map<double, juce::AudioBuffer<float>> cache;
    auto it = cache.find (sampleRate);
    if (it == cache.end())
        it = cache.emplace (sampleRate, orvane::demo::makeDemoVocal (sampleRate)).first;
    return it->second;
}

// Copies part of the first channel into a mono buffer, with times in seconds. The length is cut at
// the end of the source, so from must lie within it. At 48000 Hz, from 0.5 and length 0.25 give
// 12000 samples starting at 24000.
juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& source, double sampleRate, double from, double length)
{
    const int start = (int) std::lround (from * sampleRate);
    const int n = std::min ((int) std::lround (length * sampleRate), source.getNumSamples() - start);
    juce::AudioBuffer<float> result (1, n);
    result.copyFrom (0, 0, source, 0, start, n);
    return result;
}

// Joins half a second of every demo passage, taken 0.4 s after its start, in passage order. At
// 48000 Hz each piece is 24000 samples, so passage k begins at k * 24000.
juce::AudioBuffer<float> passageMix (double sampleRate)
{
    const auto& passages = orvane::demo::demoPassages();
    const int each = (int) std::lround (0.5 * sampleRate);
    juce::AudioBuffer<float> result (1, each * (int) passages.size());
    for (size_t k = 0; k < passages.size(); ++k)
    {
        const auto part = slice (demo (sampleRate), sampleRate, passages[k].start + 0.4, 0.5);
        result.copyFrom (0, (int) k * each, part, 0, 0, std::min (each, part.getNumSamples()));
    }
    return result;
}

// The state after one run through the whole demo at 48000 Hz, made once per format. If no instance
// can be made, the empty block stays cached and later calls return it without another try.
const juce::MemoryBlock& learnedState (Format f)
{
    static std::map<Format, juce::MemoryBlock> cache;
    if (auto it = cache.find (f); it != cache.end())
        return it->second;

    auto& block = cache[f];
    if (auto instance = makeInstance (f, 48000.0, 512))
    {
        run (*instance, demo (48000.0), fixedBlocks (512));
        block = saveState (*instance);
    }
    return block;
}

// JUCE's ChildProcess reads a child it has not reaped yet, or one killed by a signal, as exit 0: a
// crash would pass as success. Here the status comes from waitpid itself.
int runProgram (const juce::StringArray& arguments, juce::String& log)
{
    std::vector<std::string> words;
    for (const auto& a : arguments)
        words.push_back (a.toStdString());
    // The pointers refer to the strings in words, which must not change or grow until the child
    // has been started.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    // Close-on-exec keeps the pipe's own ends out of the child, while the copies made onto its
    // outputs 1 and 2 stay open. Both streams thus arrive in one log.
    int pipeEnds[2];
    if (words.empty() || ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        log = "could not start " + arguments[0];
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
    pid_t pid = 0;
    const auto spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    std::string output;
    char chunk[4096];
    // Reads to the end before waiting for the child: one that fills the pipe would otherwise block
    // on its write while this side waits for it to exit. The end comes once every write end is
    // closed, which is why the parent has already closed its own.
    for (ssize_t got; (got = ::read (pipeEnds[0], chunk, sizeof chunk)) != 0;)
    {
        if (got > 0)
            output.append (chunk, (size_t) got);
        else if (errno != EINTR)
            break;
    }
    ::close (pipeEnds[0]);
    if (spawned != 0)
    {
        log = "could not start " + arguments[0];
        return -1;
    }

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    // The log is only shown; bytes that are not UTF-8 must not reach a String unchecked.
    if (! juce::CharPointer_UTF8::isValidString (output.c_str(), (int) output.size()))
        for (auto& c : output)
            if ((unsigned char) c >= 0x80)
                c = '?';
    log = juce::String::fromUTF8 (output.c_str(), (int) output.size());
    if (WIFSIGNALED (status))
        log << "\n(killed by signal " << WTERMSIG (status) << ")";
    // An exit code is 0 to 255, so -1 is distinct and means the program did not start or did not
    // exit normally.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Finds the port by its symbol line, then widens to the nearest opening bracket before it and the
// closing one after it. The match relies on the exact tabs and line breaks of the Turtle text; an
// unknown symbol gives an empty string.
juce::String portDescription (const juce::String& ttl, const juce::String& symbol)
{
    const auto at = ttl.indexOf ("\t\tlv2:symbol \"" + symbol + "\" ;\n");
    if (at < 0)
        return {};
    const auto start = ttl.substring (0, at).lastIndexOf ("[\n");
    const auto end = ttl.indexOf (at, "\n\t]");
    return ttl.substring (start, end < 0 ? ttl.length() : end);
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been created. Letting go earlier would leak the
    // stream when createWriterFor fails; not letting go would delete it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the true flag has it deleted if the data cannot be
    // opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Counts NaN, infinite and subnormal samples over all channels. Zero is not subnormal, so silence
// counts as 0.
int countUnclean (const juce::AudioBuffer<float>& b)
{
    int count = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const auto* x = b.getReadPointer (c);
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (x[i]) || std::fpclassify (x[i]) == FP_SUBNORMAL)
                ++count;
    }
    return count;
}

// Returns the earliest sample index at which any of the channels differs, or -1 when all match; a
// negative end means the shorter length. The comparison is exact, and a NaN counts as a difference
// even against another NaN.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int start, int end)
{
    if (end < 0)
        end = std::min (a.getNumSamples(), b.getNumSamples());
    for (int i = start; i < end; ++i)
        for (int c = 0; c < channels; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int start, int end)
{
    if (end < 0)
        end = std::min (a.getNumSamples(), b.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = start; i < end; ++i)
        {
            const float d = std::abs (a.getSample (c, i) - b.getSample (c, i));
            // A NaN difference is taken over, and no later value replaces it, because every
            // comparison with it is false. The caller then gets NaN instead of a small,
            // harmless-looking maximum.
            worst = d > worst || d != d ? d : worst;
        }
    return worst;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Call it on the message thread, which runs the loop here. After the marker is posted it waits at
// most 400 rounds of 5 ms, about 2 s, and then returns even if the marker has not run.
void settleMessages()
{
    pumpMessages (30);

    // The queue runs in order: once this marker has run, so has everything posted before it.
    const auto reached = std::make_shared<std::atomic<bool>> (false);
    // The flag is shared with the callback because the marker may still be queued when this
    // function gives up and returns.
    juce::MessageManager::callAsync ([reached] { reached->store (true); });
    for (int i = 0; i < 400 && ! reached->load(); ++i)
        pumpMessages (5);
}

void releaseFormats()
{
    for (auto& f : formats)
        f.reset();
}

// The thread is started in the constructor's body, when all members are ready. It keeps references
// to the instance and the input, so both must stay alive until stop has returned.
BackgroundAudio::BackgroundAudio (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, bool realTime)
{
    thread = std::thread ([this, &instance, &input, realTime]
    {
        constexpr int block = 256;
        const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> io (channels, block);
        juce::MidiBuffer midi;
        // Loops over the input, which must be longer than one block. The wrap keeps start + block
        // within it: with 1000 samples the starts go 0, 256, 512, then 768 % 744 = 24.
        for (int start = 0; ! stopping; start = (start + block) % (input.getNumSamples() - block))
        {
            for (int c = 0; c < instance.getTotalNumInputChannels(); ++c)
                io.copyFrom (c, 0, input, 0, start, block);
            {
                // Held only while processing, so another thread can take the lock between blocks
                // to change the instance without audio running.
                const juce::ScopedLock lock (instance.getCallbackLock());
                instance.processBlock (io, midi);
            }
            unclean += countUnclean (io);
            ++blocks;
            if (realTime)
                std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
}

BackgroundAudio::~BackgroundAudio()
{
    stop();
}

// The flag must be set before the join, or the loop would not end. A second call finds nothing to
// join, so the destructor may follow an explicit stop.
void BackgroundAudio::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
}

} // namespace orvane::host
