#include "common/ProcessorHarness.h"
#include "common/Signals.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
// A processor that has "learned" a voice: a tone curve with a known colouring, fitted at once.
orvane::VoiceProfile colouredVoice()
{
    orvane::VoiceProfile v;
    for (int k = 0; k < orvane::numBands; ++k)
        v.tone[(size_t) k] = orvane::referenceCurve[(size_t) k] + (k >= 3 && k <= 5 ? 6.0f : 0.0f) - (k >= 17 ? 4.0f : 0.0f);
    v.lvp = 3.0f;
    v.honk = 1.0f;
    v.bright = -20.0f;
    v.pvc = -8.0f;
    v.learnedSec = 30.0006f;
    v.honkSec = 20.0f;
    v.ringsSet = true;
    return v;
}

void restore (OrvaneProcessor& p, const orvane::VoiceProfile& v)
{
    p.pendingProfile = v;
    p.restorePending = true;
}
} // namespace

TEST (SignalPath, TransparentAtRest)
{
    for (auto [ins, outs] : { std::pair { 2, 2 }, std::pair { 1, 1 }, std::pair { 1, 2 } })
    {
        auto p = makeProcessor (48000.0, 512, ins, outs);
        const auto input = noise (0.5f, 48000, 9);
        const auto out = runThrough (*p, input, 512);
        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), input.getSample (0, i), 1e-6f) << ins << "/" << outs << " ch " << c;
    }
}

TEST (SignalPath, FrameLengthFollowsTheRate)
{
    struct Case { double rate; int frame; double topBandHz; };
    const Case cases[] = { { 44100.0, 441, 10159.4 }, { 48000.0, 480, 10159.4 }, { 96000.0, 960, 10159.4 },
                           { 22050.0, 221, 9922.5 }, { 1000.0, 16, 450.0 } };
    for (const auto& c : cases)
    {
        auto p = makeProcessor (c.rate, 512);
        EXPECT_EQ (p->frameLength, c.frame) << c.rate;
        // The top band's peak (0 dB) sits at its centre, limited to 0.45 fs.
        EXPECT_NEAR (p->analysisBank.coeffs (20).responseDb (c.topBandHz, c.rate), 0.0, 0.01) << c.rate;
    }
}

TEST (SignalPath, SilentFrameKeepsBandLevels)
{
    auto p = makeProcessor();
    runThrough (*p, voiced (220.0, 0.3f, 48000.0, 4800), 480);
    const auto before = p->bandLevelDb;
    p->resetPlayback(); // silent filters: the next frames carry no energy at all
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    runThrough (*p, silence, 480);
    EXPECT_EQ (p->bandLevelDb, before);
    EXPECT_FLOAT_EQ (p->frameLevelDb, -200.0f);
    EXPECT_FLOAT_EQ (p->mudLevelDb, -200.0f);
    EXPECT_FLOAT_EQ (p->presenceLevelDb, -200.0f);
}

TEST (SignalPath, SingingTest)
{
    struct Case { const char* name; juce::AudioBuffer<float> signal; bool singing; };
    juce::AudioBuffer<float> silence (1, 9600);
    silence.clear();

    // A loud line followed by the same line 30 dB down: the quiet part is a tail, not singing.
    auto tail = voiced (220.0, 0.5f, 48000.0, 9600);
    tail.applyGain (4800, 4800, juce::Decibels::decibelsToGain (-30.0f));

    // A sibilant: loud noise above 4 kHz only.
    auto sibilant = noise (0.5f, 9600, 4);
    orvane::BiquadSection hp;
    hp.c = orvane::BiquadCoeffs::highShelf (5000.0, -40.0, 0.7, 48000.0);
    for (int i = 0; i < 9600; ++i)
        sibilant.setSample (0, i, (float) hp.process (sibilant.getSample (0, i)));
    sibilant.applyGain (juce::Decibels::decibelsToGain (40.0f));
    orvane::BiquadSection hp2;
    hp2.c = orvane::BiquadCoeffs::lowShelf (3000.0, -60.0, 0.7, 48000.0);
    for (int i = 0; i < 9600; ++i)
        sibilant.setSample (0, i, juce::jlimit (-1.0f, 1.0f, (float) hp2.process (sibilant.getSample (0, i))));

    Case cases[] = {
        { "silence", silence, false },
        { "voiced at -20 dBFS", voiced (220.0, 0.15f, 48000.0, 9600), true },
        { "voiced below -46 dBFS", voiced (220.0, 0.004f, 48000.0, 9600), false },
        { "30 dB below the hold", tail, false },
        { "sibilant", sibilant, false },
    };

    for (auto& c : cases)
    {
        auto p = makeProcessor (48000.0, 480, 1, 1);
        runThrough (*p, c.signal, 480);
        EXPECT_EQ (p->singingDetected, c.singing) << c.name;
    }
}

TEST (SignalPath, LearningFirstFrameAndEnd)
{
    auto p = makeProcessor (48000.0, 480, 1, 1);
    const auto line = voiced (196.0, 0.2f, 48000.0, 48000 * 31);

    // The first singing frame sets the means exactly.
    juce::AudioBuffer<float> firstFrame (1, 480);
    firstFrame.copyFrom (0, 0, line, 0, 0, 480);
    runThrough (*p, firstFrame, 480);
    ASSERT_TRUE (p->singingDetected);
    EXPECT_FLOAT_EQ (p->liveProfile.learnedSec, 0.01f);
    for (int k = 0; k < orvane::numBands; ++k)
        EXPECT_EQ (p->liveProfile.tone[(size_t) k], p->bandLevelDb[(size_t) k]) << k;

    // 3000 singing frames end the learning at 30.0006 s; nothing changes afterwards.
    juce::AudioBuffer<float> rest (1, line.getNumSamples() - 480);
    rest.copyFrom (0, 0, line, 0, 480, rest.getNumSamples());
    runThrough (*p, rest, 480);
    EXPECT_NEAR (p->liveProfile.learnedSec, 30.0006f, 1e-4f);
    EXPECT_GE (p->liveProfile.learnedSec, 30.0f);
    const auto learned = p->liveProfile;
    runThrough (*p, voiced (330.0, 0.2f, 48000.0, 48000), 480);
    EXPECT_EQ (std::memcmp (&learned.tone, &p->liveProfile.tone, sizeof (learned.tone)), 0);
    EXPECT_EQ (p->liveProfile.learnedSec, learned.learnedSec);
    EXPECT_FLOAT_EQ (p->secondsHeard.load(), learned.learnedSec);
}

TEST (SignalPath, OneStrongHonkBandIsNotLearnedAsHonk)
{
    auto p = makeProcessor (48000.0, 480, 1, 1);
    // A pure 1 kHz tone with a little low body so the frames count as singing.
    auto tone = sine (1000.0, 0.3f, 48000.0, 48000 * 3);
    const auto body = sine (150.0, 0.3f, 48000.0, 48000 * 3);
    tone.addFrom (0, 0, body, 0, 0, tone.getNumSamples());
    runThrough (*p, tone, 480);
    EXPECT_GT (p->liveProfile.learnedSec, 2.0f);
    EXPECT_FLOAT_EQ (p->liveProfile.honkSec, 0.0f);
}

TEST (SignalPath, TransportStartCompletesLearningAfterTenSeconds)
{
    for (auto [heard, learned] : { std::pair { 12.0f, true }, std::pair { 9.0f, false } })
    {
        auto p = makeProcessor (48000.0, 512, 1, 1);
        TestPlayHead head;
        p->setPlayHead (&head);
        runThrough (*p, noise (0.0f, 512), 512);
        p->liveProfile = colouredVoice();
        p->liveProfile.learnedSec = heard;

        head.playing = true;
        juce::AudioBuffer<float> silence (1, 512);
        silence.clear();
        runThrough (*p, silence, 512);
        EXPECT_EQ (p->liveProfile.learnedSec >= 30.0f, learned) << heard;
        if (learned)
        {
            EXPECT_TRUE (p->liveProfile.ringsSet);
        }

        // A second start finds nothing to complete.
        head.playing = false;
        runThrough (*p, silence, 512);
        head.playing = true;
        runThrough (*p, silence, 512);
        EXPECT_FLOAT_EQ (p->liveProfile.learnedSec, learned ? 30.0f : heard);
        p->setPlayHead (nullptr);
    }
}

TEST (SignalPath, TransportStartRestartsTheFrameGridAtItsBlock)
{
    // The vocal through a processor whose transport is stopped for some blocks and then starts, with
    // the vocal beginning `offset` samples into the first playing block.
    const auto vocal = orvane::demo::makeDemoVocal (48000.0);
    const int length = 48000 * 6;
    const auto render = [&] (int stoppedBlocks, int offset)
    {
        auto p = makeProcessor (48000.0, 512, 2, 2);
        TestPlayHead head;
        p->setPlayHead (&head);
        juce::AudioBuffer<float> silence (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < stoppedBlocks; ++i)
        {
            silence.clear();
            p->processBlock (silence, midi);
        }
        head.playing = true;
        juce::AudioBuffer<float> input (2, offset + length);
        input.clear();
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, offset, vocal, 0, 0, length);
        auto out = runThrough (*p, input, 512);
        p->setPlayHead (nullptr);
        return out;
    };

    // Rolling from the first block is the reference. However long the transport stood still first, a
    // start at the vocal's first sample gives the same bits; so does one a whole number of frames
    // earlier. A start part of a frame earlier analyses the vocal on a shifted grid: the same until
    // the signal-following stages act, slightly different afterwards.
    const auto reference = render (0, 0);
    const struct
    {
        int stoppedBlocks, offset;
        bool same;
    } cases[] { { 1, 0, true }, { 97, 0, true }, { 40, 480, true }, { 40, 200, false } };

    for (const auto& c : cases)
    {
        const auto out = render (c.stoppedBlocks, c.offset);
        int first = -1;
        float largest = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            const auto d = std::abs (out.getSample (0, c.offset + i) - reference.getSample (0, i));
            if (d > 0.0f && first < 0)
                first = i;
            largest = std::max (largest, d);
        }
        if (c.same)
        {
            EXPECT_EQ (first, -1) << c.stoppedBlocks << " stopped blocks, offset " << c.offset;
        }
        else
        {
            EXPECT_GT (first, 48000) << "the start of the vocal is the same";
            EXPECT_GT (largest, 0.0f);
            EXPECT_LT (largest, 0.02f);
        }
    }
}

TEST (SignalPath, RestoredVoiceIsAppliedFromTheFirstBlock)
{
    auto p = makeProcessor (48000.0, 512, 2, 2);
    restore (*p, colouredVoice());
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    runThrough (*p, silence, 512);

    EXPECT_EQ (p->liveProfile.learnedSec, colouredVoice().learnedSec);
    float strongest = 0.0f;
    for (size_t j = 0; j < p->fittedGains.size(); ++j)
    {
        EXPECT_FLOAT_EQ (p->appliedGains[j], p->clarity * p->fittedGains[j]) << j;
        EXPECT_FLOAT_EQ (p->appliedGainsPublished[j].load(), p->appliedGains[j]);
        strongest = std::min (strongest, p->fittedGains[j]);
    }
    EXPECT_LT (strongest, -2.0f); // the +6 dB of low mids is cut
}

TEST (SignalPath, GlidesOutOnClarityZeroAndOnRelearn)
{
    auto p = makeProcessor (48000.0, 480, 1, 1);
    restore (*p, colouredVoice());
    const auto input = noise (0.1f, 480, 2);
    runThrough (*p, input, 480);
    const auto full = p->appliedGains;

    // Clarity 0: the gains glide toward 0 with a 0.3 s time constant; states are never reset.
    setParameter (*p, "clarity", 0.0f);
    const auto longInput = noise (0.1f, 14400, 3); // 0.3 s
    runThrough (*p, longInput, 480);
    for (size_t j = 0; j < full.size(); ++j)
        if (std::abs (full[j]) > 0.5f)
        {
            EXPECT_NEAR (p->appliedGains[j] / full[j], std::exp (-1.0f), 0.03f) << j;
        }
    runThrough (*p, noise (0.1f, 48000 * 3, 4), 480);
    for (float g : p->appliedGains)
        EXPECT_EQ (g, 0.0f);

    // Relearn: fitted gains go to 0 at once, the applied ones glide out.
    setParameter (*p, "clarity", 1.0f);
    runThrough (*p, noise (0.1f, 48000 * 3, 5), 480);
    const auto before = p->appliedGains;
    p->relearnRequested = true;
    runThrough (*p, input, 480);
    EXPECT_EQ (p->liveProfile.learnedSec, 0.0f);
    for (float g : p->fittedGains)
        EXPECT_EQ (g, 0.0f);
    for (size_t j = 0; j < before.size(); ++j)
        if (std::abs (before[j]) > 0.5f)
        {
            EXPECT_NEAR (p->appliedGains[j] / before[j], 1.0f, 0.05f) << j;
        }
}

TEST (SignalPath, RingNotchScheduleAndRelearn)
{
    auto p = makeProcessor (48000.0, 512, 1, 1);
    auto v = colouredVoice();
    v.ringCount = 1;
    v.rings[0] = { 3300.0f, 6.5f };
    restore (*p, v);
    const auto block = noise (0.1f, 512, 6);
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->ringNotchHz[0].load(), 3300.0f);
    EXPECT_FLOAT_EQ (p->ringNotchDb[0].load(), -8.0f);
    EXPECT_FLOAT_EQ (p->ringNotchHz[1].load(), 0.0f);

    setParameter (*p, "resonance", 0.601f);
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->notchResonance, 0.6f);
    setParameter (*p, "resonance", 0.3f);
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->notchResonance, 0.3f);
    EXPECT_NEAR (p->ringNotchDb[0].load(), -1.3f * 6.5f * 0.5f, 0.01f);

    // Relearn clears the notches in the very block that takes the request.
    p->relearnRequested = true;
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->ringNotchHz[0].load(), 0.0f);
    EXPECT_FLOAT_EQ (p->ringNotchDb[0].load(), 0.0f);
    EXPECT_TRUE (p->correctionChain.transparent[15]);
}

TEST (SignalPath, OutputGainRampsLinearlyOver50ms)
{
    auto p = makeProcessor (48000.0, 4800, 1, 1);
    juce::AudioBuffer<float> dc (1, 4800);
    dc.clear();
    for (int i = 0; i < 4800; ++i)
        dc.setSample (0, i, 0.1f);
    runThrough (*p, dc, 4800);
    setParameter (*p, "output", 6.0f);
    const auto out = runThrough (*p, dc, 4800);

    const float target = 0.1f * juce::Decibels::decibelsToGain (6.0f);
    EXPECT_NEAR (out.getSample (0, 1199), 0.1f + (target - 0.1f) * 0.5f, 1e-4f);
    EXPECT_LT (out.getSample (0, 2398), target);
    EXPECT_NEAR (out.getSample (0, 2399), target, 1e-6f);
    EXPECT_NEAR (out.getSample (0, 4799), target, 1e-6f);
}

// The correction chain runs its sections as a wavefront, two or four to a vector, and skips transparent
// sections at rest. Whatever the layout and however a block is cut where coefficients change, every
// sample must equal that of the plain cascade in chain order.
TEST (SignalPath, ChainLayoutsMatchThePlainCascade)
{
    using orvane::BiquadCoeffs;
    const double fs = 48000.0;
    std::array<BiquadCoeffs, OrvaneProcessor::numChainSections> designs;
    for (int j = 0; j < 11; ++j)
        designs[(size_t) j] = BiquadCoeffs::peaking (100.0 * std::pow (1.6, j), j % 2 == 0 ? 2.5 : -3.0, 1.2, fs);
    designs[11] = BiquadCoeffs::identity();                      // skipped while at rest
    designs[12] = BiquadCoeffs::peaking (1000.0, -4.0, 0.9, fs);
    designs[13] = BiquadCoeffs::peaking (2540.0, 0.0, 0.7, fs); // transparent, but still ringing below
    designs[14] = BiquadCoeffs::highShelf (7000.0, 3.0, 0.7, fs);
    designs[15] = BiquadCoeffs::peaking (3315.0, -8.0, 12.0, fs);
    for (int j = 16; j < OrvaneProcessor::numChainSections; ++j)
        designs[(size_t) j] = BiquadCoeffs::identity();
    const int order[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 13, 14 };

    const int n = 1500;
    const auto left = noise (0.5f, n, 3), right = noise (0.3f, n, 4);

    // The plain cascade, one section per lane after another.
    std::vector<float> expected[2];
    for (int c = 0; c < 2; ++c)
    {
        std::array<orvane::BiquadSection, OrvaneProcessor::numChainSections> sections;
        for (size_t j = 0; j < sections.size(); ++j)
            sections[j].c = designs[j];
        sections[13].s1 = 0.01 * (c + 1);
        for (int t = 0; t < n; ++t)
        {
            double x = (c == 0 ? left : right).getSample (0, t);
            for (int j : order)
                x = sections[(size_t) j].process (x);
            expected[c].push_back ((float) x);
        }
    }

    const int cuts[] = { 0, 1, 3, 10, 26, 300, 301, 700, n }; // where a control tick would flush the chain
    for (bool wide : { false, true })
    {
        auto p = makeProcessor (fs, 512);
        auto& chain = p->correctionChain;
        chain.wide = wide;
        for (int j = 0; j < OrvaneProcessor::numChainSections; ++j)
            chain.set (j, designs[(size_t) j]);
        chain.s1[13] = OrvaneProcessor::CorrectionChain::Pair { 0.01, 0.02 };

        std::vector<float> out[2];
        for (int c = 0; c < 2; ++c)
            out[c].assign ((c == 0 ? left : right).getReadPointer (0), (c == 0 ? left : right).getReadPointer (0) + n);
        auto& pending = p->pendingChain;
        pending.first = out[0].data();
        pending.second = out[1].data();
        pending.stereo = true;
        for (size_t k = 1; k < std::size (cuts); ++k)
        {
            pending.from = cuts[k - 1];
            pending.to = cuts[k];
            p->runPendingChain();
        }

        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < n; ++t)
                ASSERT_EQ (out[c][(size_t) t], expected[c][(size_t) t]) << (wide ? "wide" : "narrow") << " lane " << c << " sample " << t;
    }
}
