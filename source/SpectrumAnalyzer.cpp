/*
 * Draws the analyser and handles its mouse input. A 33 ms timer takes any spectrum blocks the
 * processor has marked ready, turns them into paths, rebuilds the response curves through the
 * curve cache and repaints. paint only draws those prebuilt paths, the copied match profiles and
 * the band nodes through AnalyserPainter. Each mouse event goes to NodeInteraction together with
 * the plot geometry worked out from the current size, so hit tests line up with what paint drew.
 */
#include "SpectrumAnalyzer.h"

#include "ui/AnalyserPainter.h"

#include <algorithm>

SpectrumAnalyzer::SpectrumAnalyzer (KyrelAudioProcessor& p)
    : processor (p)
    , nodes (p)
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    // A 33 ms period gives about 30 updates a second; each tick may take new blocks, always
    // rebuilds the response curves, and repaints.
    startTimer (33);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // Stops the callbacks before the members they read are destroyed.
    stopTimer();
}

void SpectrumAnalyzer::setDisplayRangeDb (float rangeDb)
{
    // Clamped to 1..48 dB: a request for 60 becomes 48, and one for 0.5 becomes 1.
    displayRangeDb = juce::jlimit (1.0f, 48.0f, rangeDb);
    repaint();
}

AnalyserPlot SpectrumAnalyzer::plot() const noexcept
{
    // Rebuilt from the current size on every call, so a resize is picked up at once, with no
    // cached geometry to invalidate.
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
    // The two blocks are taken independently; a side whose block is not ready keeps the path it
    // already had.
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

    // The copy has to finish before the flag is cleared, since clearing it hands the processor's
    // block back to the audio thread.
    std::copy (source, source + fftSize, block.begin());
    ready.store (false, std::memory_order_release);
    updatePath (block, path, magnitudes);
}

void SpectrumAnalyzer::updatePath (const std::array<float, fftSize>& block, juce::Path& path,
                                   std::array<float, numBins>& magnitudes)
{
    // Bins are mapped to frequencies at the host rate.
    spectrumBuilder.build (block, magnitudes, path, plot(), EQResponse::ratesOf (processor).hostRate);
}

//==============================================================================
float SpectrumAnalyzer::bandMagnitudeResponseDb (const EQBand::Params& band, float frequencyHz) const
{
    return EQResponse::bandDb (band, frequencyHz, EQResponse::ratesOf (processor));
}

float SpectrumAnalyzer::summedStaticResponseDb (float frequencyHz) const
{
    return EQResponse::summedDb (processor, frequencyHz, false);
}

float SpectrumAnalyzer::summedMagnitudeResponseDb (float frequencyHz) const
{
    return EQResponse::summedDb (processor, frequencyHz, true);
}

void SpectrumAnalyzer::updateResponseCurve()
{
    // Every path is cleared and rebuilt on each tick; a channel path that is not shown stays
    // empty.
    responsePath.clear();
    dynamicResponsePath.clear();

    for (auto* paths : { &channelPaths, &channelDynamicPaths })
        for (auto& path : *paths)
            path.clear();

    const auto area = plot();
    const int n = area.lastColumn();
    responseCache.update (processor, area.width, n);
    hasDynamicBands = responseCache.hasDynamicBands();

    // Adds one point per pixel column from 0 to n inclusive, starting at area.left, so each dB
    // vector must hold at least n + 1 values.
    const auto trace = [&area, n] (juce::Path& path, const std::vector<float>& db)
    {
        for (int i = 0; i <= n; ++i)
        {
            const float x = area.left + static_cast<float> (i);
            const float y = area.responseY (db[static_cast<size_t> (i)]);

            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
    };

    using Curve = EQResponse::Curve;
    trace (responsePath, responseCache.staticSum());
    // With no dynamic bands, the dynamic path repeats the static sum.
    trace (dynamicResponsePath, hasDynamicBands ? responseCache.dynamicSum() : responseCache.staticSum());

    // Starts at 1, so index 0 of both channel arrays stays empty.
    for (int c = 1; c < EQResponse::numCurves; ++c)
    {
        const auto curve = static_cast<Curve> (c);
        const auto index = static_cast<size_t> (c);

        if (!responseCache.isChannelCurveShown (curve))
            continue;

        trace (channelPaths[index], responseCache.staticSum (curve));
        trace (channelDynamicPaths[index],
               hasDynamicBands ? responseCache.dynamicSum (curve) : responseCache.staticSum (curve));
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
    const bool hasBands = !processor.getActiveBandSlots().empty();

    // When any channel curve is shown, the channel curves are drawn in place of the whole-EQ
    // curves.
    if (responseCache.anyChannelCurveShown())
        painter.channelCurves (channelPaths, hasDynamicBands ? &channelDynamicPaths : nullptr);
    else
        painter.responseCurves (responsePath, hasDynamicBands ? &dynamicResponsePath : nullptr, hasBands);
    painter.nodes (processor, nodes);
    painter.frame();
}

//==============================================================================
int SpectrumAnalyzer::bandNodeNear (float x, float y) const
{
    // Uses the same plot geometry as paint, so a node is found where it was drawn.
    return nodes.bandNodeNear (plot(), x, y);
}

void SpectrumAnalyzer::mouseDown (const juce::MouseEvent& e)
{
    nodes.mouseDown (plot(), e);
    repaint();
}

void SpectrumAnalyzer::mouseDrag (const juce::MouseEvent& e)
{
    // Drags and wheel moves repaint only when NodeInteraction reports a change; press, release and
    // double-click always repaint.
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
