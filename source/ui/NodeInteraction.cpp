#include "ui/NodeInteraction.h"

#include "EQResponse.h"
#include "ui/ControlGestures.h"
#include "ui/ValueText.h"

#include <cmath>

namespace
{
// Right-click menu item IDs: a base per parameter plus the choice index.
constexpr int typeItems = 100, slopeItems = 200, channelItems = 300;
constexpr int dynamicItem = 400, soloItem = 401, muteItem = 402, removeItem = 500;
} // namespace

NodeInteraction::NodeInteraction (KyrelAudioProcessor& p)
    : processor (p)
{
}

juce::Point<float> NodeInteraction::nodePosition (int slot, const AnalyserPlot& area) const
{
    const auto band = processor.getBandParams (slot);
    const float level =
        isPassType (band.type) ? EQResponse::bandDb (band, band.frequency, EQResponse::ratesOf (processor)) : band.gain;
    return { area.xForFrequency (band.frequency), area.responseY (level) };
}

juce::String NodeInteraction::readout (int slot) const
{
    const auto band = processor.getBandParams (slot);
    const auto middle = isPassType (band.type) ? filterSlopeNames()[static_cast<int> (band.slope)]
                                               : ValueText::format (band.gain, "dB", true);
    return ValueText::format (band.frequency, "Hz") + "  " + middle + "  Q " + ValueText::format (band.q, {});
}

juce::PopupMenu NodeInteraction::menuFor (int slot) const
{
    const auto band = processor.getBandParams (slot);
    const auto raw = [this, slot] (BandParam p) { return processor.bandRaw[static_cast<size_t> (slot)][p]; };

    const auto choices = [] (const juce::StringArray& names, int base, int current)
    {
        juce::PopupMenu sub;
        for (int i = 0; i < names.size(); ++i)
            sub.addItem (base + i, names[i], true, i == current);
        return sub;
    };

    juce::PopupMenu menu;
    menu.addSectionHeader (readout (slot));
    menu.addSubMenu ("Type", choices (filterTypeNames(), typeItems, static_cast<int> (band.type)));
    menu.addSubMenu ("Slope", choices (filterSlopeNames(), slopeItems, static_cast<int> (band.slope)),
                     isPassType (band.type));
    menu.addSubMenu ("Channel", choices (channelModeNames(), channelItems, static_cast<int> (band.channelMode)));
    menu.addSeparator();
    menu.addItem (dynamicItem, "Dynamic", true, band.dynamicEnabled);
    menu.addItem (soloItem, "Solo", true, KyrelAudioProcessor::isSwitchOn (raw (BandParam::solo)));
    menu.addItem (muteItem, "Mute", true, KyrelAudioProcessor::isSwitchOn (raw (BandParam::mute)));
    menu.addSeparator();
    menu.addItem (removeItem, "Remove band");
    return menu;
}

void NodeInteraction::applyMenuChoice (int slot, int itemId)
{
    // The band may have gone while the menu was open.
    if (slot < 0 || slot >= KyrelAudioProcessor::numBandSlots ||
        !KyrelAudioProcessor::isSwitchOn (processor.bandRaw[static_cast<size_t> (slot)][BandParam::active]))
        return;

    const auto toggle = [this, slot] (BandParam p)
    {
        const bool on = KyrelAudioProcessor::isSwitchOn (processor.bandRaw[static_cast<size_t> (slot)][p]);
        processor.setBandParameter (p, slot, on ? 0.0f : 1.0f);
    };

    const auto pick = [this, slot, itemId] (BandParam p, int base, int count)
    {
        if (itemId >= base && itemId < base + count)
            processor.setBandParameter (p, slot, static_cast<float> (itemId - base));
    };

    pick (BandParam::filterType, typeItems, filterTypeNames().size());
    pick (BandParam::filterSlope, slopeItems, filterSlopeNames().size());
    pick (BandParam::channelMode, channelItems, channelModeNames().size());

    if (itemId == dynamicItem)
        toggle (BandParam::dynamicEnabled);
    else if (itemId == soloItem)
        toggle (BandParam::solo);
    else if (itemId == muteItem)
        toggle (BandParam::mute);
    else if (itemId == removeItem)
    {
        if (slot == dragBand || slot == soloBand)
            endDrag();
        processor.removeBand (slot);
    }
}

int NodeInteraction::bandNodeNear (const AnalyserPlot& area, float x, float y) const
{
    int best = -1;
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
    return dynamic_cast<juce::RangedAudioParameter*> (
        processor.apvts.getParameter (KyrelAudioProcessor::bandParameterID (param, slot)));
}

void NodeInteraction::mouseDown (const AnalyserPlot& area, const juce::MouseEvent& e)
{
    const int hit = bandNodeNear (area, e.position.x, e.position.y);
    frequencyGestureOpen = gainGestureOpen = false;
    lastPointer = e.position;
    fineOffset = {};

    if (hit < 0)
    {
        dragBand = -1;
        dragging = gainOnlyDrag = false;
        return;
    }

    processor.selectedBand.store (hit);

    if (e.mods.isPopupMenu())
    {
        dragBand = -1;
        dragging = gainOnlyDrag = false;

        // The analyser may be gone when the menu closes.
        juce::Component::SafePointer<juce::Component> owner (e.eventComponent);
        menuFor (hit).showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (e.eventComponent).withMousePosition(),
            [this, owner, hit] (int itemId)
            {
                if (owner != nullptr)
                {
                    applyMenuChoice (hit, itemId);
                    owner->repaint();
                }
            });
        return;
    }

    const bool gainOnly = e.mods.isCtrlDown();

    if (gainOnly || e.mods.isCommandDown())
    {
        soloBand = hit;
        processor.setSolo (hit, true);
    }

    dragBand = hit;
    dragging = true;
    gainOnlyDrag = gainOnly;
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

    // With Shift held the node moves a tenth as far as the pointer; the node follows the
    // pointer plus the distance fine steps have held it back.
    if (ControlGestures::isFine (e.mods))
        fineOffset -= (e.position - lastPointer) * (1.0f - ControlGestures::fineScale);

    lastPointer = e.position;
    const auto pointer = e.position + fineOffset;

    if (!gainOnlyDrag)
        drag (BandParam::frequency, frequencyGestureOpen, area.width > 0.0f, area.frequencyAtX (pointer.x));

    // A pass has no gain: its node moves sideways only.
    if (!isPassType (processor.getBandParams (dragBand).type))
        drag (BandParam::gain, gainGestureOpen, area.height > 0.0f, area.responseDbAtY (pointer.y));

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
        processor.addBand (area.frequencyAtX (p.x));
    }
}

bool NodeInteraction::mouseWheelMove (const AnalyserPlot& area, const juce::MouseEvent& e,
                                      const juce::MouseWheelDetails& wheel)
{
    int target = bandNodeNear (area, e.position.x, e.position.y);

    if (target < 0)
        target = processor.selectedBand.load();

    // Some systems turn Shift+wheel into a sideways wheel; without Shift, sideways does nothing.
    const bool fine = ControlGestures::isFine (e.mods);
    const float delta = fine && std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;

    if (target < 0 || target >= KyrelAudioProcessor::numBandSlots || delta == 0.0f)
        return false;

    if (auto* q = bandParameter (BandParam::q, target))
    {
        const auto& range =
            processor.apvts.getParameterRange (KyrelAudioProcessor::bandParameterID (BandParam::q, target));
        const float current = processor.bandRaw[static_cast<size_t> (target)][BandParam::q]->load();
        const float step = fine ? 2.0f * ControlGestures::fineScale : 2.0f;
        const float next = juce::jlimit (range.start, range.end, current * std::exp (step * delta));
        q->beginChangeGesture();
        q->setValueNotifyingHost (range.convertTo0to1 (next));
        q->endChangeGesture();
    }

    return true;
}
