#pragma once

#include "VoiceProfile.h"
#include "Biquad.h"
#include "Fft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvane
{

/** Searches for fixed narrow resonances of the microphone or room ("rings") while a voice is
    being learned, and settles the singer's pitch range on the way.

    Two independent kinds of evidence are gathered on a quarter-semitone grid from 1 kHz to 8 kHz:
    the long-term level of frames without a clear pitch (breaths, consonants, noise through the same
    chain), and how far sung harmonics stand above their neighbouring harmonics, per sung semitone.
    A ring needs both. `prepare` runs on the message thread; `feed` and `finish` run on the audio
    thread and never allocate. */
struct RingFinder
{
    static constexpr int numPitchRows = 60;
    static constexpr int numHistogramBins = 66;
    static constexpr int decimatedRingSize = 2048;

    RingFinder();
    ~RingFinder();
    RingFinder (RingFinder&&) noexcept;
    RingFinder& operator= (RingFinder&&) noexcept;

    /** Sizes everything for a sample rate (frame sizes, transforms, windows, pitch tracker), then resets. */
    void prepare (double newSampleRate);

    /** Forgets all evidence and the pitch estimate; keeps the set-up. */
    void reset() noexcept;

    /** Starts the frames and the pitch tracker afresh (hop grids, recent input, pitch history, recent
        peaks), as at a reset, but keeps the evidence gathered so far. */
    void restartFrames() noexcept;

    /** One mono input sample while the search is open. */
    void feed (double x) noexcept;

    /** The same for n samples in a row: exactly what n calls of feed do, with the stretches between
        analyses run in one loop. */
    void feed (const double* x, int n) noexcept;

    /** Per-bin height of a curve above the median of the masked bins 2..16 away; -99 where fewer
        than 6 such bins exist or the bin itself is not masked. */
    void prominence (const std::vector<double>& values, const std::vector<char>& mask, std::vector<double>& out) noexcept;

    struct Result
    {
        std::array<Ring, maxRings> rings {};
        int ringCount = 0;
        float pitchLo = 0.0f, pitchHi = 0.0f;
    };

    /** Turns the gathered evidence into at most four rings (strongest first) and the pitch range. */
    Result finish() noexcept;

    /** r(lag) = sum over j < w - lag of s[j] s[j + lag], into out[lag] for lag in minLag..maxLag; s has
        16 readable values past w. */
    using CorrelateFn = void (*) (const double* s, int w, int minLag, int maxLag, double* out) noexcept;

    /** The correlation kernels this processor runs, narrowest first; the last is the one in use. */
    static std::vector<CorrelateFn> correlationKernels();

    //==============================================================================
    // Set-up
    double sampleRate = 48000.0;
    std::int32_t pitchFrameSize = 0;
    std::int32_t levelFrameSize = 0;
    std::int32_t nBins = 145;
    // Real transforms of levelFrameSize and pitchFrameSize points, each run as a complex transform
    // of half the size on the even and odd samples, which halves the work.
    std::unique_ptr<ComplexFft> levelFft, pitchFft;
    std::vector<float> levelWindow, pitchWindow;

    // Feed: recent input, and the pitch estimate recorded every 64 samples
    std::vector<float> inputRing, confidenceHistory, f0History;
    std::vector<float> fftRe, fftIm; // the even and the odd samples of a frame, then its half-size transform, then scratch
    std::vector<double> powerSpectrum;

    // Evidence
    std::vector<double> levelSum;    // nBins: summed level relative to the 500 Hz..10 kHz power, dB
    std::vector<double> excessSum;   // numPitchRows x nBins, row-major: summed harmonic excess, dB
    std::vector<double> excessCount; // numPitchRows x nBins: harmonics summed into excessSum

    // Work areas of one pitch frame: (frequency Hz, level dB) of the counted harmonics
    std::vector<std::pair<double, double>> harmonics;
    std::vector<double> neighbourLevels;

    // Results of finish
    std::vector<double> meanLevel, medianExcess, meanProminence, medianProminence;
    std::vector<double> rowValues, prominenceScratch;
    std::vector<char> meanMask, medianMask;

    std::int64_t frameCount = 0;
    std::int32_t inputWriteIndex = 0, levelHopCounter = 0, pitchHopCounter = 0, historyIndex = 0, historyCounter = 0;
    double levelPeakDb = -120.0, pitchPeakDb = -120.0;
    double pitchedSeconds = 0.0;
    std::array<double, numHistogramBins> pitchHist {};

    // Pitch tracker
    float confidence = 0.0f, f0 = 0.0f;
    std::array<BiquadSection, 2> lowpass {};
    std::vector<float> decimatedRing, trackerWindow;
    std::int32_t decimation = 1, trackerWindowLength = 0, minLag = 2, maxLag = 0, trackerHop = 1;
    double decimatedRate = 48000.0;
    std::int32_t decimatedWriteIndex = 0, decimationCounter = 0, trackerHopCounter = 0;

private:
    // Derived from the set-up in prepare, so the audio thread repeats no per-frame set-up work.
    std::vector<double> trackerSamples;                // the tracker window in double
    std::vector<double> lagCorrelation;                // r(lag) of one tracker analysis
    CorrelateFn correlate = nullptr;                   // the widest kernel this CPU runs
    std::vector<double> levelTwiddle, pitchTwiddle;    // cos, sin of 2 pi k / frame size, interleaved
    std::vector<std::pair<double, double>> harmonicsByFrequency; // harmonics sorted, for neighbour ranges
    std::vector<std::int32_t> levelBinLo, levelBinHi;   // spectrum span of each ring bin in level frames
    std::vector<char> levelBinEmpty;                   // span lies beyond the spectrum (low sample rates)
    std::int32_t levelRefLo = 1, levelRefHi = 0;        // spectrum bins within 500 Hz..10 kHz
    std::int32_t pitchRefLo = 1, pitchRefHi = 0;
    double levelPeakDecayDb = 0.0, pitchPeakDecayDb = 0.0;

    void analysePitch() noexcept;
    void recordHistory() noexcept;
    bool frameLevelPasses (int frameSize, double& peakDb, double decayDb) noexcept;
    bool spectrum (ComplexFft& fft, const std::vector<float>& window, const std::vector<double>& twiddle,
                   int frameSize, int refLo, int refHi, double& ref) noexcept;
    void analyseLevelFrame() noexcept;
    void analysePitchFrame() noexcept;
};

/** Notch depth for a ring of the given strength at a resonance setting, in dB (never below -8). */
float ringNotchDepthDb (float strength, float resonance) noexcept;

/** The notch section for a ring: peaking, Q 8, frequency limited to 0.45 of the sample rate. */
BiquadCoeffs ringNotch (double frequency, double depthDb, double sampleRate) noexcept;

/** Whether a ring gets a notch at this sample rate. Notches stop at 0.45 of the rate, so a ring above
    that (up to and past the Nyquist frequency, as a voice learned at a higher rate can bring) would be
    notched somewhere it is not; it is left alone instead. */
bool ringNotched (double frequency, double sampleRate) noexcept;

} // namespace orvane
