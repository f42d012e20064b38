#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// Owner of the band chain's resampler: 2^factorIndex oversampling with JUCE's polyphase IIR
// half-band stages, or none at all for index 0.
struct Oversampler
{
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    int factorIndex = 0;
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int numChannels = 2;

    static constexpr int maxFactorIndex = 3;

    Oversampler() = default;
    ~Oversampler();

    /** Takes the host's figures and builds the resampler for the given "oversampling" index.
        Allocates. */
    void prepare (double hostSampleRate, int maximumBlockSize, int channels, int requestedIndex);

    /** Follows a changed "oversampling" index: rebuilds (and allocates) only when it differs
        from the one the resampler was built for. Returns true when it rebuilt. */
    bool followIndex (int requestedIndex);

    /** Makes the resampler match factorIndex, numChannels and maxBlockSize. Allocates. */
    void rebuild();

    /** 1 without a resampler, else 2, 4 or 8. */
    int getFactor() const noexcept;

    /** The resampler's latency in whole host samples (truncated), 0 without one. */
    int getLatencySamples() const noexcept;

    /** The rate the bands run at: max(1, factor x host rate). */
    double getBandRate() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (Oversampler)
};
