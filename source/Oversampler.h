#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

// Owner of the band chain's resamplers: 2^factorIndex oversampling with JUCE's polyphase IIR
// half-band stages, or none at all for index 0. All three factors are built when preparing, so
// that a factor change while playing only switches between them.
struct Oversampler
{
    static constexpr int maxFactorIndex = 3;

    int factorIndex = 0;
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int numChannels = 2;

    Oversampler() = default;
    ~Oversampler();

    /** Takes the host's figures, builds the 2x, 4x and 8x resamplers and selects the given
        "oversampling" index. Allocates. */
    void prepare (double hostSampleRate, int maximumBlockSize, int channels, int requestedIndex);

    /** Follows a changed "oversampling" index: selects the prebuilt resampler, cleared, when it
        differs from the current one. Returns true when it switched. Never allocates. */
    bool followIndex (int requestedIndex) noexcept;

    /** The selected resampler; null for index 0 (or before prepare). */
    juce::dsp::Oversampling<float>* current() const noexcept;

    /** 1 without a resampler, else 2, 4 or 8. */
    int getFactor() const noexcept;

    /** The resampler's latency in whole host samples (truncated), 0 without one. */
    int getLatencySamples() const noexcept;

    /** The rate the bands run at: max(1, factor x host rate). */
    double getBandRate() const noexcept;

private:
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, maxFactorIndex + 1> resamplers;

    JUCE_DECLARE_NON_COPYABLE (Oversampler)
};
