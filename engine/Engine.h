#pragma once

#include "../dsp/Biquad.h"
#include "../dsp/EqFitter.h"
#include "../dsp/RingFinder.h"
#include "../dsp/VoiceProfile.h"
#include "CorrectionChain.h"
#include "Layout.h"
#include "LinearRamp.h"

#include <array>
#include <cstdint>

namespace orvane
{

/** The controls as they stand for one run: clarity, mud, resonance and air from 0 to 1, output in dB. */
struct Controls
{
    float clarity = 0.8f, mud = 0.5f, resonance = 0.6f, air = 0.4f;
    float outputDb = 0.0f;
};

/** What the engine shows the world after a run. */
struct EngineReport
{
    std::array<float, numStages> stageDb {};     // each stage's gain now, in stage order
    std::array<float, numStages> stageHoldDb {}; // its deepest dip or highest lift, relaxing at 6 dB/s
    float secondsHeard = 0.0f;                   // of singing learned, up to 30
    bool singing = false;                        // the latest frame
    float phraseSec = 0.0f;                      // how long the present phrase has been sung
    std::array<float, maxRings> notchHz {};      // 0: no notch
    std::array<float, maxRings> notchDb {};
    std::array<float, numLearnedSections> appliedGains {}; // the learned EQ as heard (clarity and glide)
    std::array<float, numLearnedSections> fittedGains {};  // as fitted, before clarity
    int mudBand = bands::defaultMud, honkBand = bands::defaultHonk;
    double ringSearchPitchedSec = 0.0;          // clearly pitched singing analysed, of the 30 s it needs
    std::int64_t ringSearchFrames = 0;          // unpitched frames heard (breaths, consonants)
};

/** The analysis front end's latest values: the fast envelopes (power) and the last complete frame. */
struct Analysis
{
    double lowMidEnv = 0.0, presenceEnv = 0.0, totalEnv = 0.0, airEnv = 0.0, bodyEnv = 0.0;
    int frameLength = 480;
    std::array<float, numBands> bandLevelDb {}; // relative to the frame's power
    float frameLevelDb = -100.0f;
    float mudLevelDb = -200.0f;
    float presenceLevelDb = -200.0f;
};

/** Orvane's signal path: learns a voice, evens it out against the reference curve with the learned EQ,
    runs the four signal-following stages, finds the rings and notches them.

    One thread at a time uses it; handing values between threads is the caller's job. Only prepare
    allocates; process and everything else never allocate, lock or call the system. */
class Engine
{
public:
    Engine();

    /** Sizes everything for a sample rate (not finite or not positive: 48 kHz), with the output gain
        at the control's value. Allocates. */
    void prepare (double sampleRate, const Controls& controls);

    /** Clears every filter, envelope and stage, keeping what was learned. */
    void resetPlayback() noexcept;

    /** Runs samples through, in place. One channel when `second` is null; two run as a stereo pair,
        analysed as their mean. */
    void process (float* first, float* second, int numSamples, const Controls& controls) noexcept;

    /** Takes over a learned voice: the learned EQ is fitted at once and applied from the next run. */
    void adoptVoice (const VoiceProfile& voice) noexcept;

    /** Forgets the voice and starts learning again; the learned EQ glides out. */
    void forgetVoice() noexcept;

    /** The host's transport started: a voice heard for 10 s counts as learned, an open ring search
        closes once the voice is learned, and the new pass starts from neutral filters, with the
        analysis frames and the ring search's frames counting from the next sample. */
    void transportStarted() noexcept;

    const VoiceProfile& voice() const noexcept { return liveProfile; }
    EngineReport report() const noexcept;
    const Analysis& analysis() const noexcept { return front; }

    /** The coefficients a chain slot runs with now. */
    const BiquadCoeffs& sectionCoefficients (int slot) const noexcept { return correctionChain.coeffs[(size_t) slot]; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    // Signal path steps, each in the source of its concern
    void designAnalysisBanks() noexcept;
    void processSamples (float* first, float* second, int numSamples, bool stereo) noexcept;
    template <simd::Isa> void runSamples (float* first, float* second, int numSamples, bool stereo) noexcept;
#if ORVANE_X86_VARIANTS
    ORVANE_TARGET_AVX512 void processSamplesAvx512 (float* first, float* second, int numSamples, bool stereo) noexcept;
    ORVANE_TARGET_AVX2 void processSamplesAvx2 (float* first, float* second, int numSamples, bool stereo) noexcept;
#endif
    template <simd::Isa> void analyseRun (const double* x, int numSamples) noexcept;
    void completeFrame() noexcept;
    bool isSingingFrame() const noexcept;
    void learnFromFrame() noexcept;
    void controlTick() noexcept;
    void setTargets (bool finishFit) noexcept;
    void applyLearnedEq() noexcept;
    void glideLearnedGains() noexcept;
    void updateDips (float w, bool active) noexcept;
    void updateLifts (float w, bool active) noexcept;
    void updateRingNotches() noexcept;
    void finishRings (bool finishFit) noexcept;
    void updateHolds (int numSamples) noexcept;

    void setChainSection (int slot, const BiquadCoeffs& c) noexcept
    {
        if (pending.to > pending.from)
            pending.run (correctionChain, outputGain); // those samples were heard with the old coefficients
        correctionChain.set (slot, c);
    }

    VoiceProfile liveProfile;
    double sampleRate = 48000.0;
    simd::Isa path = simd::isa(); // the build of the per-sample loop this process runs

    //==============================================================================
    // Analysis front end: the band-passes on the mono mix, side by side. Lanes 0..20 are the
    // third-octave bands, 21..23 silent, 24..31 the sixth-octave honk bands; laneEnergy sums each
    // lane's squared output over the frame.
    static constexpr int numLanes = 32, honkLane = 24;
    BandPassBank<numLanes> analysisBank;
    alignas (64) std::array<double, numLanes> laneEnergy {};
    alignas (64) std::array<double, 8> honkBandPower {};
    Analysis front;
    double frameEnergy = 0.0;
    int frameFill = 0;
    double levelHoldDb = -100.0;
    double c15 = 0.0, c2 = 0.0, c5 = 0.0;
    bool frameReady = false;
    bool singingDetected = false;
    int controlCounter = 0;
    int learnFrameCounter = 0;

    // The controls of the present run
    float clarity = 0.8f, mud = 0.5f, resonance = 0.6f, air = 0.4f;

    //==============================================================================
    // The signal-following stages (dB, single precision), in stage order
    float mudDipGain = 0.0f, honkDipGain = 0.0f;
    float mudDipDesigned = 1000.0f, honkDipDesigned = 1000.0f;
    float presenceLiftGain = 0.0f, airLiftGain = 0.0f;
    float presenceLiftDesigned = 1000.0f, airLiftDesigned = 1000.0f;
    float darknessDb = 0.0f;
    float voicedSec = 0.0f;
    float unvoicedSec = 1.0f;
    // One-pole coefficients per control tick, 1 - exp(-16 / (tau fs))
    struct StageCoefficients
    {
        float mudAttack = 0.0f, honkAttack = 0.0f, dipRelease = 0.0f;
        float presenceAttack = 0.0f, presenceRelease = 0.0f, airAttack = 0.0f, airRelease = 0.0f;
        float darknessFast = 0.0f, darknessSlow = 0.0f, darknessDecay = 0.0f;
    };
    StageCoefficients stageCoefficients;
    std::array<float, numStages> holdDb {};
    std::array<float, numStages> stageExtremes {}; // of one run

    //==============================================================================
    // Correction chain and output gain
    CorrectionChain correctionChain;
    PendingSamples pending;
    LinearRamp outputGain;
    float notchResonance = -1.0f; // the resonance the notches were designed for; -1: redesign
    std::array<float, maxRings> notchHz {}, notchDb {};

    //==============================================================================
    // Learned correction
    EqFitter eqFitter;
    std::array<float, numLearnedSections> fittedGains {};
    std::array<float, numLearnedSections> appliedGains {};
    std::array<float, numLearnedSections> designedGains {};
    bool eqDirty = true;
    float glideCoeff = 0.01f;
    int mudBand = bands::defaultMud;
    int honkBand = bands::defaultHonk;

    //==============================================================================
    // Ring search (fed only while it is open)
    RingFinder ringFinder;
};

} // namespace orvane
