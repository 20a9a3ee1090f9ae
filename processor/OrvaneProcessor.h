#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../dsp/Biquad.h"
#include "../dsp/EqFitter.h"
#include "../dsp/RingFinder.h"
#include "../dsp/VoiceProfile.h"

#include <array>
#include <atomic>

/** Orvane's audio processor: learns a voice, evens it out against a reference curve and runs
    the four signal-following stages and the ring notches.

    Threads: the audio thread runs the block entry and `process`; the message thread runs
    construction, `prepareToPlay`, state saving and restoring and the editor. The two share only
    the parameter atomics, the published values below (single atomics), the request flags
    `restorePending` and `relearnRequested`, and `profileSnapshot` under `snapshotLock`, which the
    audio thread only ever tries. Members are public so the editor and the tests can read them;
    only the audio thread writes the signal-path state. */
class OrvaneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numChainSections = 19;
    static constexpr int numStages = 4;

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
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** What became of a state block. The host is told nothing; the renderer tells its user. */
    enum class StateRestore
    {
        restored,      // parameters and learned voice (possibly an unlearned one)
        voiceDamaged,  // parameters restored; the voice in it was missing or damaged and is forgotten
        tooLarge,      // larger than any state we write: not read at all
        tooDeep,       // nested deeper than our own format, or with a document type: not read
        notAState,     // not a state block of this plug-in
    };

    /** setStateInformation, saying what it did. Any bytes are safe, and quick to turn down. */
    StateRestore restoreState (const void* data, int sizeInBytes);
    static juce::String describe (StateRestore);

    /** Real blocks are under a kilobyte; this leaves room and keeps the worst parse short. */
    static constexpr int maxStateBytes = 64 * 1024;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** In the Standalone app: SIGTERM and SIGINT close the app as its window's close button does,
        saving its state first. Set up once per process, on the message thread; elsewhere it does nothing. */
    static void quitOnTerminationSignals();

    //==============================================================================
    // Signal path (audio thread)
    void resetPlayback() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Learning and fitting
    void setTargets (bool finishFit) noexcept;
    void updateEq (bool) noexcept;
    void finishRings (bool finishFit) noexcept;

    //==============================================================================
    // Parameters
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float>* clarityParam = nullptr;
    std::atomic<float>* mudParam = nullptr;
    std::atomic<float>* resonanceParam = nullptr;
    std::atomic<float>* airParam = nullptr;
    std::atomic<float>* outputParam = nullptr;

    //==============================================================================
    // The learned voice: three copies (see the threads note above)
    orvane::VoiceProfile liveProfile;     // audio thread only
    orvane::VoiceProfile profileSnapshot; // under snapshotLock
    orvane::VoiceProfile pendingProfile;  // under pendingLock, adopted when restorePending is taken
    juce::SpinLock snapshotLock;
    juce::SpinLock pendingLock; // keeps a restore from overwriting the record while the audio thread copies it
    std::atomic<bool> restorePending { false };
    std::atomic<bool> relearnRequested { false };

    //==============================================================================
    // Block entry
    int maxBlockSize = 512;
    juce::AudioBuffer<float> dryBuffer;
    float wetMix = 1.0f;
    float wetMixTarget = 1.0f;
    float wetMixStep = 0.001f;
    bool prepared = false;

    //==============================================================================
    // Analysis front end
    double sampleRate = 48000.0;
    std::atomic<double> publishedSampleRate { 48000.0 };

    // The band-passes on the mono mix, side by side: lanes 0..20 the third-octave bands, 21..23 silent,
    // 24..31 the sixth-octave honk bands. laneEnergy sums each lane's squared output over the frame.
    static constexpr int numLanes = 32, honkLane = 24;
    orvane::BandPassBank<numLanes> analysisBank;
    alignas (64) std::array<double, numLanes> laneEnergy {};
    double frameEnergy = 0.0;
    int frameLength = 480;
    int frameFill = 0;
    double levelHoldDb = -100.0;
    double lowMidEnv = 0.0, presenceEnv = 0.0, totalEnv = 0.0, airEnv = 0.0, bodyEnv = 0.0;
    double c15 = 0.0, c2 = 0.0, c5 = 0.0;
    bool frameReady = false;
    bool singingDetected = false;
    std::array<float, orvane::numBands> bandLevelDb {};
    float frameLevelDb = -100.0f;
    float mudLevelDb = -200.0f;
    float presenceLevelDb = -200.0f;
    alignas (64) std::array<double, 8> honkBandPower {};
    int controlCounter = 0;
    bool wasPlaying = false;

    // Values of the parameters for the current block
    float clarity = 0.8f, mud = 0.5f, resonance = 0.6f, air = 0.4f;

    //==============================================================================
    // Learning
    int learnFrameCounter = 0;

    //==============================================================================
    // Dynamic stages (dB, single precision)
    float mudDipGain = 0.0f, honkDipGain = 0.0f;
    float mudDipDesigned = 1000.0f, honkDipDesigned = 1000.0f;
    float presenceLiftGain = 0.0f, airLiftGain = 0.0f;
    float presenceLiftDesigned = 1000.0f, airLiftDesigned = 1000.0f;
    float darknessDb = 0.0f;
    // One-pole coefficients of the stages per control tick, 1 - exp(-16 / (tau fs)), set in prepareToPlay
    struct StageCoefficients
    {
        float mudAttack = 0.0f, honkAttack = 0.0f, dipRelease = 0.0f;
        float presenceAttack = 0.0f, presenceRelease = 0.0f, airAttack = 0.0f, airRelease = 0.0f;
        float darknessFast = 0.0f, darknessSlow = 0.0f, darknessDecay = 0.0f;
    };
    StageCoefficients stageCoefficients;
    float voicedSec = 0.0f;
    float unvoicedSec = 1.0f;

    //==============================================================================
    // Correction chain: per channel, 0..10 learned, 11 mud, 12 honk, 13 presence, 14 air, 15..18 rings
    // Both channels carry identical coefficients, so they run side by side as the two lanes of one
    // vector; each lane's arithmetic is exactly that of an orvane::BiquadSection.
    struct CorrectionChain
    {
        using Pair = double __attribute__ ((vector_size (16)));
        using Quad = double __attribute__ ((vector_size (32))); // two sections, both lanes

        static constexpr int maxSegment = 256;
        static constexpr int maxGroup = 8; // sections that run side by side in one wavefront
        static constexpr int maxWideGroup = 16; // the same with 512-bit vectors

        // Four sections to a vector where the processor has 512-bit vectors; both layouts give the same bits.
        bool wide = false;

        std::array<orvane::BiquadCoeffs, numChainSections> coeffs {};
        std::array<Pair, numChainSections> b0, b1, b2, a1, a2, s1, s2;
        std::array<bool, numChainSections> transparent {}; // H(z) = 1: skipped while its state is zero

        CorrectionChain() noexcept;
        void set (int position, const orvane::BiquadCoeffs& c) noexcept;
        void reset() noexcept;

        /** Runs up to maxSegment samples (both lanes) through the sections in chain order, in place. */
        void run (Pair* io, int numSamples) noexcept;
    };
    CorrectionChain correctionChain;

    // Samples of the current block that have been analysed but not yet corrected: the chain runs only
    // when its coefficients are about to change, and at the end of the block.
    struct PendingChain
    {
        float* first = nullptr;
        float* second = nullptr;
        bool stereo = false;
        int from = 0, to = 0;
        std::array<CorrectionChain::Pair, CorrectionChain::maxSegment> buffer;
    };
    PendingChain pendingChain;
    void runPendingChain() noexcept;
    void setChainSection (int position, const orvane::BiquadCoeffs& c) noexcept
    {
        if (pendingChain.to > pendingChain.from)
            runPendingChain(); // those samples were heard with the old coefficients
        correctionChain.set (position, c);
    }
    float notchResonance = -1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;
    std::array<float, numStages> holdDb {}; // mud, honk, air, presence
    float inputLevelState = 0.0f;
    std::array<float, numStages> stageExtremes {}; // mud, honk, air, presence; one block

    //==============================================================================
    // Learned correction
    orvane::EqFitter eqFitter;
    std::array<float, orvane::numLearnedSections> fittedGains {};
    std::array<float, orvane::numLearnedSections> appliedGains {};
    std::array<float, orvane::numLearnedSections> designedGains {};
    bool eqDirty = true;
    float glideCoeff = 0.01f;
    int mudBand = 5;
    int honkBand = 10;

    //==============================================================================
    // Ring finder (fed only while the search is open)
    orvane::RingFinder ringFinder;

    //==============================================================================
    // Published for the editor: single atomics written by the audio thread, read without locking
    std::atomic<float> mudDipDb { 0.0f }, honkDipDb { 0.0f }, airLiftDb { 0.0f }, presenceLiftDb { 0.0f };
    std::atomic<float> mudDipHoldDb { 0.0f }, honkDipHoldDb { 0.0f }, airLiftHoldDb { 0.0f }, presenceLiftHoldDb { 0.0f };
    std::atomic<float> secondsHeard { 0.0f };
    std::atomic<bool> singingNow { false };
    std::atomic<float> inputLevel { 0.0f };
    std::array<std::atomic<float>, orvane::maxRings> ringNotchHz {};
    std::array<std::atomic<float>, orvane::maxRings> ringNotchDb {};
    std::array<std::atomic<float>, orvane::numLearnedSections> appliedGainsPublished {};
    std::atomic<int> mudBandPublished { 5 };
    std::atomic<int> honkBandPublished { 10 };

private:
    // Block entry
    void runBlock (juce::AudioBuffer<float>& buffer);

    // Signal path steps, each in the source of its concern
    void designAnalysisBanks() noexcept;
    void processSamples (float* first, float* second, int numSamples, bool stereo) noexcept;
    void analyseRun (const double* x, int numSamples) noexcept;
    void completeFrame() noexcept;
    bool isSingingFrame() const noexcept;
    void learnFromFrame() noexcept;
    void controlTick() noexcept;
    void glideLearnedGains() noexcept;
    void updateDips (float w, bool active) noexcept;
    void updateLifts (float w, bool active) noexcept;
    void updateRingNotches() noexcept;
    void publishBlockEnd (juce::AudioBuffer<float>& buffer, int numSamples, float inputPeak) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneProcessor)
};
