#include "SpectrumAnalyzer.h"

#include "ui/AnalyserPainter.h"

#include <algorithm>

SpectrumAnalyzer::SpectrumAnalyzer (KyrelAudioProcessor& p)
    : processor (p)
    , nodes (p)
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    startTimer (33);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    stopTimer();
}

void SpectrumAnalyzer::setDisplayRangeDb (float rangeDb)
{
    displayRangeDb = juce::jlimit (1.0f, 48.0f, rangeDb);
    repaint();
}

AnalyserPlot SpectrumAnalyzer::plot() const noexcept
{
    return AnalyserPlot::forComponent (static_cast<float> (getWidth()), static_cast<float> (getHeight()),
                                       displayRangeDb);
}

float SpectrumAnalyzer::columnFrequency (int column, float plotWidth) noexcept
{
    return AnalyserPlot::columnFrequency (column, plotWidth);
}

//==============================================================================
void SpectrumAnalyzer::timerCallback()
{
    takeBlock (processor.analyserInputReady, processor.analyserInputBlock, inputBlock, inputPath, inputMagnitudes);
    takeBlock (processor.analyserOutputReady, processor.analyserOutputBlock, outputBlock, outputPath, outputMagnitudes);
    updateResponseCurve();
    repaint();
}

void SpectrumAnalyzer::takeBlock (std::atomic<bool>& ready, const float* source, std::array<float, fftSize>& block,
                                  juce::Path& path, std::array<float, numBins>& magnitudes)
{
    // The acquire pairs with the audio thread's release when it hands the block over; clearing
    // the flag hands the block back.
    if (!ready.load (std::memory_order_acquire))
        return;

    std::copy (source, source + fftSize, block.begin());
    ready.store (false, std::memory_order_release);
    updatePath (block, path, magnitudes);
}

void SpectrumAnalyzer::updatePath (const std::array<float, fftSize>& block, juce::Path& path,
                                   std::array<float, numBins>& magnitudes)
{
    spectrumBuilder.build (block, magnitudes, path, plot(), ResponseCurveCache::ratesOf (processor).hostRate);
}

//==============================================================================
float SpectrumAnalyzer::bandMagnitudeResponseDb (const EQBand::Params& band, float frequencyHz) const
{
    return ResponseCurveCache::bandDb (band, frequencyHz, ResponseCurveCache::ratesOf (processor));
}

float SpectrumAnalyzer::summedStaticResponseDb (float frequencyHz) const
{
    return ResponseCurveCache::summedDb (processor, frequencyHz, false);
}

float SpectrumAnalyzer::summedMagnitudeResponseDb (float frequencyHz) const
{
    return ResponseCurveCache::summedDb (processor, frequencyHz, true);
}

void SpectrumAnalyzer::updateResponseCurve()
{
    responsePath.clear();
    dynamicResponsePath.clear();

    const auto area = plot();
    const int n = area.lastColumn();
    responseCache.update (processor, area.width, n);
    hasDynamicBands = responseCache.hasDynamicBands();

    const auto& staticSum = responseCache.staticSum();
    const auto& dynamicSum = responseCache.dynamicSum();

    for (int i = 0; i <= n; ++i)
    {
        const auto c = static_cast<size_t> (i);
        const float x = area.left + static_cast<float> (i);
        const float yS = area.responseY (staticSum[c]);
        const float yD = hasDynamicBands ? area.responseY (dynamicSum[c]) : yS;

        if (i == 0)
        {
            responsePath.startNewSubPath (x, yS);
            dynamicResponsePath.startNewSubPath (x, yD);
        }
        else
        {
            responsePath.lineTo (x, yS);
            dynamicResponsePath.lineTo (x, yD);
        }
    }
}

//==============================================================================
void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    AnalyserPainter painter (g, plot(), static_cast<float> (getWidth()), static_cast<float> (getHeight()));
    painter.background();
    painter.grid();
    painter.spectra (inputPath, outputPath);

    // Copy the profiles and let the analysis thread go before drawing anything.
    MatchEQ::Profile reference, target;
    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        reference = processor.matchEQ.referenceProfile;
        target = processor.matchEQ.targetProfile;
    }

    painter.profiles (reference, target);
    painter.responseCurves (responsePath, hasDynamicBands ? &dynamicResponsePath : nullptr,
                            !processor.getActiveBandSlots().empty());
    painter.nodes (processor, nodes);
    painter.frame();
}

//==============================================================================
int SpectrumAnalyzer::bandNodeNear (float x, float y) const
{
    return nodes.bandNodeNear (plot(), x, y);
}

void SpectrumAnalyzer::mouseDown (const juce::MouseEvent& e)
{
    nodes.mouseDown (plot(), e);
    repaint();
}

void SpectrumAnalyzer::mouseDrag (const juce::MouseEvent& e)
{
    if (nodes.mouseDrag (plot(), e))
        repaint();
}

void SpectrumAnalyzer::mouseUp (const juce::MouseEvent&)
{
    nodes.mouseUp();
    repaint();
}

void SpectrumAnalyzer::mouseDoubleClick (const juce::MouseEvent& e)
{
    nodes.mouseDoubleClick (plot(), e);
    repaint();
}

void SpectrumAnalyzer::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (nodes.mouseWheelMove (plot(), e, wheel))
        repaint();
}
