#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../dsp/Loudness.h"
#include "../engine/Engine.h"
#include "Published.h"

#include <array>
#include <atomic>
#include <cstdint>

/** Orvane's audio processor: adapts the host to the signal engine. It owns the parameters, the block
    entry and the bypass fade, the session state, and the hand-offs between threads.

    Threads: the audio thread runs the block entry and the engine; the message thread runs
    construction, prepareToPlay, state saving and restoring and the editor. They share only the
    parameter atomics, the published values (single atomics), two request flags (a restored voice is
    pending; Relearn), and two copies of the learned voice: the pending one under `pendingLock` and the
    snapshot under `snapshotLock`. The audio thread only ever tries those locks. */
class OrvaneProcessor : public juce::AudioProcessor
{
public:
    OrvaneProcessor();
    ~OrvaneProcessor() override;

    const juce::String getName() const override { return "Orvane"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.01; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts list the one program by this name; a blank entry looked broken, and VST 3 validators reject it.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** What became of a state block, with the reason in words. The host is told nothing; the renderer
        tells its user. A block is taken whole or not at all; only a damaged learned voice is forgotten
        on its own, with the controls restored. */
    struct StateRestore
    {
        enum Outcome
        {
            restored,       // parameters and learned voice (possibly an unlearned one)
            voiceForgotten, // parameters restored; the voice in it was missing or damaged and is forgotten
            refused,        // not read: nothing changed
        };
        Outcome outcome = restored;
        juce::String reason; // why the block or its voice was not taken, or what of it was skipped; empty when all was taken
    };

    /** setStateInformation, saying what it did. Any bytes are safe, and quick to turn down. */
    StateRestore restoreState (const void* data, int sizeInBytes);

    /** The reason given for a block larger than maxStateBytes, for callers that check the size first. */
    static juce::String tooLargeReason();

    /** Real blocks are under a kilobyte; this leaves room and keeps the worst parse short. */
    static constexpr int maxStateBytes = 64 * 1024;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** In the Standalone app: SIGTERM and SIGINT close the app as its window's close button does,
        saving its state first. Set up once per process, on the message thread; elsewhere it does nothing. */
    static void quitOnTerminationSignals();

    //==============================================================================
    /** The parameters, for the editor's attachments and the host. */
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }

    /** The controls as they stand: each parameter limited to its range, a value that is not a number
        read as the default. */
    orvane::Controls getControls() const noexcept;

    /** Message thread: the engine takes over this voice at the start of the next block, and state saving
        sees it at once. */
    void adoptVoice (const orvane::VoiceProfile& voice);

    /** Message thread: forget the voice and learn again, from the next block. */
    void requestRelearn();

    /** The learned voice as the last block left it (or as adopted or forgotten since). */
    orvane::VoiceProfile getVoiceSnapshot() const;

    /** What the editor shows: any thread, without locking. */
    PublishedValues getPublished() const noexcept { return published.load(); }

    /** Replaces the published values until the next block ends, as if a block had shown them. */
    void setPublished (const PublishedValues& values) noexcept { published.store (values); }

    /** How much of the processed signal the block entry passes now: 1 processing, 0 bypassed, between
        while the bypass fades. */
    float getWetMix() const noexcept { return wetMix; }

    /** The engine itself, read-only: only on the thread that runs the blocks, or while none runs
        (the tools and the tests render offline). */
    const orvane::Engine& getEngine() const noexcept { return engine; }

    //==============================================================================
    /** What the host hears: Orvane's output, or one of the window's two listening aids. They are not
        parameters and are never saved; the window switches them off as it opens and closes, and a
        restored state switches them off too. */
    enum class Listening
    {
        normal,  // Orvane's output
        compare, // the dry input, at the short-term loudness of the output
        delta,   // what Orvane changes: the output less the dry input (Orvane has no latency)
    };

    /** Any thread. The block entry fades to it over 20 ms, as for the host's bypass, which wins over
        both aids. A switch made before the first block after prepareToPlay holds from that block's
        first sample: so an offline render of the delta is set up with setListening, then prepareToPlay. */
    void setListening (Listening) noexcept;
    Listening getListening() const noexcept { return listening.load(); }

    /** Called by each window as it opens and closes. While one is open the block entry measures the
        short-term loudness of the input and of the output, for Compare; at each call both aids go off. */
    void windowOpened() noexcept;
    void windowClosed() noexcept;

private:
    void runBlock (juce::AudioBuffer<float>& buffer);
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void takeHandOffs() noexcept;
    void followTransport() noexcept;
    void publishBlockEnd (juce::AudioBuffer<float>& buffer, int numSamples, float inputPeak) noexcept;
    void publishEngine (float inputLevelNow) noexcept;
    bool startListening() noexcept;
    bool comparing() const noexcept;
    void measureLoudness (const juce::AudioBuffer<float>& wet, int channels, int length) noexcept;
    void mixListening (juce::AudioBuffer<float>& piece, int channels, int length) noexcept;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float>* clarityParam = nullptr;
    std::atomic<float>* mudParam = nullptr;
    std::atomic<float>* resonanceParam = nullptr;
    std::atomic<float>* airParam = nullptr;
    std::atomic<float>* outputParam = nullptr;

    orvane::Engine engine; // audio thread, once prepared

    // Hand-offs (see the threads note above). Each restore and Relearn gets the next generation number
    // when it writes the snapshot; a block end copies the engine's voice into the snapshot only once the
    // engine has taken over the newest of them, so a save never sees an older voice than was asked for.
    std::uint64_t writeSnapshot (const orvane::VoiceProfile& voice);
    orvane::VoiceProfile profileSnapshot; // under snapshotLock
    std::uint64_t snapshotGeneration = 0; // under snapshotLock
    orvane::VoiceProfile pendingProfile;  // under pendingLock, adopted when restorePending is taken
    std::uint64_t pendingGeneration = 0;  // under pendingLock
    mutable juce::SpinLock snapshotLock;
    juce::SpinLock pendingLock; // keeps a restore from overwriting the record while the audio thread copies it
    std::atomic<bool> restorePending { false };
    std::atomic<std::uint64_t> relearnRequest { 0 }; // generation of the newest Relearn not yet taken; 0: none
    std::uint64_t adoptedGeneration = 0;              // audio thread: the newest hand-off the engine has taken
    PublishedAtomics published;

    // Block entry: pieces of at most the prepared size, each mixed with its dry copy by the bypass fade
    int maxBlockSize = 512;
    juce::AudioBuffer<float> dryBuffer;
    float wetMix = 1.0f;
    float wetMixTarget = 1.0f;
    float wetMixStep = 0.001f;
    bool prepared = false;

    bool wasPlaying = false;
    float inputLevelState = 0.0f;

    // Listening aids: the requested one (any thread), then the audio thread's fade between what is
    // heard, as weights of Orvane's output, the matched input and the delta. The fade runs at the
    // bypass fade's pace; the compare gain is taken from the measured match whenever compare is silent.
    std::atomic<Listening> listening { Listening::normal };
    std::atomic<int> openWindows { 0 };
    using ListenWeights = std::array<float, 3>;
    ListenWeights heardWeights() const noexcept;
    ListenWeights listenFrom { 1.0f, 0.0f, 0.0f }, listenTo { 1.0f, 0.0f, 0.0f };
    float listenFade = 1.0f; // 0 at the start of a fade, 1 when listenTo is reached
    bool heardSincePrepare = false;
    bool measuring = false;
    orvane::ShortTermLoudness inputLoudness, outputLoudness; // K-weighted, 3 s; audio thread
    float matchDb = 0.0f;       // output less input, as last measured with both above the gate
    bool matchMeasured = false;
    float compareDb = 0.0f;     // the gain compare applies, frozen while compare is heard
    float compareGain = 1.0f;
    bool compareMeasured = false; // whether compareDb came from a measurement

    friend struct SnapshotLockProbe; // a test holds the lock to show the audio thread never waits for it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneProcessor)
};
