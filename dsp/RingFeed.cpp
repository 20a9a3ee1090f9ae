#include "RingFinder.h"
#include "Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane
{

namespace
{
// Harmonics within a third of an octave of each other are neighbours: |log2(fj / fi)| < 1/3.
const double thirdOctaveUp = std::pow (2.0, 1.0 / 3.0);
const double thirdOctaveDown = std::pow (2.0, -1.0 / 3.0);

// r(lag) = sum over j < w - lag of s[j] * s[j + lag], for every lag in minLag..maxLag. The samples are
// floats widened to double, so every product is exact and only the order of the additions could
// matter: lane k of eight running sums takes the terms with j = k (mod 8), and the lanes are always
// combined the same way, so the result is identical whichever instruction set runs the kernel.
// Several lags share each load of s[j].
#if defined(__GNUC__) || defined(__clang__)
typedef double Lanes2 __attribute__ ((vector_size (16), aligned (8), may_alias));
typedef double Lanes4 __attribute__ ((vector_size (32), aligned (8), may_alias));

// Lanes is the widest vector the path holds in registers: eight running sums are 8 / width of them.
template <int block, typename Lanes = Lanes4>
ORVANE_ALWAYS_INLINE void correlateLags (const double* s, int w, int lag, double* out) noexcept
{
    constexpr int width = (int) (sizeof (Lanes) / sizeof (double)), parts = 8 / width;
    Lanes acc[block][parts] {};
    const int common = w - (lag + block - 1);
    int j = 0;
    for (; j + 8 <= common; j += 8)
    {
        // Loaded by copy: the window is aligned only to a double, and SSE2 faults on unaligned operands.
        Lanes x[parts], y;
        for (int p = 0; p < parts; ++p)
            std::memcpy (&x[p], s + j + width * p, sizeof (Lanes));
        for (int b = 0; b < block; ++b)
            for (int p = 0; p < parts; ++p)
            {
                std::memcpy (&y, s + j + lag + b + width * p, sizeof (Lanes));
                acc[b][p] += x[p] * y;
            }
    }

    for (int b = 0; b < block; ++b)
    {
        double a[8];
        for (int p = 0; p < parts; ++p)
            for (int k = 0; k < width; ++k)
                a[width * p + k] = acc[b][p][k];
        for (int i = j; i < w - lag - b; ++i)
            a[i % 8] += s[i] * s[i + lag + b];
        out[lag + b] = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
    }
}
#else
template <int block>
inline void correlateLags (const double* s, int w, int lag, double* out) noexcept
{
    for (int b = 0; b < block; ++b)
    {
        double a[8] {};
        for (int i = 0; i < w - lag - b; ++i)
            a[i % 8] += s[i] * s[i + lag + b];
        out[lag + b] = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
    }
}
#endif

// Sum of x[j]^2 in double, in eight interleaved running sums so the loop vectorises.
double sumOfSquares (const float* x, int n) noexcept
{
    double a[8] {};
    int j = 0;
    for (; j + 8 <= n; j += 8)
        for (int k = 0; k < 8; ++k)
            a[k] += (double) x[j + k] * (double) x[j + k];
    for (; j < n; ++j)
        a[j % 8] += (double) x[j] * (double) x[j];
    return ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
}

template <int block, typename... Lanes>
ORVANE_ALWAYS_INLINE void correlateBody (const double* s, int w, int minLag, int maxLag, double* out) noexcept
{
    int lag = minLag;
    for (; lag + block - 1 <= maxLag; lag += block)
        correlateLags<block, Lanes...> (s, w, lag, out);
    for (; lag <= maxLag; ++lag)
        correlateLags<1, Lanes...> (s, w, lag, out);
}

// Vectors of two doubles: wider ones would not stay in SSE2's or NEON's registers.
void correlatePortable (const double* s, int w, int minLag, int maxLag, double* out) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    correlateBody<2, Lanes2> (s, w, minLag, maxLag, out);
#else
    correlateBody<2> (s, w, minLag, maxLag, out);
#endif
}

#if ORVANE_X86_VARIANTS
__attribute__ ((target ("avx2,fma"))) void correlateWide (const double* s, int w, int minLag, int maxLag,
                                                           double* out) noexcept
{
    correlateBody<4> (s, w, minLag, maxLag, out);
}

// All eight running sums of a lag in one vector: the same sums, the same multiply-adds. The last few
// terms of each lag go in as whole vectors too, lanes past the end keeping their sums; the window has
// room for that (see prepare).
typedef double Lanes8 __attribute__ ((vector_size (64), aligned (8), may_alias));
typedef long long Index8 __attribute__ ((vector_size (64)));

template <int block>
__attribute__ ((target ("avx512f,fma"), always_inline)) inline void correlateLags8 (const double* s, int w, int lag,
                                                                                     double* out) noexcept
{
    Lanes8 acc[block] {};
    const int common = w - (lag + block - 1);
    int j = 0;
    for (; j + 8 <= common; j += 8)
    {
        const Lanes8 x = *reinterpret_cast<const Lanes8*> (s + j);
        for (int b = 0; b < block; ++b)
            acc[b] += x * *reinterpret_cast<const Lanes8*> (s + j + lag + b);
    }

    const Index8 lane { 0, 1, 2, 3, 4, 5, 6, 7 };
    for (int b = 0; b < block; ++b)
    {
        const int end = w - lag - b;
        for (int i = j; i < end; i += 8)
        {
            const Lanes8 sum = acc[b] + *reinterpret_cast<const Lanes8*> (s + i) * *reinterpret_cast<const Lanes8*> (s + i + lag + b);
            acc[b] = lane + i < end ? sum : acc[b];
        }
        const Lanes8& a = acc[b];
        out[lag + b] = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
    }
}

__attribute__ ((target ("avx512f,fma"))) void correlateWidest (const double* s, int w, int minLag, int maxLag,
                                                                double* out) noexcept
{
    int lag = minLag;
    for (; lag + 7 <= maxLag; lag += 8)
        correlateLags8<8> (s, w, lag, out);
    for (; lag <= maxLag; ++lag)
        correlateLags8<1> (s, w, lag, out);
}
#endif

// The frame's samples in time order, windowed, split into the even ones (re) and the odd ones (im).
// The frame starts at src[read] and wraps to src[0] after firstRun samples.
void splitWindowed (const float* src, int read, int firstRun, const float* win, int frameSize, float* re, float* im) noexcept
{
    const float* a = src + read;
    int j = 0;
    for (; j + 1 < firstRun; j += 2)
    {
        re[j / 2] = a[j] * win[j];
        im[j / 2] = a[j + 1] * win[j + 1];
    }
    if (j < firstRun) // a pair across the wrap
    {
        re[j / 2] = a[j] * win[j];
        im[j / 2] = src[0] * win[j + 1];
        j += 2;
    }
    const float* b = src + (j - firstRun); // sample j of the frame, after the wrap
    for (int i = 0; j + i < frameSize; i += 2)
    {
        re[(j + i) / 2] = b[i] * win[j + i];
        im[(j + i) / 2] = b[i + 1] * win[j + i + 1];
    }
}

// The power spectrum of the real frame from the half-size transform Z of its even and odd samples.
// Bins k and half - k share Z[k] and Z[half - k]: with T = e^(-2 pi i k / size) B[k],
// X[k] = A[k] + T and X[half - k] = conj (A[k] - T). Z[half - k] is read through reversed copies so the
// loop runs forward and vectorises.
void joinHalves (float* zr, float* zi, const double* tw, int half, double* p) noexcept
{
    const int quarter = half / 2;
    // Reversed copies of Z[half - k] for k = 1..quarter, in the spare room above the transform.
    float* rr = zr + half;
    float* ri = zi + half;
    for (int k = 1; k <= quarter; ++k)
    {
        rr[k] = zr[half - k];
        ri[k] = zi[half - k];
    }
    double* upper = p + half; // X[half - k] for k = 1..quarter, reversed below
    for (int k = 1; k <= quarter; ++k)
    {
        const double zkr = zr[k], zki = zi[k];
        const double cr = rr[k], ci = -(double) ri[k];
        const double ar = 0.5 * (zkr + cr), ai = 0.5 * (zki + ci);
        const double br = 0.5 * (zki - ci), bi = -0.5 * (zkr - cr);
        const double c = tw[2 * k], s = -tw[2 * k + 1];
        const double tr = c * br - s * bi, ti = c * bi + s * br;
        p[k] = (ar + tr) * (ar + tr) + (ai + ti) * (ai + ti);
        upper[k] = (ar - tr) * (ar - tr) + (ai - ti) * (ai - ti);
    }
    for (int k = 1; k <= quarter; ++k)
        p[half - k] = upper[k];
}
} // namespace

std::vector<RingFinder::CorrelateFn> RingFinder::correlationKernels()
{
    std::vector<CorrelateFn> kernels { correlatePortable };
#if ORVANE_X86_VARIANTS
    const auto path = simd::isa();
    if (path >= simd::Isa::avx2 && simd::cpuHas ("fma"))
        kernels.push_back (correlateWide);
    if (path >= simd::Isa::avx512 && simd::cpuHas ("fma"))
        kernels.push_back (correlateWidest);
#endif
    return kernels;
}

void RingFinder::feed (double input) noexcept
{
    if (inputRing.empty())
        return;

    // Only finite input can be analysed; anything else counts as silence.
    const float x = std::isfinite (input) ? (float) input : 0.0f;

    // Pitch tracker: anti-alias, decimate, analyse every trackerHop decimated samples.
    const double y = lowpass[1].process (lowpass[0].process ((double) x));
    if (++decimationCounter >= decimation)
    {
        decimationCounter = 0;
        decimatedRing[(size_t) decimatedWriteIndex] = (float) y;
        decimatedWriteIndex = (decimatedWriteIndex + 1) % decimatedRingSize;

        if (++trackerHopCounter >= trackerHop)
        {
            trackerHopCounter = 0;
            analysePitch();
        }
    }

    if (historyCounter++ >= 63)
    {
        historyCounter = 0;
        recordHistory();
    }

    inputRing[(size_t) inputWriteIndex] = x;
    if (++inputWriteIndex >= pitchFrameSize)
        inputWriteIndex = 0;

    if (++levelHopCounter >= pitchFrameSize / 8)
    {
        levelHopCounter = 0;
        analyseLevelFrame();
    }

    if (++pitchHopCounter >= pitchFrameSize / 4)
    {
        pitchHopCounter = 0;
        analysePitchFrame();
    }
}

void RingFinder::feed (const double* x, int n) noexcept
{
    if (inputRing.empty())
        return;

    for (int i = 0; i < n;)
    {
        // Samples before the next one that starts an analysis or records the pitch need only the
        // low-pass, the decimated ring and the input ring.
        const int untilTracker = (decimation - decimationCounter) + (trackerHop - 1 - trackerHopCounter) * decimation;
        const int untilHistory = 64 - historyCounter;
        const int untilLevel = pitchFrameSize / 8 - levelHopCounter;
        const int untilPitch = pitchFrameSize / 4 - pitchHopCounter;
        const int quiet = std::min ({ n - i, untilTracker, untilHistory, untilLevel, untilPitch }) - 1;

        if (quiet > 0)
        {
            auto lp0 = lowpass[0], lp1 = lowpass[1];
            int counter = decimationCounter, decimatedIndex = decimatedWriteIndex, write = inputWriteIndex;
            for (int j = i; j < i + quiet; ++j)
            {
                const float v = std::isfinite (x[j]) ? (float) x[j] : 0.0f;
                const double y = lp1.process (lp0.process ((double) v));
                if (++counter >= decimation)
                {
                    counter = 0;
                    decimatedRing[(size_t) decimatedIndex] = (float) y;
                    decimatedIndex = (decimatedIndex + 1) % decimatedRingSize;
                    ++trackerHopCounter;
                }
                inputRing[(size_t) write] = v;
                if (++write >= pitchFrameSize)
                    write = 0;
            }
            lowpass[0] = lp0;
            lowpass[1] = lp1;
            decimationCounter = counter;
            decimatedWriteIndex = decimatedIndex;
            inputWriteIndex = write;
            historyCounter += quiet;
            levelHopCounter += quiet;
            pitchHopCounter += quiet;
            i += quiet;
        }

        feed (x[i++]);
    }
}

void RingFinder::recordHistory() noexcept
{
    confidenceHistory[(size_t) historyIndex] = confidence;
    f0History[(size_t) historyIndex] = f0;
    historyIndex = (historyIndex + 1) % (std::int32_t) confidenceHistory.size();
}

// Normalised square difference over the last 32 ms: n(t) = 2 r(t) / m(t), with r the
// autocorrelation and m the energy of both overlapping parts. The pitch is the highest point
// after the function first goes negative, taken at a whole lag.
void RingFinder::analysePitch() noexcept
{
    const int w = trackerWindowLength;
    double* s = trackerSamples.data();
    double energy = 0.0;
    int read = (decimatedWriteIndex - w + decimatedRingSize) % decimatedRingSize;
    for (int j = 0; j < w; ++j)
    {
        const float v = decimatedRing[(size_t) read];
        trackerWindow[(size_t) j] = v;
        s[j] = (double) v;
        energy += s[j] * s[j];
        if (++read == decimatedRingSize)
            read = 0;
    }

    confidence = 0.0f;
    f0 = 0.0f;
    if (energy < w * 1e-9 || minLag > maxLag)
        return;

    correlate (s, w, minLag, maxLag, lagCorrelation.data());

    double m = 2.0 * energy;
    for (int tau = 1; tau < minLag; ++tau)
        m -= s[tau - 1] * s[tau - 1] + s[w - tau] * s[w - tau];

    float best = 0.0f;
    int bestLag = 0;
    bool wentNegative = false;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        m -= s[tau - 1] * s[tau - 1] + s[w - tau] * s[w - tau];
        const float n = m > 1e-12 ? (float) (2.0 * lagCorrelation[(size_t) tau] / m) : 0.0f;

        if (n < 0.0f)
            wentNegative = true;
        else if (wentNegative && n > best)
        {
            best = n;
            bestLag = tau;
        }
    }

    confidence = std::min (1.0f, best);
    f0 = bestLag > 0 ? (float) (decimatedRate / bestLag) : 0.0f;
}

// Energy of the frameSize most recent input samples, and the level gate shared by both frame
// kinds: at least -55 dBFS and no more than 30 dB below the kind's recent peak.
bool RingFinder::frameLevelPasses (int frameSize, double& peakDb, double decayDb) noexcept
{
    int read = inputWriteIndex - frameSize;
    if (read < 0)
        read += pitchFrameSize;
    const int firstRun = std::min (frameSize, pitchFrameSize - read);
    const double energy = sumOfSquares (inputRing.data() + read, firstRun)
                          + sumOfSquares (inputRing.data(), frameSize - firstRun);

    const double frameDb = 10.0 * std::log10 (energy / frameSize + 1e-20);
    peakDb = std::max (peakDb - decayDb, frameDb);
    return frameDb >= -55.0 && frameDb >= peakDb - 30.0;
}

// Windowed power spectrum of the frameSize most recent samples into powerSpectrum[1 .. size/2 - 1],
// with ref the power between 500 Hz and 10 kHz. False when there is nothing to compare against.
// The even and odd samples go in as the real and imaginary parts of one half-size complex
// transform Z, and X[k] = A[k] + e^(-2 pi i k / size) B[k] rebuilds the real transform, with
// A[k] = (Z[k] + conj Z[size/2 - k]) / 2 and B[k] = (Z[k] - conj Z[size/2 - k]) / 2i.
bool RingFinder::spectrum (ComplexFft& fft, const std::vector<float>& window, const std::vector<double>& twiddle,
                           int frameSize, int refLo, int refHi, double& ref) noexcept
{
    float* zr = fftRe.data();
    float* zi = fftIm.data();
    int read = inputWriteIndex - frameSize;
    if (read < 0)
        read += pitchFrameSize;
    const int firstRun = std::min (frameSize, pitchFrameSize - read);
    splitWindowed (inputRing.data(), read, firstRun, window.data(), frameSize, zr, zi);
    fft.perform (zr, zi);
    joinHalves (zr, zi, twiddle.data(), frameSize / 2, powerSpectrum.data());

    ref = 0.0;
    for (int k = refLo; k <= refHi; ++k)
        ref += powerSpectrum[(size_t) k];
    return ref > 0.0 && std::isfinite (ref);
}

// Frames without a clear pitch: the fine-grained level of each ring bin relative to the frame's
// 500 Hz..10 kHz power, summed over frames.
void RingFinder::analyseLevelFrame() noexcept
{
    const int size = levelFrameSize;
    if (size < 4 || ! frameLevelPasses (size, levelPeakDb, levelPeakDecayDb))
        return;

    // Any clearly pitched moment recorded during the frame's span rules it out.
    const int historyLength = (int) confidenceHistory.size();
    for (int i = 1; i <= size / 64; ++i)
        if (confidenceHistory[(size_t) ((historyIndex - i + historyLength) % historyLength)] > 0.35)
            return;

    double ref = 0.0;
    if (! spectrum (*levelFft, levelWindow, levelTwiddle, size, levelRefLo, levelRefHi, ref))
        return;

    const double* p = powerSpectrum.data();
    for (int b = 0; b < nBins; ++b)
    {
        const int lo = levelBinLo[(size_t) b], hi = levelBinHi[(size_t) b];
        if (lo > hi)
            continue; // beyond the spectrum at low sample rates: nothing to count

        double sum = 0.0;
        for (int k = lo; k <= hi; ++k)
            sum += p[k];
        const double mean = sum / (hi - lo + 1);
        levelSum[(size_t) b] += 10.0 * std::log10 (mean / ref + 1e-30);
    }

    ++frameCount;
}

// Clearly pitched frames: count the pitch, then locate harmonics 3 and up and record, per sung
// semitone and ring bin, how far each one between 1 and 8 kHz stands above its neighbours.
void RingFinder::analysePitchFrame() noexcept
{
    const int size = pitchFrameSize;
    if (size < 4 || ! frameLevelPasses (size, pitchPeakDb, pitchPeakDecayDb))
        return;

    // The pitch at the centre of the frame, recorded about size/2 samples ago.
    const int historyLength = (int) confidenceHistory.size();
    const int centre = ((historyIndex - 1 - size / 128) % historyLength + historyLength) % historyLength;
    const float c = confidenceHistory[(size_t) centre];
    const double f = f0History[(size_t) centre];
    if (! (c > 0.85 && f > 70.0 && f < 1100.0))
        return;

    pitchedSeconds += (size / 4) / sampleRate;
    const double u = 12.0 * std::log2 (f / 70.0);
    pitchHist[(size_t) std::clamp ((int) std::floor (u), 0, numHistogramBins - 1)] += 1.0;

    double ref = 0.0;
    if (! spectrum (*pitchFft, pitchWindow, pitchTwiddle, size, pitchRefLo, pitchRefHi, ref))
        return;

    const double* p = powerSpectrum.data();
    const double binHz = sampleRate / size;
    const int lastBin = size / 2 - 1;

    // Valley bins lie more than 0.3 f from the peak: at least clearBins bins away.
    int clearBins = 0;
    while (clearBins * binHz <= 0.3 * f)
        ++clearBins;

    harmonics.clear();
    for (int h = 3; h * f < 10400.0 && harmonics.size() < harmonics.capacity(); ++h)
    {
        const double fh = h * f;

        // Peak within 2.5% of the harmonic (lowest index on a tie).
        const int lo = std::max (1, (int) std::floor (0.975 * fh / binHz));
        const int hi = std::min (lastBin, (int) std::floor (1.025 * fh / binHz) + 1);
        if (lo > hi)
            continue;
        int kp = lo;
        for (int k = lo + 1; k <= hi; ++k)
            if (p[k] > p[kp])
                kp = k;
        const double peak = p[kp];

        // Floor: the deepest valley up to half a harmonic spacing away, clear of the peak.
        const int a = std::max (1, (int) std::floor ((fh - 0.5 * f) / binHz));
        const int b = std::min (lastBin, (int) std::floor ((fh + 0.5 * f) / binHz));
        bool hasFloor = false;
        double floorPower = 0.0;
        for (int k = a; k <= std::min (b, kp - clearBins); ++k)
            if (! hasFloor || p[k] < floorPower)
            {
                floorPower = p[k];
                hasFloor = true;
            }
        for (int k = std::max (a, kp + clearBins); k <= b; ++k)
            if (! hasFloor || p[k] < floorPower)
            {
                floorPower = p[k];
                hasFloor = true;
            }

        if (hasFloor && 10.0 * std::log10 (peak / (floorPower + 1e-30)) < 10.0)
            continue;

        harmonics.emplace_back (kp * binHz, 10.0 * std::log10 (peak / ref + 1e-30));
    }

    if (harmonics.empty())
        return;

    const int row = std::clamp ((int) std::lround (u), 0, numPitchRows - 1);
    double* rowSum = excessSum.data() + (size_t) row * (size_t) nBins;
    double* rowCount = excessCount.data() + (size_t) row * (size_t) nBins;

    // Neighbours lie within a third of an octave: fj / fi inside 2^(+-1/3). With the harmonics sorted
    // by frequency they form one contiguous run, found by bisection. (Harmonic frequencies are whole
    // multiples of the bin spacing, so no ratio comes anywhere near the irrational bounds, and the
    // products below decide exactly as the ratios would.)
    harmonicsByFrequency.assign (harmonics.begin(), harmonics.end());
    std::sort (harmonicsByFrequency.begin(), harmonicsByFrequency.end());
    const auto byFrequency = [] (const std::pair<double, double>& h, double hz) { return h.first < hz; };

    for (size_t i = 0; i < harmonics.size(); ++i)
    {
        const double fi = harmonics[i].first;
        if (fi < 1000.0 || fi > 8000.0)
            continue;

        // First harmonic above fi 2^(-1/3), first at or above fi 2^(1/3).
        const double upper = fi * thirdOctaveUp, lower = fi * thirdOctaveDown;
        auto first = std::lower_bound (harmonicsByFrequency.begin(), harmonicsByFrequency.end(), lower, byFrequency);
        while (first != harmonicsByFrequency.end() && ! (first->first > lower))
            ++first;
        const auto last = std::lower_bound (first, harmonicsByFrequency.end(), upper, byFrequency);

        // Every harmonic of the run except harmonic i itself (one entry equal to it).
        neighbourLevels.clear();
        bool selfSkipped = false;
        for (auto it = first; it != last; ++it)
        {
            if (! selfSkipped && it->first == fi && it->second == harmonics[i].second)
                selfSkipped = true;
            else
                neighbourLevels.push_back (it->second);
        }
        if (neighbourLevels.size() < 2)
            continue;

        const auto mid = neighbourLevels.begin() + (std::ptrdiff_t) (neighbourLevels.size() / 2);
        std::nth_element (neighbourLevels.begin(), mid, neighbourLevels.end());

        const long b = std::lround (48.0 * std::log2 (fi / 1000.0));
        if (b < 0 || b >= nBins)
            continue;

        rowSum[b] += harmonics[i].second - *mid;
        rowCount[b] += 1.0;
    }
}

} // namespace orvane
