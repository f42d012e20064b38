/*
 * Shows input and output meters side by side, each with an RMS bar, a peak line and a held peak
 * with its readout. A 30 Hz timer polls the two LevelMeters, updates the hold and repaints; paint
 * only reads the values from the last update. Every size scales with the component height,
 * measured against 237 px.
 */
#include "ui/LevelMeterView.h"

#include "KyrelLookAndFeel.h"

#include <BinaryData.h>

LevelMeterView::LevelMeterView (const LevelMeter& input, const LevelMeter& output)
    : sides { { input, "IN" }, { output, "OUT" } }
{
    setTooltip ("Input and output level in dBFS: RMS bar, peak line and held peak. Click to clear the hold.");
    // An update runs before the timer starts, so the first paint already has values.
    update (juce::Time::getMillisecondCounterHiRes() * 0.001);
    startTimerHz (30);
}

LevelMeterView::~LevelMeterView()
{
    stopTimer();
}

void LevelMeterView::timerCallback()
{
    update (juce::Time::getMillisecondCounterHiRes() * 0.001);
    repaint();
}

void LevelMeterView::update (double now)
{
    for (auto& side : sides)
    {
        side.peakDb = side.meter.getPeakDb();
        side.rmsDb = side.meter.getRmsDb();

        // The hold jumps at once to any peak at or above it. After holdSeconds with no such peak,
        // it drops to the current peak and the hold timer restarts.
        if (side.peakDb >= side.heldDb || now - side.heldAt > holdSeconds)
        {
            side.heldDb = side.peakDb;
            side.heldAt = now;
        }
    }
}

void LevelMeterView::mouseDown (const juce::MouseEvent&)
{
    // A click drops each hold to the latest peak.
    for (auto& side : sides)
        side.heldDb = side.peakDb;
    repaint();
}

juce::String LevelMeterView::readout (float db)
{
    // Anything at or below minDb reads "-inf". Positive values carry a sign, as in "+0.3".
    if (db <= minDb)
        return "-inf";
    return (db > 0.0f ? "+" : "") + juce::String (db, 1);
}

void LevelMeterView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0x8c05070au));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (juce::Colour (0xff262b32u));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    // The scale never goes below 0.5, so fonts and margins stop shrinking at half size.
    const float scale = juce::jmax (0.5f, static_cast<float> (getHeight()) / 237.0f);
    const auto captionFont = KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf,
                                               BinaryData::BarlowCondensedMedium_ttfSize, 11.0f * scale);
    const auto valueFont =
        KyrelFonts::make (BinaryData::RajdhaniMedium_ttf, BinaryData::RajdhaniMedium_ttfSize, 11.0f * scale);

    auto area = bounds.reduced (3.0f * scale, 4.0f * scale);
    const float captionHeight = 13.0f * scale;
    const float columnWidth = area.getWidth() / 2.0f;

    for (int i = 0; i < 2; ++i)
    {
        const auto& side = sides[i];
        auto column = area.withX (area.getX() + columnWidth * static_cast<float> (i)).withWidth (columnWidth);

        g.setFont (captionFont);
        g.setColour (KyrelLookAndFeel::textDim);
        g.drawText (side.caption, column.removeFromTop (captionHeight), juce::Justification::centred, false);

        // A held peak above 0 dBFS turns both the readout and the hold marker red.
        const bool over = side.heldDb > 0.0f;
        g.setFont (valueFont);
        g.setColour (over ? juce::Colour (0xffff5a5au) : KyrelLookAndFeel::accent);
        g.drawText (readout (side.heldDb), column.removeFromBottom (captionHeight), juce::Justification::centred,
                    false);

        auto bar = column.reduced (column.getWidth() * 0.25f, 2.0f * scale);
        g.setColour (juce::Colour (0xff0c0c0eu));
        g.fillRect (bar);

        // Maps dB linearly from minDb at the bar's bottom to 0 dBFS at its top, clamped. Levels
        // above 0 pin to the top, and half of minDb lands halfway up.
        const auto yOf = [&bar] (float db)
        {
            const float t = juce::jlimit (0.0f, 1.0f, (db - minDb) / -minDb);
            return bar.getBottom() - t * bar.getHeight();
        };

        const float rmsY = yOf (side.rmsDb);
        // The gradient runs from light at 0 dB to dark at the bottom, so the RMS bar's top colour
        // follows the level.
        juce::ColourGradient fill (juce::Colour (0xff56d8f5u), bar.getX(), yOf (0.0f), juce::Colour (0xff1f6f86u),
                                   bar.getX(), bar.getBottom(), false);
        g.setGradientFill (fill);
        g.fillRect (bar.withTop (rmsY));

        g.setColour (KyrelLookAndFeel::textPrimary.withAlpha (0.85f));
        g.fillRect (bar.getX(), yOf (side.peakDb) - 0.5f * scale, bar.getWidth(), 1.0f * scale);

        g.setColour (over ? juce::Colour (0xffff5a5au) : juce::Colour (0xfff5c356u));
        g.fillRect (bar.getX(), yOf (side.heldDb) - 1.0f * scale, bar.getWidth(), 2.0f * scale);
    }

    // Scale marks shared by both bars: 0, -12, -24, -48 dBFS.
    g.setColour (KyrelLookAndFeel::textDim.withAlpha (0.35f));
    // top and bottom repeat the bar's edges (caption height plus 2 px, scaled), so the marks sit
    // exactly where yOf puts those levels.
    const float top = area.getY() + captionHeight + 2.0f * scale;
    const float bottom = area.getBottom() - captionHeight - 2.0f * scale;
    for (float db : { 0.0f, -12.0f, -24.0f, -48.0f })
    {
        const float y = bottom - (db - minDb) / -minDb * (bottom - top);
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
    }
}
