#pragma once

#include "PluginProcessor.h"
#include "ui/AnalyserPlot.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the mouse does to the band nodes on the analyser: where each node sits, hit-testing,
// dragging frequency and gain (one host gesture per parameter and drag; Shift for fine
// steps), temporary solo while a modifier is held, adding and removing bands by double-click,
// Q on the mouse wheel (Shift: fine), the right-click menu and the value readout. Each
// handler returns whether the display needs repainting.
class NodeInteraction
{
public:
    /** Nodes count as hit within this many pixels (exclusive). */
    static constexpr float hitRadius = 12.0f;

    explicit NodeInteraction (KyrelAudioProcessor&);

    /** Where the node of a slot is drawn and grabbed: at its frequency and gain, or for a pass
        (which has no gain) on its own response at its corner. */
    juce::Point<float> nodePosition (int slot, const AnalyserPlot&) const;

    /** The values shown next to a node: "1.20 kHz  +3.5 dB  Q 0.707" (a pass shows its slope
        instead of a gain). */
    juce::String readout (int slot) const;

    /** The band being dragged, else -1. */
    int draggedBand() const noexcept { return dragging ? dragBand : -1; }

    /** The right-click menu of a node: type, slope, channel mode, dynamic, solo, mute, remove. */
    juce::PopupMenu menuFor (int slot) const;

    /** Carries out the menu item `itemId` (0: dismissed) on the band in `slot`. */
    void applyMenuChoice (int slot, int itemId);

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
    juce::Point<float> lastPointer, fineOffset; // the drag follows the pointer plus fineOffset
    int dragBand = -1;
    bool dragging = false, gainOnlyDrag = false, frequencyGestureOpen = false, gainGestureOpen = false;
    int soloBand = -1;
};
