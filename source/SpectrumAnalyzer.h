#pragma once

#include "PluginProcessor.h"
#include "ui/AnalyserPlot.h"
#include "ui/NodeInteraction.h"
#include "ui/ResponseCurveCache.h"
#include "ui/SpectrumPathBuilder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The analyser display: input and output spectra, the learned match profiles, the summed EQ
// response (static and with dynamic bands at their momentary gain) and one draggable node per
// band. Spectra and response curves are built on the timer; paint only draws. The work is
// done by the parts in ui/: spectrum paths, the response-curve cache, painting and node
// interaction; this component owns their state and wires them to the timer and the mouse.
class SpectrumAnalyzer : public juce::Component, public juce::Timer
{
public:
    static constexpr int fftSize = SpectrumPathBuilder::fftSize;
    static constexpr int numBins = SpectrumPathBuilder::numBins;

    explicit SpectrumAnalyzer (KyrelAudioProcessor&);
    ~SpectrumAnalyzer() override;

    /** Half-height of the response scale in dB, clamped to 1..48. */
    void setDisplayRangeDb (float rangeDb);

    /** Takes finished blocks from the processor, rebuilds the paths and repaints. */
    void timerCallback() override;

    /** Turns one block into a spectrum path, updating the smoothed magnitudes. */
    void updatePath (const std::array<float, fftSize>& block, juce::Path& path, std::array<float, numBins>& magnitudes);

    /** Rebuilds responsePath and dynamicResponsePath, and the channel paths. */
    void updateResponseCurve();

    // Response model, in dB at frequency f (Hz).
    float bandMagnitudeResponseDb (const EQBand::Params& band, float frequencyHz) const;
    float summedStaticResponseDb (float frequencyHz) const;
    float summedMagnitudeResponseDb (float frequencyHz) const;

    /** The slot whose node lies nearest to (x, y) within 12 pixels, else -1. */
    int bandNodeNear (float x, float y) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Frequency of response column i for a plot `plotWidth` pixels wide: 20 x 1000^(i / width). */
    static float columnFrequency (int column, float plotWidth) noexcept;

    KyrelAudioProcessor& processor;
    std::array<float, fftSize> inputBlock {};
    std::array<float, fftSize> outputBlock {};
    std::array<float, numBins> inputMagnitudes {};
    std::array<float, numBins> outputMagnitudes {};
    juce::Path inputPath, outputPath;
    juce::Path responsePath;
    juce::Path dynamicResponsePath;
    bool hasDynamicBands = false;

    /** Per EQResponse::Curve: the channel curves drawn instead of the whole-EQ curve while a
        band is not Stereo (Mid and Side, Left and Right); empty when not shown. */
    std::array<juce::Path, EQResponse::numCurves> channelPaths, channelDynamicPaths;
    float displayRangeDb = 24.0f;

private:
    AnalyserPlot plot() const noexcept;
    void takeBlock (std::atomic<bool>& ready, const float* source, std::array<float, fftSize>& block, juce::Path& path,
                    std::array<float, numBins>& magnitudes);

    SpectrumPathBuilder spectrumBuilder;
    ResponseCurveCache responseCache;
    NodeInteraction nodes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
