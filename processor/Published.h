/*
 * Carries plain values from the audio thread to readers such as the editor without a lock. At the
 * end of a block OrvaneProcessor::publishEngine fills a PublishedValues and hands it to
 * PublishedAtomics::store; a reader calls load and gets a plain struct of its own. A value added
 * here needs four matching places: a field in the struct, an atomic with the same default, and a
 * line in both store and load, or readers see only the default.
 */
#pragma once

#include "../engine/Layout.h"

#include <array>
#include <atomic>

/** What the editor shows, as the audio thread last published it at the end of a block. */
struct PublishedValues
{
    std::array<float, orvane::numStages> stageDb {};     // in stage order
    std::array<float, orvane::numStages> stageHoldDb {};
    float secondsHeard = 0.0f;
    bool singing = false;
    float inputLevel = 0.0f;                             // 0..1, smoothed peak
    std::array<float, orvane::maxRings> notchHz {};      // 0: no notch
    std::array<float, orvane::maxRings> notchDb {};
    std::array<float, orvane::numLearnedSections> appliedGains {};
    int mudBand = orvane::bands::defaultMud;
    int honkBand = orvane::bands::defaultHonk;
    double sampleRate = 48000.0;
    float compareDb = 0.0f;       // the gain Compare gives the input: as applied while it is heard, else as measured
    bool compareMeasured = false; // whether a match has been measured since the window opened

    // The stage's position from indexOf picks the entry with no range check, so it must lie in 0
    // to numStages - 1 for the Stage passed in.
    float stage (orvane::Stage s) const noexcept { return stageDb[(size_t) orvane::indexOf (s)]; }
    float hold (orvane::Stage s) const noexcept { return stageHoldDb[(size_t) orvane::indexOf (s)]; }
    float& stage (orvane::Stage s) noexcept { return stageDb[(size_t) orvane::indexOf (s)]; }
    float& hold (orvane::Stage s) noexcept { return stageHoldDb[(size_t) orvane::indexOf (s)]; }
};

/** The published values as single atomics: the audio thread writes them, any thread reads them
    without locking. A reader may see one block's value beside the next block's, never a torn one. */
class PublishedAtomics
{
public:
    // Each value is stored on its own, so a load running meanwhile can return stage 0 from this
    // block and a later stage from the block before.
    void store (const PublishedValues& v) noexcept
    {
        for (size_t i = 0; i < stageDb.size(); ++i)
        {
            stageDb[i].store (v.stageDb[i], std::memory_order_relaxed);
            stageHoldDb[i].store (v.stageHoldDb[i], std::memory_order_relaxed);
        }
        secondsHeard.store (v.secondsHeard, std::memory_order_relaxed);
        singing.store (v.singing, std::memory_order_relaxed);
        inputLevel.store (v.inputLevel, std::memory_order_relaxed);
        for (size_t k = 0; k < notchHz.size(); ++k)
        {
            notchHz[k].store (v.notchHz[k], std::memory_order_relaxed);
            notchDb[k].store (v.notchDb[k], std::memory_order_relaxed);
        }
        for (size_t j = 0; j < appliedGains.size(); ++j)
            appliedGains[j].store (v.appliedGains[j], std::memory_order_relaxed);
        mudBand.store (v.mudBand, std::memory_order_relaxed);
        honkBand.store (v.honkBand, std::memory_order_relaxed);
        compareDb.store (v.compareDb, std::memory_order_relaxed);
        compareMeasured.store (v.compareMeasured, std::memory_order_relaxed);
        // Stored last, with release: a reader whose acquire load sees this value also sees the
        // relaxed stores above it, or later ones. A store placed after this line would not be
        // covered.
        sampleRate.store (v.sampleRate, std::memory_order_release);
    }

    PublishedValues load() const noexcept
    {
        PublishedValues v;
        // Read first, to pair with the release that ends store(): the values read after it come
        // from the block that stored this rate or from a newer one.
        v.sampleRate = sampleRate.load (std::memory_order_acquire);
        for (size_t i = 0; i < stageDb.size(); ++i)
        {
            v.stageDb[i] = stageDb[i].load (std::memory_order_relaxed);
            v.stageHoldDb[i] = stageHoldDb[i].load (std::memory_order_relaxed);
        }
        v.secondsHeard = secondsHeard.load (std::memory_order_relaxed);
        v.singing = singing.load (std::memory_order_relaxed);
        v.inputLevel = inputLevel.load (std::memory_order_relaxed);
        for (size_t k = 0; k < notchHz.size(); ++k)
        {
            v.notchHz[k] = notchHz[k].load (std::memory_order_relaxed);
            v.notchDb[k] = notchDb[k].load (std::memory_order_relaxed);
        }
        for (size_t j = 0; j < appliedGains.size(); ++j)
            v.appliedGains[j] = appliedGains[j].load (std::memory_order_relaxed);
        v.mudBand = mudBand.load (std::memory_order_relaxed);
        v.honkBand = honkBand.load (std::memory_order_relaxed);
        v.compareDb = compareDb.load (std::memory_order_relaxed);
        v.compareMeasured = compareMeasured.load (std::memory_order_relaxed);
        return v;
    }

private:
    // The starting values match the defaults of PublishedValues, so a load before the first store
    // gives the same as a fresh struct: 48000 Hz, the default bands, zeros and false elsewhere.
    std::array<std::atomic<float>, orvane::numStages> stageDb {}, stageHoldDb {};
    std::atomic<float> secondsHeard { 0.0f };
    std::atomic<bool> singing { false };
    std::atomic<float> inputLevel { 0.0f };
    std::array<std::atomic<float>, orvane::maxRings> notchHz {}, notchDb {};
    std::array<std::atomic<float>, orvane::numLearnedSections> appliedGains {};
    std::atomic<int> mudBand { orvane::bands::defaultMud };
    std::atomic<int> honkBand { orvane::bands::defaultHonk };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<float> compareDb { 0.0f };
    std::atomic<bool> compareMeasured { false };
};
