#pragma once

#include "ui/AnalyserPlot.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <array>

// Turns analyser blocks into spectrum paths: Hann window, FFT, peak-hold magnitudes that decay
// by a fixed factor per block, and one path point per plot column.
class SpectrumPathBuilder
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    /** Magnitudes fall by this factor per block unless a new peak lifts them. */
    static constexpr float decayPerBlock = 0.76f;

    using Block = std::array<float, fftSize>;
    using Magnitudes = std::array<float, numBins>;

    /** Updates the smoothed magnitudes with one block and rebuilds the path for the plot. */
    void build (const Block& block, Magnitudes& magnitudes, juce::Path& path, const AnalyserPlot& plot,
                double sampleRate);

private:
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { static_cast<size_t> (fftSize),
                                                 juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
};
