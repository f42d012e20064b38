#pragma once

#include "EQResponse.h"
#include "MatchEQ.h"
#include "ui/AnalyserPlot.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

class KyrelAudioProcessor;
class NodeInteraction;

// Draws the analyser's layers, back to front: background and grid with the axis labels, the
// live spectra, the learned profiles, the EQ response curves, the band nodes and the frame.
// Legend entries are laid out left to right in the order the layers add them.
class AnalyserPainter
{
public:
    AnalyserPainter (juce::Graphics&, const AnalyserPlot&, float componentWidth, float componentHeight);

    void background();
    void grid();
    void spectra (const juce::Path& input, const juce::Path& output);
    void profiles (const MatchEQ::Profile& reference, const MatchEQ::Profile& target);

    /** The static curve, and the dynamic one when given; legend entries only with bands. */
    void responseCurves (const juce::Path& staticCurve, const juce::Path* dynamicCurve, bool hasBands);

    /** The channel curves that are not empty, each in its own colour with a legend entry; the
        dynamic ones thinner in the same colour, with one legend entry for all. */
    using ChannelPaths = std::array<juce::Path, EQResponse::numCurves>;
    void channelCurves (const ChannelPaths& staticCurves, const ChannelPaths* dynamicCurves);

    /** One node per active band, at the position node interaction uses. */
    void nodes (const KyrelAudioProcessor&, const NodeInteraction&);
    void frame();

private:
    void label (const juce::String& text, juce::Rectangle<float> area, float height, juce::Colour colour,
                juce::Justification justification);

    /** Adds a legend entry if it fits before the plot's right edge (or always, with force). */
    bool legend (float boxWidth, juce::Colour colour, float swatchThickness, const juce::String& text, float needed);

    void profile (const MatchEQ::Profile&, juce::Colour, const juce::String& name);

    juce::Graphics& g;
    AnalyserPlot area;
    float width, height;
    float legendX, legendY;
};
