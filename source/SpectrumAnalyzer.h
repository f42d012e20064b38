#pragma once

#include "BandResponse.h"
#include "PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The analyser display: input and output spectra, the learned match profiles, the summed EQ
// response (static and with dynamic bands at their momentary gain) and one draggable node per
// band. Spectra and response curves are built on the timer; paint only draws.
class SpectrumAnalyzer : public juce::Component, public juce::Timer
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    explicit SpectrumAnalyzer (KyrelAudioProcessor&);
    ~SpectrumAnalyzer() override;

    /** Half-height of the response scale in dB, clamped to 1..48. */
    void setDisplayRangeDb (float rangeDb);

    /** Takes finished blocks from the processor, rebuilds the paths and repaints. */
    void timerCallback() override;

    /** Turns one block into a spectrum path, updating the smoothed magnitudes. */
    void updatePath (const std::array<float, fftSize>& block, juce::Path& path, std::array<float, numBins>& magnitudes);

    /** Rebuilds responsePath and dynamicResponsePath. */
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
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { static_cast<size_t> (fftSize),
                                                 juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, fftSize> inputBlock {};
    std::array<float, fftSize> outputBlock {};
    std::array<float, 2 * fftSize> fftData {};
    std::array<float, numBins> inputMagnitudes {};
    std::array<float, numBins> outputMagnitudes {};
    juce::Path inputPath, outputPath;
    juce::Path responsePath;
    juce::Path dynamicResponsePath;
    bool hasDynamicBands = false;
    int dragBand = -1;
    bool dragging = false, gainOnlyDrag = false, frequencyGestureOpen = false, gainGestureOpen = false;
    int soloBand = -1;
    float displayRangeDb = 24.0f;

private:
    /** The plot rectangle inside the margins and the mappings onto it. */
    struct Plot
    {
        float left, top, width, height, rangeDb;

        float bottom() const noexcept { return top + height; }
        float right() const noexcept { return left + width; }
        float xForFrequency (float hz) const noexcept;
        float frequencyAtX (float x) const noexcept;
        float spectrumY (float db) const noexcept;
        float responseY (float db) const noexcept;
        float responseDbAtY (float y) const noexcept;
    };

    /** One band's response per plot column, valid while its key and the plot key hold. */
    struct BandCurve
    {
        float frequency = 0.0f, gain = 0.0f, q = 0.0f;
        int type = -1, slope = -1;
        bool valid = false;
        std::vector<float> staticDb;

        float dynamicGain = 0.0f;
        bool dynamicValid = false;
        std::vector<float> dynamicDb;
    };

    Plot plot() const noexcept;
    double effectiveSampleRate() const noexcept;
    int oversamplingIndex() const noexcept;
    double bellSampleRate() const noexcept;
    void takeBlock (std::atomic<bool>& ready, const float* source, std::array<float, fftSize>& block, juce::Path& path,
                    std::array<float, numBins>& magnitudes);
    void fillBandCurve (const EQBand::Params& band, std::vector<float>& db) const;
    juce::RangedAudioParameter* bandParameter (BandParam, int slot) const;
    void endDrag();

    // Per-band response cache; the plot key invalidates every band.
    std::array<BandCurve, KyrelAudioProcessor::numBandSlots> bandCurves;
    std::vector<float> columnFrequencies, staticSum, dynamicSum;
    std::vector<double> columnWarps;
    std::vector<BandResponse::UnitCirclePoint> columnPoints;
    float cachedPlotWidth = -1.0f;
    double cachedSampleRate = 0.0;
    int cachedOversampling = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
