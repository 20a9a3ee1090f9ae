#include "RingFinder.h"

#include <algorithm>
#include <cmath>

namespace orvane
{

namespace
{
// Quarter-semitone span around a ring bin's centre: 2^(-1/96) and 2^(1/96).
constexpr double spanBelow = 0.9928057204912689;
constexpr double spanAbove = 1.007246412223704;

// More than the grid has bins, so every candidate finds a place.
constexpr int maxCandidates = 160;

double ringBinHz (int b) noexcept
{
    return 1000.0 * std::pow (2.0, b / 48.0);
}

std::vector<float> periodicHann (int size)
{
    std::vector<float> w ((size_t) size);
    for (int j = 0; j < size; ++j)
        w[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * j / size));
    return w;
}

// cos and sin of 2 pi k / size for k < size / 2, interleaved: the twiddles that join the two
// half-size transforms of the even and odd samples into the real transform.
std::vector<double> halfTurnTwiddles (int size)
{
    std::vector<double> t ((size_t) size);
    for (int k = 0; k < size / 2; ++k)
    {
        t[(size_t) (2 * k)] = std::cos (2.0 * M_PI * k / size);
        t[(size_t) (2 * k + 1)] = std::sin (2.0 * M_PI * k / size);
    }
    return t;
}

int orderOf (int size) noexcept
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}

// Spectrum bins k (1 .. size/2 - 1) with 500 Hz < k * binHz < 10 kHz; lo > hi when there are none.
void referenceSpan (int frameSize, double fs, std::int32_t& lo, std::int32_t& hi)
{
    const double binHz = fs / frameSize;
    lo = 1;
    hi = 0;
    bool found = false;
    for (int k = 1; k <= frameSize / 2 - 1; ++k)
    {
        const double f = k * binHz;
        if (500.0 < f && f < 10000.0)
        {
            if (! found)
                lo = k;
            hi = k;
            found = true;
        }
    }
}

// Element of rank count/2 in ascending order (the upper middle for an even count).
double upperMedian (std::vector<double>& v) noexcept
{
    const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}
} // namespace

RingFinder::RingFinder() = default;
RingFinder::~RingFinder() = default;
RingFinder::RingFinder (RingFinder&&) noexcept = default;
RingFinder& RingFinder::operator= (RingFinder&&) noexcept = default;

void RingFinder::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    pitchFrameSize = sampleRate > 60000.0 ? 8192 : 4096;
    levelFrameSize = pitchFrameSize / 2;
    nBins = 3 * 48 + 1; // three octaves of quarter semitones, 1 kHz to 8 kHz inclusive

    const int order = orderOf (pitchFrameSize);
    pitchFft = std::make_unique<ComplexFft> (order - 1);
    levelFft = std::make_unique<ComplexFft> (order - 2);
    pitchTwiddle = halfTurnTwiddles (pitchFrameSize);
    levelTwiddle = halfTurnTwiddles (levelFrameSize);
    pitchWindow = periodicHann (pitchFrameSize);
    levelWindow = periodicHann (levelFrameSize);

    const auto n = (size_t) pitchFrameSize;
    const auto bins = (size_t) nBins;
    inputRing.assign (n, 0.0f);
    confidenceHistory.assign (n / 64 + 2, 0.0f);
    f0History.assign (n / 64 + 2, 0.0f);
    fftRe.assign (n, 0.0f); // the upper halves are scratch for the join of the two half transforms
    fftIm.assign (n, 0.0f);
    powerSpectrum.assign (n, 0.0); // bins below n / 2, scratch above

    levelSum.assign (bins, 0.0);
    excessSum.assign ((size_t) numPitchRows * bins, 0.0);
    excessCount.assign ((size_t) numPitchRows * bins, 0.0);
    meanLevel.assign (bins, 0.0);
    medianExcess.assign (bins, 0.0);
    meanProminence.assign (bins, -99.0);
    medianProminence.assign (bins, -99.0);
    meanMask.assign (bins, 0);
    medianMask.assign (bins, 0);

    harmonics.clear();
    harmonics.reserve (256);
    neighbourLevels.clear();
    neighbourLevels.reserve (256);
    harmonicsByFrequency.clear();
    harmonicsByFrequency.reserve (256);
    rowValues.clear();
    rowValues.reserve (numPitchRows);
    prominenceScratch.clear();
    prominenceScratch.reserve (68);

    // Pitch tracker on a copy decimated to about 11 kHz, low-passed twice at 0.4 of the new rate.
    decimation = std::max (1, (int) std::lround (sampleRate / 11025.0));
    decimatedRate = sampleRate / decimation;
    const auto lp = BiquadCoeffs::lowPass (0.4 * decimatedRate, sampleRate);
    lowpass[0].c = lp;
    lowpass[1].c = lp;
    trackerWindowLength = std::clamp ((int) std::lround (0.032 * decimatedRate), 1, decimatedRingSize);
    minLag = std::max (2, (int) std::floor (decimatedRate / 1000.0));
    maxLag = std::min (trackerWindowLength - 8, (int) std::ceil (decimatedRate / 70.0));
    trackerHop = std::max (1, (int) std::lround (0.005 * decimatedRate));
    decimatedRing.assign ((size_t) decimatedRingSize, 0.0f);
    trackerWindow.assign ((size_t) trackerWindowLength, 0.0f);
    trackerSamples.assign ((size_t) trackerWindowLength + 16, 0.0); // the widest kernel reads up to 15 past the end
    lagCorrelation.assign ((size_t) std::max (1, maxLag + 1), 0.0);
    correlate = correlationKernels().back();

    // Level frames: each ring bin's spectrum span, fixed by the frame size and sample rate.
    const double levelBinHz = sampleRate / levelFrameSize;
    const int lastBin = levelFrameSize / 2 - 1;
    levelBinLo.assign (bins, 1);
    levelBinHi.assign (bins, 0);
    levelBinEmpty.assign (bins, 0);
    for (int b = 0; b < nBins; ++b)
    {
        const double c = ringBinHz (b);
        const int lo = std::max (1, (int) std::floor (c * spanBelow / levelBinHz));
        const int hi = std::min (lastBin, (int) std::floor (c * spanAbove / levelBinHz) + 1);
        levelBinLo[(size_t) b] = lo;
        levelBinHi[(size_t) b] = hi;
        levelBinEmpty[(size_t) b] = lo > hi ? 1 : 0;
    }
    referenceSpan (levelFrameSize, sampleRate, levelRefLo, levelRefHi);
    referenceSpan (pitchFrameSize, sampleRate, pitchRefLo, pitchRefHi);

    // The recent peaks sink 6 dB per second, stepped once per hop.
    levelPeakDecayDb = 6.0 * ((levelFrameSize / 4) / sampleRate);
    pitchPeakDecayDb = 6.0 * ((pitchFrameSize / 4) / sampleRate);

    reset();
}

void RingFinder::reset() noexcept
{
    std::fill (levelSum.begin(), levelSum.end(), 0.0);
    std::fill (excessSum.begin(), excessSum.end(), 0.0);
    std::fill (excessCount.begin(), excessCount.end(), 0.0);
    frameCount = 0;
    pitchedSeconds = 0.0;
    pitchHist.fill (0.0);

    restartFrames();
}

void RingFinder::restartFrames() noexcept
{
    inputWriteIndex = levelHopCounter = pitchHopCounter = historyIndex = historyCounter = 0;
    levelPeakDb = pitchPeakDb = -120.0;

    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (confidenceHistory.begin(), confidenceHistory.end(), 0.0f);
    std::fill (f0History.begin(), f0History.end(), 0.0f);
    std::fill (decimatedRing.begin(), decimatedRing.end(), 0.0f);

    confidence = f0 = 0.0f;
    for (auto& s : lowpass)
        s.reset();
    decimatedWriteIndex = decimationCounter = trackerHopCounter = 0;

    harmonics.clear();
    neighbourLevels.clear();
}

void RingFinder::prominence (const std::vector<double>& values, const std::vector<char>& mask,
                             std::vector<double>& out) noexcept
{
    const int n = (int) std::min ({ (size_t) nBins, values.size(), mask.size(), out.size() });
    std::fill (out.begin(), out.end(), -99.0);

    for (int b = 0; b < n; ++b)
    {
        if (mask[(size_t) b] == 0)
            continue;

        prominenceScratch.clear();
        for (int d = 2; d <= 16; ++d)
        {
            for (const int nb : { b - d, b + d })
                if (nb >= 0 && nb < n && mask[(size_t) nb] != 0)
                    prominenceScratch.push_back (values[(size_t) nb]);
        }

        if (prominenceScratch.size() >= 6)
            out[(size_t) b] = values[(size_t) b] - upperMedian (prominenceScratch);
    }
}

RingFinder::Result RingFinder::finish() noexcept
{
    Result result;
    const auto bins = (size_t) nBins;
    if (levelSum.size() < bins || meanLevel.size() < bins)
        return result; // never prepared: nothing was gathered

    // Mean level of the unpitched frames, and per bin the median over sung semitones of the
    // harmonic excess within one bin either side.
    const bool enoughFrames = frameCount >= 31;
    for (size_t b = 0; b < bins; ++b)
    {
        meanLevel[b] = frameCount > 0 ? levelSum[b] / (double) frameCount : 0.0;
        // A span that lies beyond the spectrum was never measured and carries no value.
        meanMask[b] = (enoughFrames && levelBinEmpty[b] == 0) ? 1 : 0;
        medianExcess[b] = 0.0;
        medianMask[b] = 0;

        rowValues.clear();
        for (int r = 0; r < numPitchRows; ++r)
        {
            double s = 0.0, c = 0.0;
            for (size_t nb = (b > 0 ? b - 1 : 0); nb <= std::min (b + 1, bins - 1); ++nb)
            {
                s += excessSum[(size_t) r * bins + nb];
                c += excessCount[(size_t) r * bins + nb];
            }
            if (c >= 3.0)
                rowValues.push_back (s / c);
        }

        if (rowValues.size() > 5)
        {
            medianMask[b] = 1;
            medianExcess[b] = upperMedian (rowValues);
        }
    }

    prominence (meanLevel, meanMask, meanProminence);
    prominence (medianExcess, medianMask, medianProminence);

    // Rings: local peaks of the level prominence that sung harmonics confirm; the weaker the
    // harmonic evidence e, the higher the level peak a must stand (0.75 min(e, 8) + a >= 7).
    std::array<std::pair<int, double>, maxCandidates> candidates {};
    int numCandidates = 0;
    for (int b = 1; b + 1 < nBins && numCandidates < maxCandidates; ++b)
    {
        const double a = meanProminence[(size_t) b];
        if (! (a >= 3.0 && meanProminence[(size_t) b - 1] <= a && meanProminence[(size_t) b + 1] <= a))
            continue;

        double e = -99.0;
        for (int nb = std::max (0, b - 2); nb <= std::min (nBins - 1, b + 2); ++nb)
            e = std::max (e, medianProminence[(size_t) nb]);

        if (! (e >= 1.0 && 0.75 * std::min (e, 8.0) + a >= 7.0))
            continue;

        // Strongest first; a newcomer goes after every candidate at least as strong.
        int pos = numCandidates;
        while (pos > 0 && candidates[(size_t) pos - 1].second < a)
        {
            candidates[(size_t) pos] = candidates[(size_t) pos - 1];
            --pos;
        }
        candidates[(size_t) pos] = { b, a };
        ++numCandidates;
    }

    // At most four, strongest first. One resonance gets one notch: a candidate closer to a stronger
    // ring than that ring's notch is wide (f/8 at Q 8) is its skirt, not a ring of its own.
    std::array<std::pair<int, double>, maxRings> list {};
    int listSize = 0;
    for (int i = 0; i < numCandidates && listSize < maxRings; ++i)
    {
        const double hz = ringBinHz (candidates[(size_t) i].first);
        bool skirt = false;
        for (int k = 0; k < listSize; ++k)
        {
            const double ringHz = ringBinHz (list[(size_t) k].first);
            skirt = skirt || std::abs (hz - ringHz) < ringHz / 8.0;
        }
        if (! skirt)
            list[(size_t) listSize++] = candidates[(size_t) i];
    }

    result.ringCount = listSize;
    for (int k = 0; k < listSize; ++k)
        result.rings[(size_t) k] = { (float) ringBinHz (list[(size_t) k].first), (float) list[(size_t) k].second };

    // Pitch range: the 20th and 80th percentiles of the pitched frames, at semitone centres.
    double total = 0.0;
    for (const double c : pitchHist)
        total += c;
    if (total >= 50.0)
    {
        const auto percentile = [this, total] (double share)
        {
            double running = 0.0;
            for (int e = 0; e < numHistogramBins; ++e)
            {
                running += pitchHist[(size_t) e];
                if (running >= share * total)
                    return (float) (70.0 * std::pow (2.0, (e + 0.5) / 12.0));
            }
            return (float) (70.0 * std::pow (2.0, (numHistogramBins - 0.5) / 12.0));
        };
        result.pitchLo = percentile (0.2);
        result.pitchHi = percentile (0.8);
    }

    return result;
}

float ringNotchDepthDb (float strength, float resonance) noexcept
{
    const float shape = std::clamp ((strength - 3.0f) / 2.5f, 0.3f, 1.0f);
    return 0.0f - std::min (8.0f, 1.3f * strength * shape * resonance / 0.6f);
}

BiquadCoeffs ringNotch (double frequency, double depthDb, double sampleRate) noexcept
{
    return BiquadCoeffs::peaking (limitFrequency (frequency, sampleRate), depthDb, 8.0, sampleRate);
}

bool ringNotched (double frequency, double sampleRate) noexcept
{
    return frequency > 0.0 && limitFrequency (frequency, sampleRate) == frequency;
}

} // namespace orvane
