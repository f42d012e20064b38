#pragma once

#include "PluginProcessor.h"
#include "ui/AnalyserPlot.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the mouse does to the band nodes on the analyser: where each node sits, hit-testing,
// dragging frequency and gain (one host gesture per parameter and drag), temporary solo while
// a modifier is held, adding and removing bands by double-click, and Q on the mouse wheel.
// Each handler returns whether the display needs repainting.
class NodeInteraction
{
public:
    /** Nodes count as hit within this many pixels (exclusive). */
    static constexpr float hitRadius = 12.0f;

    explicit NodeInteraction (KyrelAudioProcessor&);

    /** Where the node of a slot is drawn and grabbed. */
    juce::Point<float> nodePosition (int slot, const AnalyserPlot&) const;

    /** The active slot whose node lies nearest to (x, y) within hitRadius, else -1. */
    int bandNodeNear (const AnalyserPlot&, float x, float y) const;

    void mouseDown (const AnalyserPlot&, const juce::MouseEvent&);
    /** False when no drag is under way. */
    bool mouseDrag (const AnalyserPlot&, const juce::MouseEvent&);
    void mouseUp();
    void mouseDoubleClick (const AnalyserPlot&, const juce::MouseEvent&);

    /** False when the wheel had nothing to change. */
    bool mouseWheelMove (const AnalyserPlot&, const juce::MouseEvent&, const juce::MouseWheelDetails&);

private:
    juce::RangedAudioParameter* bandParameter (BandParam, int slot) const;
    void endDrag();

    KyrelAudioProcessor& processor;
    int dragBand = -1;
    bool dragging = false, gainOnlyDrag = false, frequencyGestureOpen = false, gainGestureOpen = false;
    int soloBand = -1;
};
