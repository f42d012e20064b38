#include "SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour inputColour { 0xff2e86ff };
const juce::Colour outputColour { 0xffff2e8c };
const juce::Colour referenceColour { 0xff42d9ed };
const juce::Colour targetColour { 0xffffa052 };
const juce::Colour eqCorrectionColour { 0xff82e040 };
const juce::Colour eqDynamicColour { 0xffffb930 };
const juce::Colour nodeColour { 0xffb9c2cc };
const juce::Colour selectedNodeColour { 0xffffcc33 };

const juce::Colour backgroundColour { 0xff0b0d10 };
const juce::Colour frameColour { 0xff2a2e33 };
const juce::Colour frequencyGridColour { 0xff23272c };
const juce::Colour levelGridColour { 0xff1c1f23 };
const juce::Colour axisLabelColour { 0xff777f87 };
const juce::Colour zeroLabelColour { 0xffe4e8ec };
const juce::Colour responseTickColour { 0xbf3a3f45 };
const juce::Colour legendBoxColour { 0xe60b0d10 };

constexpr float minFrequency = 20.0f;
constexpr float maxFrequency = 20000.0f;
constexpr float floorDb = -72.0f;
constexpr float ceilingDb = 12.0f;
constexpr float hitRadius = 12.0f;
constexpr float decayPerBlock = 0.76f;

// Learned profiles are drawn 20 log10 2 dB above their stored levels, which puts them on the
// level scale of the live spectra.
constexpr float profileOffsetDb = 6.0206f;

constexpr float gridFrequencies[] = { 20.0f,   50.0f,   100.0f,  200.0f,   500.0f,
                                      1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f };

/** Frequency at position t (0..1, clamped) of the logarithmic 20 Hz to 20 kHz axis. */
float axisFrequency (float t) noexcept
{
    return minFrequency * std::pow (1000.0f, juce::jlimit (0.0f, 1.0f, t));
}

juce::PathStrokeType mitredStroke (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                juce::Colour colour, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (juce::Font (height));
    g.drawText (text, area.withWidth (juce::jmax (0.0f, area.getWidth())), justification, true);
}

void drawLegend (juce::Graphics& g, float x, float y, float boxWidth, juce::Colour colour, float swatchThickness,
                 const juce::String& text)
{
    g.setColour (legendBoxColour);
    g.fillRoundedRectangle (x, y, boxWidth, 18.0f, 3.0f);
    g.setColour (colour);
    g.drawLine (x + 5.0f, y + 9.0f, x + 21.0f, y + 9.0f, swatchThickness);
    drawLabel (g, text, { x + 27.0f, y, boxWidth - 27.0f, 18.0f }, 11.0f, colour, juce::Justification::centredLeft);
}

juce::String signedLabel (float value, int decimals)
{
    const auto text = decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
    return value > 0.0f ? "+" + text : text;
}
} // namespace

//==============================================================================
float SpectrumAnalyzer::Plot::xForFrequency (float hz) const noexcept
{
    const float f = juce::jlimit (minFrequency, maxFrequency, hz);
    return left + width * std::log (f / minFrequency) / std::log (1000.0f);
}

float SpectrumAnalyzer::Plot::frequencyAtX (float x) const noexcept
{
    // A plot without width has only its left edge.
    return width > 0.0f ? axisFrequency ((x - left) / width) : minFrequency;
}

float SpectrumAnalyzer::Plot::spectrumY (float db) const noexcept
{
    const float level = std::isnan (db) ? floorDb : juce::jlimit (floorDb, ceilingDb, db);
    return bottom() - (level - floorDb) * height / (ceilingDb - floorDb);
}

float SpectrumAnalyzer::Plot::responseY (float db) const noexcept
{
    const float level = std::isnan (db) ? 0.0f : juce::jlimit (-rangeDb, rangeDb, db);
    return bottom() - (level + rangeDb) * height / (2.0f * rangeDb);
}

float SpectrumAnalyzer::Plot::responseDbAtY (float y) const noexcept
{
    if (!(height > 0.0f))
        return 0.0f;

    return juce::jlimit (-rangeDb, rangeDb, (y - bottom()) * 2.0f * rangeDb / (top - bottom()) - rangeDb);
}

//==============================================================================
SpectrumAnalyzer::SpectrumAnalyzer (KyrelAudioProcessor& p)
    : processor (p)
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

SpectrumAnalyzer::Plot SpectrumAnalyzer::plot() const noexcept
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float left = juce::jmin (w, 28.0f);
    const float top = juce::jmin (h, 10.0f);
    return { left, top, (w - left) - juce::jmin (w - left, 38.0f), (h - top) - juce::jmin (h - top, 22.0f),
             displayRangeDb };
}

double SpectrumAnalyzer::effectiveSampleRate() const noexcept
{
    const double rate = processor.getSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}

int SpectrumAnalyzer::oversamplingIndex() const noexcept
{
    return juce::jlimit (0, 3, juce::roundToInt (processor.oversamplingRaw->load()));
}

double SpectrumAnalyzer::bellSampleRate() const noexcept
{
    // Bells run inside the oversampler; shelves and passes are drawn at the base rate.
    return effectiveSampleRate() * static_cast<double> (1 << oversamplingIndex());
}

float SpectrumAnalyzer::columnFrequency (int column, float plotWidth) noexcept
{
    return plotWidth > 0.0f ? axisFrequency (static_cast<float> (column) / plotWidth) : minFrequency;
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
    std::fill (fftData.begin(), fftData.end(), 0.0f);
    std::copy (block.begin(), block.end(), fftData.begin());
    window.multiplyWithWindowingTable (fftData.data(), static_cast<size_t> (fftSize));
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    for (size_t k = 0; k < static_cast<size_t> (numBins); ++k)
    {
        const float m = fftData[k] * 2.0f / static_cast<float> (fftSize);

        // Infinite input would otherwise pin a bin at the top for good, since it never decays.
        if (magnitudes[k] < m && std::isfinite (m))
            magnitudes[k] = m;
        else
            magnitudes[k] *= decayPerBlock;
    }

    path.clear();
    const auto area = plot();
    const int n = static_cast<int> (area.width);

    if (n < 0 || !(area.width > 0.0f))
        return;

    const double binsPerHz = fftSize / effectiveSampleRate();

    for (int i = 0; i <= n; ++i)
    {
        const double bHi = axisFrequency ((static_cast<float> (i) + 0.5f) / area.width) * binsPerHz;
        const double bLo = axisFrequency ((static_cast<float> (i) - 0.5f) / area.width) * binsPerHz;
        float value = 0.0f;

        if (bHi - bLo >= 1.0)
        {
            const int lo = juce::jlimit (0, numBins - 1, juce::roundToInt (bLo));
            const int hi = juce::jlimit (0, numBins - 1, juce::roundToInt (bHi));
            float sum = 0.0f;

            for (int k = lo; k <= hi; ++k)
                sum += magnitudes[static_cast<size_t> (k)];

            value = sum / static_cast<float> (hi - lo + 1);
        }
        else
        {
            const double centre = juce::jlimit (0.0, static_cast<double> (numBins - 1), (bHi + bLo) / 2.0);
            const int j = static_cast<int> (centre);
            const float a = magnitudes[static_cast<size_t> (j)];
            const float b = magnitudes[static_cast<size_t> (juce::jmin (j, numBins - 2) + 1)];
            value = a + (b - a) * static_cast<float> (centre - j);
        }

        const float level = value > 0.0f ? juce::jmax (floorDb, 20.0f * std::log10 (value)) : floorDb;
        const float x = area.left + static_cast<float> (i);
        const float y = area.spectrumY (level);

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
}

//==============================================================================
float SpectrumAnalyzer::bandMagnitudeResponseDb (const EQBand::Params& band, float frequencyHz) const
{
    if (band.type == FilterType::Bell)
        return static_cast<float> (
            BandResponse::bellDb (frequencyHz, band.frequency, band.gain, band.q, bellSampleRate()));

    return static_cast<float> (BandResponse::shelfOrPassDb (static_cast<int> (band.type), static_cast<int> (band.slope),
                                                            frequencyHz, band.frequency, band.gain, band.q,
                                                            effectiveSampleRate()));
}

float SpectrumAnalyzer::summedStaticResponseDb (float frequencyHz) const
{
    float total = 0.0f;

    for (int slot : processor.getActiveBandSlots())
        if (!KyrelAudioProcessor::isSwitchOn (processor.bandRaw[static_cast<size_t> (slot)][BandParam::mute]))
            total += bandMagnitudeResponseDb (processor.getBandParams (slot), frequencyHz);

    return total;
}

float SpectrumAnalyzer::summedMagnitudeResponseDb (float frequencyHz) const
{
    float total = 0.0f;

    for (int slot : processor.getActiveBandSlots())
    {
        const auto i = static_cast<size_t> (slot);

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        auto band = processor.getBandParams (slot);

        if (band.dynamicEnabled)
            band.gain -= processor.bands[i].dynamicReductionDb.load();

        total += bandMagnitudeResponseDb (band, frequencyHz);
    }

    return total;
}

void SpectrumAnalyzer::fillBandCurve (const EQBand::Params& band, std::vector<float>& db) const
{
    // The same shapes as bandMagnitudeResponseDb, with the per-frequency half prepared once per
    // column and the per-band half once per band.
    db.resize (columnFrequencies.size());

    if (band.type == FilterType::Bell)
    {
        const BandResponse::Bell bell (band.frequency, band.gain, band.q, bellSampleRate());

        for (size_t i = 0; i < db.size(); ++i)
            db[i] = static_cast<float> (bell.at (columnWarps[i]));
    }
    else
    {
        const BandResponse::Cookbook section (static_cast<int> (band.type), static_cast<int> (band.slope),
                                              band.frequency, band.gain, band.q, effectiveSampleRate());

        for (size_t i = 0; i < db.size(); ++i)
            db[i] = static_cast<float> (section.at (columnPoints[i]));
    }
}

void SpectrumAnalyzer::updateResponseCurve()
{
    responsePath.clear();
    dynamicResponsePath.clear();
    hasDynamicBands = false;

    const auto slots = processor.getActiveBandSlots();

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::dynamicEnabled]))
        {
            hasDynamicBands = true;
            break;
        }
    }

    const auto area = plot();
    const int n = static_cast<int> (area.width);

    if (n < 0 || !(area.width > 0.0f))
        return;

    // Each band's response per column is kept until the band, the rates or the plot width
    // change: the sums are then only additions, in the same order as the uncached sums.
    const double rate = processor.getSampleRate();
    const int oversampling = oversamplingIndex();

    if (area.width != cachedPlotWidth || rate != cachedSampleRate || oversampling != cachedOversampling)
    {
        cachedPlotWidth = area.width;
        cachedSampleRate = rate;
        cachedOversampling = oversampling;
        columnFrequencies.resize (static_cast<size_t> (n) + 1);
        columnWarps.resize (columnFrequencies.size());
        columnPoints.resize (columnFrequencies.size());

        for (size_t i = 0; i < columnFrequencies.size(); ++i)
        {
            columnFrequencies[i] = columnFrequency (static_cast<int> (i), area.width);
            columnWarps[i] = BandResponse::Bell::warp (columnFrequencies[i], bellSampleRate());
            columnPoints[i] = BandResponse::Cookbook::point (columnFrequencies[i], effectiveSampleRate());
        }

        for (auto& curve : bandCurves)
            curve.valid = curve.dynamicValid = false;
    }

    staticSum.assign (columnFrequencies.size(), 0.0f);
    dynamicSum.assign (hasDynamicBands ? columnFrequencies.size() : 0, 0.0f);

    const auto addTo = [] (std::vector<float>& sum, const std::vector<float>& db)
    {
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += db[i];
    };

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        const auto band = processor.getBandParams (slot);
        auto& curve = bandCurves[i];

        if (!curve.valid || curve.frequency != band.frequency || curve.gain != band.gain || curve.q != band.q ||
            curve.type != static_cast<int> (band.type) || curve.slope != static_cast<int> (band.slope))
        {
            curve.frequency = band.frequency;
            curve.gain = band.gain;
            curve.q = band.q;
            curve.type = static_cast<int> (band.type);
            curve.slope = static_cast<int> (band.slope);
            fillBandCurve (band, curve.staticDb);
            curve.valid = true;
            curve.dynamicValid = false;
        }

        addTo (staticSum, curve.staticDb);

        if (!hasDynamicBands)
            continue;

        auto reduced = band;

        if (band.dynamicEnabled)
            reduced.gain -= processor.bands[i].dynamicReductionDb.load();

        if (reduced.gain == band.gain)
        {
            addTo (dynamicSum, curve.staticDb);
            continue;
        }

        if (!curve.dynamicValid || curve.dynamicGain != reduced.gain)
        {
            fillBandCurve (reduced, curve.dynamicDb);
            curve.dynamicGain = reduced.gain;
            curve.dynamicValid = true;
        }

        addTo (dynamicSum, curve.dynamicDb);
    }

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
    const auto area = plot();
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float R = area.rangeDb;

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    for (float f : gridFrequencies)
    {
        const float x = area.xForFrequency (f);

        if (area.height > 0.0f)
        {
            g.setColour (frequencyGridColour);
            g.fillRect (
                juce::Rectangle<float> (static_cast<float> (juce::roundToInt (x)), area.top, 1.0f, area.height));
        }

        const auto text =
            f < 1000.0f ? juce::String (juce::roundToInt (f)) + " Hz" : juce::String (f / 1000.0f, 2) + " kHz";
        drawLabel (g, text, { x - 28.0f, area.bottom() + 3.0f, 56.0f, 15.0f }, 10.0f, axisLabelColour,
                   juce::Justification::centred);
    }

    for (int db = -60; db <= 12; db += 12)
    {
        const float y = area.spectrumY (static_cast<float> (db));

        if (area.width > 0.0f)
        {
            g.setColour (levelGridColour);
            g.fillRect (
                juce::Rectangle<float> (area.left, static_cast<float> (juce::roundToInt (y)), area.width, 1.0f));
        }

        drawLabel (g, signedLabel (static_cast<float> (db), 0), { 0.0f, y - 7.0f, area.left - 5.0f, 14.0f }, 10.0f,
                   axisLabelColour, juce::Justification::centredRight);
    }

    for (int i = -2; i <= 2; ++i)
    {
        const float v = static_cast<float> (i) * R / 2.0f;
        const float y = area.responseY (v);

        g.setColour (i == 0 ? selectedNodeColour.withAlpha (static_cast<juce::uint8> (0xcc)) : responseTickColour);
        g.drawLine (area.right(), y, area.right() + 4.0f, y, 1.0f);
        drawLabel (g, signedLabel (v, 1), { area.right() + 5.0f, y - 7.0f, 32.0f, 14.0f }, 9.5f,
                   i == 0 ? zeroLabelColour : axisLabelColour, juce::Justification::centredLeft);
    }

    g.setColour (inputColour.withAlpha (static_cast<juce::uint8> (0x8c)));
    g.strokePath (inputPath, mitredStroke (1.2f));
    g.setColour (outputColour.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.strokePath (outputPath, mitredStroke (1.6f));

    // Copy the profiles and let the analysis thread go before drawing anything.
    MatchEQ::Profile reference, target;
    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        reference = processor.matchEQ.referenceProfile;
        target = processor.matchEQ.targetProfile;
    }

    float legendX = area.left + 8.0f;
    const float legendY = area.top + 4.0f;

    const auto drawProfile = [&] (const MatchEQ::Profile& profile, juce::Colour colour, const juce::String& name)
    {
        if (!profile.valid)
            return;

        juce::Path path;
        bool penDown = false;

        for (int j = 0; j < MatchEQ::numPoints; ++j)
        {
            const double f = MatchEQ::pointFrequency (j);

            if (f >= 0.49 * profile.sampleRate)
                break;

            const double level = profile.db[j];

            if (!std::isfinite (level))
            {
                penDown = false;
                continue;
            }

            const juce::Point<float> point (area.xForFrequency (static_cast<float> (f)),
                                            area.spectrumY (static_cast<float> (level) + profileOffsetDb));

            if (penDown)
                path.lineTo (point);
            else
                path.startNewSubPath (point);

            penDown = true;
        }

        g.setColour (colour);
        g.strokePath (path, mitredStroke (2.0f));
        drawLegend (g, legendX, legendY, 142.0f, colour, 2.0f, name);
        legendX += 148.0f;
    };

    drawProfile (reference, referenceColour, "Captured Reference");
    drawProfile (target, targetColour, "Captured Target");

    const auto slots = processor.getActiveBandSlots();

    if (!slots.empty())
    {
        if (area.right() >= legendX + 130.0f)
        {
            drawLegend (g, legendX, legendY, 122.0f, eqCorrectionColour, 2.0f, "EQ Correction");
            legendX += 128.0f;
        }

        if (hasDynamicBands && area.right() >= legendX + 148.0f)
            drawLegend (g, legendX, legendY, 140.0f, eqDynamicColour, 1.5f, "Dynamic Response");
    }

    g.setColour (eqCorrectionColour.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.strokePath (responsePath, mitredStroke (2.0f));

    if (hasDynamicBands)
    {
        g.setColour (eqDynamicColour.withAlpha (static_cast<juce::uint8> (0xa6)));
        g.strokePath (dynamicResponsePath, mitredStroke (1.5f));
    }

    const int selected = processor.selectedBand.load();

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);
        const float gain = processor.bandRaw[i][BandParam::gain]->load();
        const float x = area.xForFrequency (processor.bandRaw[i][BandParam::frequency]->load());
        const float y = area.responseY (gain);
        const auto colour = slot == selected ? selectedNodeColour : nodeColour;

        if (area.height > 0.0f)
        {
            g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x59)));
            g.fillRect (
                juce::Rectangle<float> (static_cast<float> (juce::roundToInt (x)), area.top, 1.0f, area.height));
        }

        g.setColour (colour);
        g.drawEllipse (x - 5.5f, y - 5.5f, 11.0f, 11.0f,
                       KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::solo]) ? 3.0f : 1.6f);

        if (slot == selected)
            g.fillEllipse (x - 2.5f, y - 2.5f, 5.0f, 5.0f);

        const float reduction = processor.bands[i].dynamicReductionDb.load();

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::dynamicEnabled]) &&
            !KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]) && std::abs (reduction) > 0.1f)
        {
            const float y2 = area.responseY (gain - reduction);
            g.setColour (eqDynamicColour.withAlpha (static_cast<juce::uint8> (0xcc)));
            g.drawLine (x + 8.0f, y, x + 8.0f, y2, 2.0f);
            g.drawLine (x + 5.0f, y2, x + 11.0f, y2, 1.5f);
        }
    }

    g.setColour (frameColour);
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
}

//==============================================================================
int SpectrumAnalyzer::bandNodeNear (float x, float y) const
{
    const auto area = plot();
    int best = -1;
    float bestDistance = hitRadius;

    for (int slot : processor.getActiveBandSlots())
    {
        const auto i = static_cast<size_t> (slot);
        const juce::Point<float> node (area.xForFrequency (processor.bandRaw[i][BandParam::frequency]->load()),
                                       area.responseY (processor.bandRaw[i][BandParam::gain]->load()));
        const float d = node.getDistanceFrom ({ x, y });

        if (d < bestDistance)
        {
            best = slot;
            bestDistance = d;
        }
    }

    return best;
}

juce::RangedAudioParameter* SpectrumAnalyzer::bandParameter (BandParam param, int slot) const
{
    return dynamic_cast<juce::RangedAudioParameter*> (
        processor.apvts.getParameter (KyrelAudioProcessor::bandParameterID (param, slot)));
}

void SpectrumAnalyzer::mouseDown (const juce::MouseEvent& e)
{
    const int hit = bandNodeNear (e.position.x, e.position.y);
    frequencyGestureOpen = gainGestureOpen = false;

    if (hit < 0)
    {
        dragBand = -1;
        dragging = gainOnlyDrag = false;
    }
    else
    {
        const bool gainOnly = e.mods.isCtrlDown() || e.mods.isRightButtonDown();

        if (gainOnly || e.mods.isCommandDown())
        {
            soloBand = hit;
            processor.setSolo (hit, true);
        }

        dragBand = hit;
        dragging = true;
        gainOnlyDrag = gainOnly;
        processor.selectedBand.store (hit);
    }

    repaint();
}

void SpectrumAnalyzer::mouseDrag (const juce::MouseEvent& e)
{
    if (dragBand < 0 || !dragging)
        return;

    const auto area = plot();

    // The first movement opens each parameter's gesture; a plot without width or height has
    // no position to map, so the value then stays.
    const auto drag = [this] (BandParam which, bool& gestureOpen, bool hasPosition, float value)
    {
        if (auto* param = bandParameter (which, dragBand))
        {
            if (!gestureOpen)
            {
                param->beginChangeGesture();
                gestureOpen = true;
            }

            if (hasPosition)
                param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
    };

    if (!gainOnlyDrag)
        drag (BandParam::frequency, frequencyGestureOpen, area.width > 0.0f, area.frequencyAtX (e.position.x));

    drag (BandParam::gain, gainGestureOpen, area.height > 0.0f, area.responseDbAtY (e.position.y));

    repaint();
}

void SpectrumAnalyzer::endDrag()
{
    if (soloBand >= 0)
    {
        processor.setSolo (soloBand, false);
        soloBand = -1;
    }

    if (dragBand >= 0)
    {
        if (auto* frequency = frequencyGestureOpen ? bandParameter (BandParam::frequency, dragBand) : nullptr)
            frequency->endChangeGesture();

        if (auto* gain = gainGestureOpen ? bandParameter (BandParam::gain, dragBand) : nullptr)
            gain->endChangeGesture();
    }

    dragBand = -1;
    dragging = gainOnlyDrag = frequencyGestureOpen = gainGestureOpen = false;
}

void SpectrumAnalyzer::mouseUp (const juce::MouseEvent&)
{
    endDrag();
    repaint();
}

void SpectrumAnalyzer::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto area = plot();
    const auto p = e.position;
    const int hit = bandNodeNear (p.x, p.y);

    if (hit >= 0)
    {
        // A drag or solo still held on the band would otherwise write to (or leave soloed) a
        // slot that is no longer active.
        if (hit == dragBand || hit == soloBand)
            endDrag();

        processor.removeBand (hit);
    }
    else if (p.x >= area.left && p.x < area.right() && p.y >= area.top && p.y < area.bottom())
    {
        processor.addBand (area.frequencyAtX (p.x));
    }

    repaint();
}

void SpectrumAnalyzer::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    int target = bandNodeNear (e.position.x, e.position.y);

    if (target < 0)
        target = processor.selectedBand.load();

    if (target < 0 || target >= KyrelAudioProcessor::numBandSlots || wheel.deltaY == 0.0f)
        return;

    if (auto* q = bandParameter (BandParam::q, target))
    {
        const auto& range =
            processor.apvts.getParameterRange (KyrelAudioProcessor::bandParameterID (BandParam::q, target));
        const float current = processor.bandRaw[static_cast<size_t> (target)][BandParam::q]->load();
        const float next = juce::jlimit (range.start, range.end, current * std::exp (2.0f * wheel.deltaY));
        q->beginChangeGesture();
        q->setValueNotifyingHost (range.convertTo0to1 (next));
        q->endChangeGesture();
    }

    repaint();
}
