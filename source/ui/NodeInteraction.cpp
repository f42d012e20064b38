/*
 * Turns mouse events on the analyser plot into band edits on the processor. Hit-testing compares
 * the pointer with each active slot's node, whose x comes from its frequency and whose y from its
 * gain. Between calls the object keeps the grabbed slot (dragBand), the per-parameter gesture
 * flags and the solo slot. A press must come before drags, and mouseUp, or a double-click on the
 * held band, must follow so that endDrag closes exactly the gestures and solo that were opened.
 * Double-clicks add or remove bands, and the wheel scales the Q of the pointed or selected band.
 */
#include "ui/NodeInteraction.h"

#include <cmath>

NodeInteraction::NodeInteraction (KyrelAudioProcessor& p)
    : processor (p)
{
}

juce::Point<float> NodeInteraction::nodePosition (int slot, const AnalyserPlot& area) const
{
    const auto i = static_cast<size_t> (slot);
    // Reads the raw parameter values directly, so a node follows the current frequency and gain
    // without any normalised conversion.
    return { area.xForFrequency (processor.bandRaw[i][BandParam::frequency]->load()), area.responseY (processor.bandRaw[i][BandParam::gain]->load()) };
}

int NodeInteraction::bandNodeNear (const AnalyserPlot& area, float x, float y) const
{
    int best = -1;
    // Starting at hitRadius with a strict comparison means a node exactly 12 px away is missed.
    // When two nodes are in range the nearer one wins, and on an exact tie the slot listed first
    // stays.
    float bestDistance = hitRadius;

    for (int slot : processor.getActiveBandSlots())
    {
        const float d = nodePosition (slot, area).getDistanceFrom ({ x, y });

        if (d < bestDistance)
        {
            best = slot;
            bestDistance = d;
        }
    }

    return best;
}

juce::RangedAudioParameter* NodeInteraction::bandParameter (BandParam param, int slot) const
{
    // The cast yields null when the ID names no ranged parameter, so every caller checks the
    // pointer.
    return dynamic_cast<juce::RangedAudioParameter*> (
        processor.apvts.getParameter (KyrelAudioProcessor::bandParameterID (param, slot)));
}

void NodeInteraction::mouseDown (const AnalyserPlot& area, const juce::MouseEvent& e)
{
    const int hit = bandNodeNear (area, e.position.x, e.position.y);
    // A new press starts with both flags cleared, so the first movement of this drag begins fresh
    // gestures.
    frequencyGestureOpen = gainGestureOpen = false;

    if (hit < 0)
    {
        dragBand = -1;
        dragging = gainOnlyDrag = false;
        return;
    }

    // Ctrl or the right button locks the frequency so only the gain follows. That case and Command
    // both solo the band until endDrag.
    const bool gainOnly = e.mods.isCtrlDown() || e.mods.isRightButtonDown();

    if (gainOnly || e.mods.isCommandDown())
    {
        soloBand = hit;
        processor.setSolo (hit, true);
    }

    dragBand = hit;
    dragging = true;
    gainOnlyDrag = gainOnly;
    // The pressed band becomes the selection, which the wheel falls back on when the pointer is
    // over no node.
    processor.selectedBand.store (hit);
}

bool NodeInteraction::mouseDrag (const AnalyserPlot& area, const juce::MouseEvent& e)
{
    if (dragBand < 0 || !dragging)
        return false;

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

    // In a gain-only drag the frequency gesture never opens, so endDrag later ends only the gain
    // gesture.
    if (!gainOnlyDrag)
        drag (BandParam::frequency, frequencyGestureOpen, area.width > 0.0f, area.frequencyAtX (e.position.x));

    drag (BandParam::gain, gainGestureOpen, area.height > 0.0f, area.responseDbAtY (e.position.y));
    return true;
}

void NodeInteraction::endDrag()
{
    if (soloBand >= 0)
    {
        processor.setSolo (soloBand, false);
        soloBand = -1;
    }

    if (dragBand >= 0)
    {
        // Only gestures that were begun are ended, which keeps begin and end paired once per
        // parameter and drag.
        if (auto* frequency = frequencyGestureOpen ? bandParameter (BandParam::frequency, dragBand) : nullptr)
            frequency->endChangeGesture();

        if (auto* gain = gainGestureOpen ? bandParameter (BandParam::gain, dragBand) : nullptr)
            gain->endChangeGesture();
    }

    dragBand = -1;
    dragging = gainOnlyDrag = frequencyGestureOpen = gainGestureOpen = false;
}

void NodeInteraction::mouseUp()
{
    endDrag();
}

void NodeInteraction::mouseDoubleClick (const AnalyserPlot& area, const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int hit = bandNodeNear (area, p.x, p.y);

    if (hit >= 0)
    {
        // A drag or solo still held on the band would otherwise write to (or leave soloed) a
        // slot that is no longer active.
        if (hit == dragBand || hit == soloBand)
            endDrag();

        processor.removeBand (hit);
    }
    else if (area.contains (p.x, p.y))
    {
        // A double-click inside the plot but away from every node adds a band at the clicked
        // frequency.
        processor.addBand (area.frequencyAtX (p.x));
    }
}

bool NodeInteraction::mouseWheelMove (const AnalyserPlot& area, const juce::MouseEvent& e,
                                      const juce::MouseWheelDetails& wheel)
{
    int target = bandNodeNear (area, e.position.x, e.position.y);

    if (target < 0)
        target = processor.selectedBand.load();

    // selectedBand can hold -1 or any stored number, so it is bounds-checked before it indexes
    // bandRaw.
    if (target < 0 || target >= KyrelAudioProcessor::numBandSlots || wheel.deltaY == 0.0f)
        return false;

    if (auto* q = bandParameter (BandParam::q, target))
    {
        const auto& range = processor.apvts.getParameterRange (KyrelAudioProcessor::bandParameterID (BandParam::q, target));
        const float current = processor.bandRaw[static_cast<size_t> (target)][BandParam::q]->load();
        // Q scales exponentially: a wheel delta of 0.1 multiplies it by exp(0.2) ≈ 1.22, so 1.0
        // becomes 1.22. The opposite delta divides by the same factor, so up and down steps cancel
        // before the clamp to the range.
        const float next = juce::jlimit (range.start, range.end, current * std::exp (2.0f * wheel.deltaY));
        // The whole step is one host gesture, so each wheel notch is one undoable change.
        q->beginChangeGesture();
        q->setValueNotifyingHost (range.convertTo0to1 (next));
        q->endChangeGesture();
    }

    return true;
}
