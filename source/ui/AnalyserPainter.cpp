/*
 * Paints the analyser into one Graphics context, mapping every value through its own copy of the
 * AnalyserPlot. Legend entries share a running cursor, legendX. Each entry moves it right by its
 * box width plus 6 px, so entries line up left to right in the order the layer calls make them. An
 * entry with a nonzero needed width is dropped when it would pass the plot's right edge. Profiles
 * are stroked point by point from their stored levels; response and channel curves arrive as
 * ready-made paths. Nodes read the band parameters and the dynamic reduction straight from the
 * processor's atomics.
 */
#include "ui/AnalyserPainter.h"

#include "PluginProcessor.h"
#include "ui/AnalyserColours.h"
#include "ui/NodeInteraction.h"

#include <cmath>

namespace
{
// Learned profiles are drawn 20 log10 2 dB above their stored levels, which puts them on the
// level scale of the live spectra.
constexpr float profileOffsetDb = 6.0206f;

// Positions of the vertical grid lines and their labels. Below 1000 the label is whole Hz; from
// 1000 up it is kHz with two decimals (2000 gives "2.00 kHz").
constexpr float gridFrequencies[] = { 20.0f,   50.0f,   100.0f,  200.0f,   500.0f,
                                      1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f };

// Mitred joins and butt ends keep the corners of dense curves sharp instead of rounding them off.
juce::PathStrokeType mitredStroke (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

// Only positive values get an explicit "+": 12 gives "+12", -6 gives "-6" and 0 gives "0". With
// decimals 0 the value is rounded to an integer first.
juce::String signedLabel (float value, int decimals)
{
    const auto text = decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
    return value > 0.0f ? "+" + text : text;
}
} // namespace

// The legend cursor starts 8 px inside the plot's left edge and 4 px below its top.
AnalyserPainter::AnalyserPainter (juce::Graphics& graphics, const AnalyserPlot& plot, float componentWidth,
                                  float componentHeight)
    : g (graphics)
    , area (plot)
    , width (componentWidth)
    , height (componentHeight)
    , legendX (plot.left + 8.0f)
    , legendY (plot.top + 4.0f)
{
}

// A negative box width is clamped to zero, so a squeezed plot never hands drawText a negative box.
// Text that does not fit is shortened with an ellipsis.
void AnalyserPainter::label (const juce::String& text, juce::Rectangle<float> box, float textHeight,
                             juce::Colour colour, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (juce::Font (textHeight));
    g.drawText (text, box.withWidth (juce::jmax (0.0f, box.getWidth())), justification, true);
}

// With needed at 0 the entry is always drawn; profile legends use this. Otherwise the entry is
// skipped and false returned when legendX + needed passes the plot's right edge. The box is 18 px
// tall, the swatch is a 16 px line at mid-height, and the text starts 27 px in.
bool AnalyserPainter::legend (float boxWidth, juce::Colour colour, float swatchThickness, const juce::String& text,
                              float needed)
{
    if (needed > 0.0f && area.right() < legendX + needed)
        return false;

    g.setColour (AnalyserColours::legendBox);
    g.fillRoundedRectangle (legendX, legendY, boxWidth, 18.0f, 3.0f);
    g.setColour (colour);
    g.drawLine (legendX + 5.0f, legendY + 9.0f, legendX + 21.0f, legendY + 9.0f, swatchThickness);
    label (text, { legendX + 27.0f, legendY, boxWidth - 27.0f, 18.0f }, 11.0f, colour,
           juce::Justification::centredLeft);
    legendX += boxWidth + 6.0f;
    return true;
}

void AnalyserPainter::background()
{
    g.setColour (AnalyserColours::background);
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);
}

// Draws three kinds of marks. Vertical lines sit at gridFrequencies. Horizontal lines run every 12
// dB from -60 to +12 on the spectrum scale. Ticks at the right edge mark the response scale. Lines
// are snapped to whole pixels and are 1 px thick. When the plot has no height or width the lines
// are skipped, but the labels are still drawn.
void AnalyserPainter::grid()
{
    for (float f : gridFrequencies)
    {
        const float x = area.xForFrequency (f);

        if (area.height > 0.0f)
        {
            g.setColour (AnalyserColours::frequencyGrid);
            g.fillRect (
                juce::Rectangle<float> (static_cast<float> (juce::roundToInt (x)), area.top, 1.0f, area.height));
        }

        const auto text =
            f < 1000.0f ? juce::String (juce::roundToInt (f)) + " Hz" : juce::String (f / 1000.0f, 2) + " kHz";
        label (text, { x - 28.0f, area.bottom() + 3.0f, 56.0f, 15.0f }, 10.0f, AnalyserColours::axisLabel,
               juce::Justification::centred);
    }

    for (int db = -60; db <= 12; db += 12)
    {
        const float y = area.spectrumY (static_cast<float> (db));

        if (area.width > 0.0f)
        {
            g.setColour (AnalyserColours::levelGrid);
            g.fillRect (
                juce::Rectangle<float> (area.left, static_cast<float> (juce::roundToInt (y)), area.width, 1.0f));
        }

        label (signedLabel (static_cast<float> (db), 0), { 0.0f, y - 7.0f, area.left - 5.0f, 14.0f }, 10.0f,
               AnalyserColours::axisLabel, juce::Justification::centredRight);
    }

    for (int i = -2; i <= 2; ++i)
    {
        // With rangeDb 12 the ticks fall at -12, -6, 0, +6 and +12 and are labelled with one
        // decimal ("+6.0"). The 0 dB tick and its label are highlighted.
        const float v = static_cast<float> (i) * area.rangeDb / 2.0f;
        const float y = area.responseY (v);

        g.setColour (i == 0 ? AnalyserColours::selectedNode.withAlpha (static_cast<juce::uint8> (0xcc))
                            : AnalyserColours::responseTick);
        g.drawLine (area.right(), y, area.right() + 4.0f, y, 1.0f);
        label (signedLabel (v, 1), { area.right() + 5.0f, y - 7.0f, 32.0f, 14.0f }, 9.5f,
               i == 0 ? AnalyserColours::zeroLabel : AnalyserColours::axisLabel, juce::Justification::centredLeft);
    }
}

void AnalyserPainter::spectra (const juce::Path& input, const juce::Path& output)
{
    g.setColour (AnalyserColours::input.withAlpha (static_cast<juce::uint8> (0x8c)));
    g.strokePath (input, mitredStroke (1.2f));
    g.setColour (AnalyserColours::output.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.strokePath (output, mitredStroke (1.6f));
}

// An invalid profile draws nothing and adds no legend entry.
void AnalyserPainter::profile (const MatchEQ::Profile& source, juce::Colour colour, const juce::String& name)
{
    if (!source.valid)
        return;

    juce::Path path;
    bool penDown = false;

    for (int j = 0; j < MatchEQ::numPoints; ++j)
    {
        const double f = MatchEQ::pointFrequency (j);

        // Stops at the first point at or above 0.49 of the profile's sample rate (23520 Hz at 48
        // kHz), so nothing near or past its Nyquist frequency is drawn.
        if (f >= 0.49 * source.sampleRate)
            break;

        const double level = source.db[j];

        // A non-finite level breaks the line. The next finite point starts a new sub-path rather
        // than bridging the gap.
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
    // needed is 0, so a profile's legend entry is drawn even when it runs past the right edge.
    legend (142.0f, colour, 2.0f, name, 0.0f);
}

void AnalyserPainter::profiles (const MatchEQ::Profile& reference, const MatchEQ::Profile& target)
{
    profile (reference, AnalyserColours::reference, "Captured Reference");
    profile (target, AnalyserColours::target, "Captured Target");
}

// The correction entry appears only with bands and only if it fits. The dynamic entry is tried
// only after the correction entry was placed. Both curves are stroked either way.
void AnalyserPainter::responseCurves (const juce::Path& staticCurve, const juce::Path* dynamicCurve, bool hasBands)
{
    if (hasBands && legend (122.0f, AnalyserColours::eqCorrection, 2.0f, "EQ Correction", 130.0f) &&
        dynamicCurve != nullptr)
        legend (140.0f, AnalyserColours::eqDynamic, 1.5f, "Dynamic Response", 148.0f);

    g.setColour (AnalyserColours::eqCorrection.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.strokePath (staticCurve, mitredStroke (2.0f));

    if (dynamicCurve != nullptr)
    {
        g.setColour (AnalyserColours::eqDynamic.withAlpha (static_cast<juce::uint8> (0xa6)));
        g.strokePath (*dynamicCurve, mitredStroke (1.5f));
    }
}

// Slot 0 is skipped; slots 1 onward are cast to EQResponse::Curve for their colour and named from
// names. Each dynamic curve is stroked before its static curve, so the static one stays on top.
void AnalyserPainter::channelCurves (const ChannelPaths& staticCurves, const ChannelPaths* dynamicCurves)
{
    static const char* const names[] = { "", "EQ Mid", "EQ Side", "EQ Left", "EQ Right" };

    for (size_t c = 1; c < staticCurves.size(); ++c)
    {
        if (staticCurves[c].isEmpty())
            continue;

        const auto colour = AnalyserColours::channelCurve (static_cast<EQResponse::Curve> (c));
        legend (84.0f, colour, 2.0f, names[c], 92.0f);

        if (dynamicCurves != nullptr)
        {
            g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x8c)));
            g.strokePath ((*dynamicCurves)[c], mitredStroke (1.2f));
        }

        g.setColour (colour.withAlpha (static_cast<juce::uint8> (0xe6)));
        g.strokePath (staticCurves[c], mitredStroke (2.0f));
    }

    // A single Dynamic Response entry follows the channel entries whenever dynamic curves are
    // given.
    if (dynamicCurves != nullptr)
        legend (140.0f, AnalyserColours::eqDynamic, 1.2f, "Dynamic Response", 148.0f);
}

// The selected band is read once, so every node in this paint agrees on it. Each active slot gets
// a faint vertical line and a ring, drawn 3 px thick when soloed, plus a filled centre when
// selected.
void AnalyserPainter::nodes (const KyrelAudioProcessor& processor, const NodeInteraction& interaction)
{
    const int selected = processor.selectedBand.load();

    for (int slot : processor.getActiveBandSlots())
    {
        const auto i = static_cast<size_t> (slot);
        const float gain = processor.bandRaw[i][BandParam::gain]->load();
        const auto node = interaction.nodePosition (slot, area);
        const float x = node.x, y = node.y;
        const auto colour = slot == selected ? AnalyserColours::selectedNode : AnalyserColours::node;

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

        // The reduction marker needs dynamics on, the band not muted and more than 0.1 dB of
        // reduction. It is a bar 8 px right of the node, from the node's y down to the response y
        // of gain minus reduction. For example, gain +4 with reduction 3 ends the bar at +1 dB.
        const float reduction = processor.bands[i].dynamicReductionDb.load();

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::dynamicEnabled]) &&
            !KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]) && std::abs (reduction) > 0.1f)
        {
            const float y2 = area.responseY (gain - reduction);
            g.setColour (AnalyserColours::eqDynamic.withAlpha (static_cast<juce::uint8> (0xcc)));
            g.drawLine (x + 8.0f, y, x + 8.0f, y2, 2.0f);
            g.drawLine (x + 5.0f, y2, x + 11.0f, y2, 1.5f);
        }
    }
}

// The half-pixel inset keeps the 1 px outline on whole pixels inside the bounds.
void AnalyserPainter::frame()
{
    g.setColour (AnalyserColours::frame);
    g.drawRoundedRectangle (0.5f, 0.5f, width - 1.0f, height - 1.0f, 6.0f, 1.0f);
}
