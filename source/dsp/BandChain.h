#pragma once

#include "BandFilters.h"
#include "DynamicDetector.h"
#include "BandParameters.h"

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
    juce::SmoothedValue<float> frequencySmoother;
    juce::SmoothedValue<float> gainSmoother;
    juce::SmoothedValue<float> qSmoother;
    std::atomic<float> dynamicReductionDb { 0.0f };
    int samplesSinceUpdate = 0;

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

    /** Sets the slot up for band rate r: rate, detector, 20 ms smoother ramps (settled), and
        cleared memories. Audio thread, or while it is stopped. */
    void prepare (double bandRate) noexcept;

    /** Clears both filters' memories and the detector, publishes 0 and makes the coefficients
        due at the next sample. The smoothers are left alone. */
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

    /** Every slot starts afresh at the band rate. Audio thread, or while it is stopped. */
    void prepare (double bandRate) noexcept;

    /** Clears every slot's memories, keeping the smoothers. */
    void reset() noexcept;

    /** Takes the settings for the coming block: which slots are heard, in slot order, and
        whether solo listening is on. Applies pending slot resets. */
    void beginBlock (const Settings& settings) noexcept;

    /** Runs the heard slots over numSamples samples of L and R (R null for one channel). */
    void process (float* L, float* R, int numSamples) noexcept;

    bool isSoloListening() const noexcept { return soloListening; }
    int getNumHeardSlots() const noexcept { return numHeardSlots; }

    std::array<BandState, numSlots> bands;

private:
    std::array<EQBand::Params, numSlots> slotSettings {};
    std::array<int, numSlots> heardSlots {};
    int numHeardSlots = 0;
    bool soloListening = false;
};
