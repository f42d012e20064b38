#pragma once

#include "BandFilters.h"
#include "BandParameters.h"
#include "DynamicDetector.h"
#include "dsp/LinearSmoother.h"
#include "dsp/SectionCascade.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Runtime state of one band slot, owned by the audio thread. */
struct BandState
{
    /** The filter coefficients are redesigned every this many samples at the band rate. */
    static constexpr int coefficientUpdateInterval = 32;

    double sampleRate = 44100.0;
    SlopeFilter mainFilter;
    SlopeFilter rightFilter;
    DynamicDetector detector;
    LinearSmoother frequencySmoother;
    LinearSmoother gainSmoother;
    LinearSmoother qSmoother;
    std::atomic<float> dynamicReductionDb { 0.0f };
    int samplesSinceUpdate = 0;

    // Set when the slot starts afresh: its smoothers then jump to the first values they are
    // given instead of ramping to them.
    bool startAtTargets = true;

    // Set by addBand on the message thread; the audio thread clears the slot's memories before
    // it next processes the slot, so the runtime state is only ever touched by one thread.
    std::atomic<bool> resetRequested { false };

    /** The arguments mainFilter was last designed with (and their prewarped frequency). A
        design with the same arguments would write the same coefficients, so block processing
        skips it; rightFilter holds the same coefficients while rightInSync. */
    struct Design
    {
        float frequency = 0.0f, gainDb = 0.0f, q = 0.0f, warped = 0.0f;
        FilterType type = FilterType::Bell;
        FilterSlope slope = FilterSlope::Slope12;
        bool valid = false;
        bool rightInSync = false;
    } lastDesign;

    /** Sets the slot up for band rate r: rate, detector, 20 ms smoother ramps, and cleared
        memories; the smoothers start at the next values they are given. Audio thread, or while
        it is stopped. */
    void prepare (double bandRate) noexcept;

    /** Clears both filters' memories and the detector, publishes 0 and makes the coefficients
        due at the next sample; the smoothers jump to the next values they are given. */
    void clearMemories() noexcept;
};

/** The cascade of band slots: filters, detectors, parameter smoothing and the coefficient
    schedule. It knows nothing of hosts or parameter trees: each block it takes a snapshot of
    the slots' settings, then processes one or more stretches of audio at the band rate. */
class BandChain
{
public:
    static constexpr int numSlots = 100;

    /** What the chain reads per block. Only the active slots' params need to be filled in. */
    struct Settings
    {
        std::array<EQBand::Params, numSlots> params {};
        std::array<bool, numSlots> solo {}, mute {};
    };

    BandChain() noexcept;

    /** Every slot starts afresh at the band rate. Audio thread, or while it is stopped. */
    void prepare (double bandRate) noexcept;

    /** Every slot starts afresh at the current rate. */
    void reset() noexcept;

    /** Takes the settings for the coming block: which slots are heard, in slot order, and
        whether solo listening is on. A slot switched on since the last block, or with a reset
        pending, starts afresh. */
    void beginBlock (const Settings& settings) noexcept;

    /** Runs the heard slots over numSamples samples of L and R (R null for one channel). With
        any slot heard the output is always finite: returns false when non-finite results had
        to be replaced with silence. With none, the audio passes untouched. */
    bool process (float* L, float* R, int numSamples) noexcept;

    /** Runs stereo bells, shelves and 12 and 24 dB/oct passes on the vector engine, settled
        and while their controls ramp, dynamic ones too except 24 dB/oct passes (on by default;
        the environment variable KYREL_SCALAR_ENGINE=1 turns it off for the process). Both give
        the same output; the scalar loop is the reference. Not while processing. */
    void setVectorEngineEnabled (bool shouldBeEnabled) noexcept { vectorEngine = shouldBeEnabled; }
    bool isVectorEngineEnabled() const noexcept { return vectorEngine; }

    /** Replaces non-finite samples with silence; true when there were none. */
    static bool replaceNonFinite (float* samples, int numSamples) noexcept;

    /** The instruction set the vector engine runs on. */
    static const char* vectorTargetName() noexcept;

    bool isSoloListening() const noexcept { return soloListening; }
    int getNumHeardSlots() const noexcept { return numHeardSlots; }

    std::array<BandState, numSlots> bands;

private:
    bool fitsCascade (size_t slot, bool twoChannels) const noexcept;
    void runCascade (int numBands, float* L, float* R, int numSamples) noexcept;
    void redesignBand (int section, int sample, bool allSections, const float* rampValues) noexcept;
    static void onCascadeEvent (void* chain, int section, int sample) noexcept;

    std::array<EQBand::Params, numSlots> slotSettings {};
    std::array<int, numSlots> heardSlots {};
    std::array<bool, numSlots> wasActive {};
    int numHeardSlots = 0;
    bool soloListening = false;
    bool vectorEngine = true;

    SectionCascade cascade;
    std::array<int, numSlots> cascadeSlots {};
    // The slot and stage of each section, and per band of the run its first section and
    // whether it is redesigned inside the block.
    std::array<int, SectionCascade::maxSections> sectionSlots {}, sectionStages {};
    std::array<int, numSlots> cascadeFirstSection {}, smootherPosition {};
    std::array<bool, numSlots> cascadeRedesigned {};

    // The redesigned bands' frequency, Q and gain ramps side by side, so that they step
    // together: value, step, target and countdown of LinearSmoother.
    std::array<float, 3 * numSlots + SectionCascade::rampPadding> rampValue {}, rampStep {}, rampTarget {};
    std::array<int, 3 * numSlots + SectionCascade::rampPadding> rampCountdown {};
    int numRamps = 0;
};
