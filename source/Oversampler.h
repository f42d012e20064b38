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

    Oversampler() = default;
    ~Oversampler();

    /** Makes the resampler match factorIndex, numChannels and maxBlockSize. Allocates. */
    void rebuild();

    /** 1 without a resampler, else 2, 4 or 8. */
    int getFactor() const noexcept;

    /** The resampler's latency in whole host samples (truncated), 0 without one. */
    int getLatencySamples() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (Oversampler)
};
