/*
 * Shows and edits one band at a time: a 50 ms timer polls processor.selectedBand, and when it
 * differs from currentSlot, rebuildForSelectedBand drops every attachment, shows or hides the
 * controls and attaches each control that controlFor returns to that slot's parameter ID. Between
 * rebuilds each tick refreshes the band number, the dynamic gain readout, whether gain and the
 * dynamics knobs are enabled, and whether the slope box appears. The bindings vector owns the
 * attachments through the Binding base, so clearing it detaches every control at once. resized
 * splits the panel into a filter column and a dynamics column at columnSplit, which paint also
 * uses for its divider.
 */
#include "BandEditor.h"

#include "KyrelLookAndFeel.h"
#include "ui/ControlGestures.h"
#include "ui/ValueText.h"

#include <BinaryData.h>

#include <algorithm>

// The attachment is made first, then the slider's text conversion is replaced with ValueText in
// the parameter's own unit; updateText redraws the box at once with the new format. A plus sign
// appears only for ranges that straddle zero: -24..24 shows "+3", 20..20000 never does.
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    attachSlider (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider)
{
    auto attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);

    if (auto* param = state.getParameter (parameterID))
    {
        // Gains, which go both ways, show their sign.
        const auto unit = param->getLabel();
        const auto& range = param->getNormalisableRange();
        const bool showPlus = range.start < 0.0f && range.end > 0.0f;
        slider.textFromValueFunction = [unit, showPlus] (double value)
        { return ValueText::format (value, unit, showPlus); };
        // Text that ValueText cannot parse resolves to the slider's current value, so a bad entry
        // leaves the parameter where it was.
        slider.valueFromTextFunction = [unit, &slider] (const juce::String& text)
        { return ValueText::parse (text, unit).value_or (slider.getValue()); };
        slider.updateText();
    }

    return attachment;
}

// Returns an empty string when there is no band (slot -1), the slot is out of range or the band's
// dynamics are off; the timer hides the label on empty.
juce::String reductionReadout (const KyrelAudioProcessor& p, int slot)
{
    if (slot < 0 || slot >= KyrelAudioProcessor::numBandSlots ||
        !KyrelAudioProcessor::isSwitchOn (p.bandRaw[static_cast<size_t> (slot)][BandParam::dynamicEnabled]))
        return {};

    // The published value is the dB taken off the band's gain; the readout shows the change.
    const float change = -p.bands[static_cast<size_t> (slot)].dynamicReductionDb.load();
    // Magnitudes under 0.05 dB show as 0.0, so a resting band does not print "-0.0". A reduction
    // of 3.04 dB becomes "-3.0", and a reduction of -2 dB becomes "+2.0".
    const float shown = std::abs (change) < 0.05f ? 0.0f : change;
    return (shown > 0.0f ? "+" : "") + juce::String (shown, 1);
}

namespace
{
// Gives every knob the same text box below (64 × 16 px), appends the shared gesture hint to its
// tooltip and styles its caption.
void styleRotarySlider (juce::Slider& slider, juce::Label& label, const juce::String& text,
                        const juce::String& description)
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
    slider.setTooltip (description + " " + ControlGestures::knobHint);

    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (
        KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 13.0f));
    label.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
}

// Holds one attachment of any kind behind the Binding base, so slider, combo box and button
// attachments share one vector; destroying the binding destroys its attachment.
template<typename Attachment>
struct OwnedBinding final : BandEditor::Binding
{
    explicit OwnedBinding (std::unique_ptr<Attachment> a)
        : attachment (std::move (a))
    {
    }

    std::unique_ptr<Attachment> attachment;
};

template<typename Attachment>
std::unique_ptr<BandEditor::Binding> bind (std::unique_ptr<Attachment> attachment)
{
    return std::make_unique<OwnedBinding<Attachment>> (std::move (attachment));
}
} // namespace

BandEditor::BandEditor (KyrelAudioProcessor& p)
    : processor (p)
{
    headerLabel.setJustificationType (juce::Justification::centredLeft);
    headerLabel.setFont (
        KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 13.0f));
    headerLabel.setColour (juce::Label::textColourId, KyrelLookAndFeel::textPrimary);
    addAndMakeVisible (headerLabel);

    reductionLabel.setJustificationType (juce::Justification::centredRight);
    reductionLabel.setFont (
        KyrelFonts::make (BinaryData::RajdhaniMedium_ttf, BinaryData::RajdhaniMedium_ttfSize, 13.0f));
    reductionLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff5c356u));
    reductionLabel.setTooltip ("The band's momentary dynamic gain change");
    // Added hidden: only the timer makes it visible, and only when the readout is non-empty.
    addChildComponent (reductionLabel);

    // Item IDs start at 1, so an item's index is the parameter's choice index.
    typeBox.addItemList (filterTypeNames(), 1);
    channelBox.addItemList (channelModeNames(), 1);
    slopeBox.addItemList (filterSlopeNames(), 1);
    for (auto* box : { &typeBox, &channelBox, &slopeBox })
        addAndMakeVisible (*box);

    styleRotarySlider (frequencyKnob, frequencyLabel, "Freq", "Frequency, 20 Hz to 20 kHz.");
    styleRotarySlider (gainKnob, gainLabel, "Gain", "Gain, -24 to +24 dB (none for passes).");
    styleRotarySlider (qKnob, qLabel, "Q", "Q: higher is narrower.");
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &frequencyKnob, &gainKnob, &qKnob, &frequencyLabel, &gainLabel, &qLabel, &dynamicButton })
        addAndMakeVisible (c);

    styleRotarySlider (thresholdKnob, thresholdLabel, "Threshold", "Level above which the band's gain moves.");
    styleRotarySlider (ratioKnob, ratioLabel, "Ratio", "How strongly the gain follows the level above threshold.");
    styleRotarySlider (attackKnob, attackLabel, "Attack", "How fast the gain moves when the level rises.");
    styleRotarySlider (releaseKnob, releaseLabel, "Release", "How fast the gain returns when the level falls.");
    styleRotarySlider (kneeKnob, kneeLabel, "Knee", "Width of the soft knee around the threshold.");
    styleRotarySlider (rangeKnob, rangeKnobLabel, "Range",
                       "Maximum dynamic gain reduction in dB. 0 = unlimited. Turn Dynamic off to disable dynamic "
                       "correction.");

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &rangeKnob, &thresholdLabel, &ratioLabel,
             &attackLabel, &releaseLabel, &kneeLabel, &rangeKnobLabel, &soloButton, &muteButton, &removeButton,
             &addButton })
        addAndMakeVisible (c);

    // Neither button rebinds the panel: the processor moves selectedBand and the next tick follows.
    removeButton.onClick = [this]
    {
        if (currentSlot >= 0)
            processor.removeBand (currentSlot);
    };
    addButton.onClick = [this] { processor.addBand (0.0f); };

    // One tick before the timer starts, so the panel shows the current selection at once instead
    // of 50 ms later.
    timerCallback();
    startTimer (50);
}

BandEditor::~BandEditor()
{
    // Stops the ticks before the controls the callback reads are destroyed.
    stopTimer();
}

void BandEditor::timerCallback()
{
    const int sel = processor.selectedBand.load();
    if (sel != currentSlot)
        rebuildForSelectedBand (sel);
    else if (currentSlot >= 0)
        headerLabel.setText (titleFor (processor, currentSlot), juce::dontSendNotification); // renumbered

    updateDynamicControlsEnabled();

    const auto reduction = reductionReadout (processor, currentSlot);
    reductionLabel.setVisible (reduction.isNotEmpty());
    reductionLabel.setText (reduction.isEmpty() ? juce::String() : "Dynamic gain " + reduction + " dB",
                            juce::dontSendNotification);

    // Passes have a slope and no gain.
    const int type = typeBox.getSelectedItemIndex();
    const bool pass = currentSlot >= 0 && type >= 0 && isPassType (static_cast<FilterType> (type));
    gainKnob.setEnabled (currentSlot >= 0 && !pass);
    gainLabel.setEnabled (currentSlot >= 0 && !pass);

    // The combo row divides into thirds with the slope box and into halves without it, so a layout
    // pass is needed only when that changes.
    if (pass != slopeShown)
    {
        slopeShown = pass;
        slopeBox.setVisible (pass);
        resized();
    }
}

void BandEditor::rebuildForSelectedBand (int slot)
{
    currentSlot = slot;

    // The previous slot's attachments go before new ones attach to the same controls, so no
    // control is driven by two parameters at once.
    bindings.clear();

    // Without a band, the captions and the dynamic knobs hide as well: unbound controls would
    // otherwise stay visible under "Add band" with their last band's values.
    const bool shown = slot >= 0;
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &headerLabel,   &typeBox,        &channelBox, &frequencyKnob, &gainKnob,
             &qKnob,         &frequencyLabel, &gainLabel,  &qLabel,        &dynamicButton,
             &thresholdKnob, &ratioKnob,      &attackKnob, &releaseKnob,   &kneeKnob,
             &rangeKnob,     &thresholdLabel, &ratioLabel, &attackLabel,   &releaseLabel,
             &kneeLabel,     &rangeKnobLabel, &soloButton, &muteButton,    &removeButton })
        c->setVisible (shown);
    addButton.setVisible (!shown);

    // The pass check later in the same tick shows the slope box again for a pass type and lays the
    // panel out again.
    slopeShown = false;
    slopeBox.setVisible (false);

    if (!shown)
    {
        headerLabel.setText ({}, juce::dontSendNotification);
        // "Add band" has had no bounds yet when the panel has only ever shown bands.
        resized();
        return;
    }

    headerLabel.setText (titleFor (processor, slot), juce::dontSendNotification);

    auto& state = processor.apvts;

    // controlFor returns nullptr for active, and dynamic_cast of a null pointer is null, so that
    // parameter gets no binding.
    for (const auto& spec : BandParameters::table)
    {
        auto* control = controlFor (spec.param);
        const auto id = KyrelAudioProcessor::bandParameterID (spec.param, slot);

        if (auto* slider = dynamic_cast<juce::Slider*> (control))
            bindings.push_back (bind (attachSlider (state, id, *slider)));
        else if (auto* box = dynamic_cast<juce::ComboBox*> (control))
            bindings.push_back (bind (std::make_unique<ComboBoxAttachment> (state, id, *box)));
        else if (auto* button = dynamic_cast<juce::Button*> (control))
            bindings.push_back (bind (std::make_unique<ButtonAttachment> (state, id, *button)));
    }

    resized();
}

// The title is the slot's 1-based position among the active slots: with active slots {2, 5, 9},
// slot 5 is "Band 2". A slot that is not active gets an empty title.
juce::String BandEditor::titleFor (const KyrelAudioProcessor& processor, int slot)
{
    const auto slots = processor.getActiveBandSlots();
    const auto at = std::find (slots.begin(), slots.end(), slot);

    if (at == slots.end())
        return {};

    return "Band " + juce::String (static_cast<int> (at - slots.begin()) + 1);
}

juce::Component* BandEditor::controlFor (BandParam param) noexcept
{
    switch (param)
    {
        case BandParam::frequency:
            return &frequencyKnob;
        case BandParam::gain:
            return &gainKnob;
        case BandParam::q:
            return &qKnob;
        case BandParam::filterType:
            return &typeBox;
        case BandParam::filterSlope:
            return &slopeBox;
        case BandParam::channelMode:
            return &channelBox;
        case BandParam::dynamicEnabled:
            return &dynamicButton;
        case BandParam::threshold:
            return &thresholdKnob;
        case BandParam::ratio:
            return &ratioKnob;
        case BandParam::attack:
            return &attackKnob;
        case BandParam::release:
            return &releaseKnob;
        case BandParam::knee:
            return &kneeKnob;
        case BandParam::range:
            return &rangeKnob;
        case BandParam::solo:
            return &soloButton;
        case BandParam::mute:
            return &muteButton;
        case BandParam::active:
            break; // the band strip and Remove switch it
    }

    return nullptr;
}

// The toggle state comes from dynamicButton, which its attachment keeps in step with the band's
// dynamicEnabled parameter; with no band, every dynamics control is disabled.
void BandEditor::updateDynamicControlsEnabled()
{
    const bool enabled = currentSlot >= 0 && dynamicButton.getToggleState();

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &rangeKnob, &thresholdLabel, &ratioLabel,
             &attackLabel, &releaseLabel, &kneeLabel, &rangeKnobLabel })
        c->setEnabled (enabled);
}

int BandEditor::columnSplit() const noexcept
{
    // 28 is the 14 px inset on each side that resized removes. A 600 px panel leaves 572, and 43.6
    // % of that rounds to 249; jmax keeps a tiny panel from going negative.
    const int w = juce::jmax (0, getWidth() - 28);
    return juce::roundToInt (static_cast<float> (w) * 0.436f);
}

void BandEditor::resized()
{
    auto area = getLocalBounds().reduced (14, 10);
    const int w = area.getWidth();
    const int h = area.getHeight();

    if (currentSlot < 0)
    {
        // Centres a 120 × 26 button in the inset area.
        addButton.setBounds (area.getX() + (w - 120) / 2, area.getY() + (h - 26) / 2, 120, 26);
        return;
    }

    auto header = area.removeFromTop (18);
    headerLabel.setBounds (header.removeFromLeft (100));
    removeButton.setBounds (header.removeFromRight (60));
    // The readout takes the 160 px left of Remove, less a 10 px gap on its right.
    reductionLabel.setBounds (header.removeFromRight (160).withTrimmedRight (10));
    area.removeFromTop (4);

    const int split = columnSplit();
    auto left = area.removeFromLeft (split);
    left.removeFromRight (6);
    auto right = area;
    right.removeFromLeft (6);
    const int leftWidth = left.getWidth();
    const int rightWidth = right.getWidth();

    auto leftCombos = left.removeFromTop (24);
    if (slopeShown)
    {
        // With the slope box, type takes a third of the column and slope and channel split the
        // rest: at leftWidth 243 each gets 81 px. Without it, type gets 121 and channel 122.
        typeBox.setBounds (leftCombos.removeFromLeft (leftWidth / 3).reduced (2, 0));
        slopeBox.setBounds (leftCombos.removeFromLeft (leftCombos.getWidth() / 2).reduced (2, 0));
    }
    else
    {
        typeBox.setBounds (leftCombos.removeFromLeft (leftWidth / 2).reduced (2, 0));
    }
    channelBox.setBounds (leftCombos.reduced (2, 0));

    auto rightSwitches = right.removeFromTop (24);
    // Three switches at a third each; mute takes whatever integer division leaves.
    dynamicButton.setBounds (rightSwitches.removeFromLeft (rightWidth / 3));
    soloButton.setBounds (rightSwitches.removeFromLeft (rightWidth / 3));
    muteButton.setBounds (rightSwitches);

    left.removeFromTop (10);
    right.removeFromTop (10);
    auto leftCaptions = left.removeFromTop (14);
    auto rightCaptions = right.removeFromTop (14);

    // Each caption and knob pair takes one equal-width column; pixels left over from the integer
    // division stay unused at the right.
    const auto placeColumns = [] (std::initializer_list<std::pair<juce::Slider*, juce::Label*>> columns,
                                  juce::Rectangle<int> captions, juce::Rectangle<int> knobs, int columnWidth)
    {
        for (auto [knob, caption] : columns)
        {
            caption->setBounds (captions.removeFromLeft (columnWidth));
            knob->setBounds (knobs.removeFromLeft (columnWidth));
        }
    };

    placeColumns ({ { &frequencyKnob, &frequencyLabel }, { &gainKnob, &gainLabel }, { &qKnob, &qLabel } }, leftCaptions,
                  left, leftWidth / 3);
    placeColumns ({ { &thresholdKnob, &thresholdLabel },
                    { &ratioKnob, &ratioLabel },
                    { &attackKnob, &attackLabel },
                    { &releaseKnob, &releaseLabel },
                    { &kneeKnob, &kneeLabel },
                    { &rangeKnob, &rangeKnobLabel } },
                  rightCaptions, right, rightWidth / 6);
}

void BandEditor::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());

    g.setColour (juce::Colour (0x8c05070au));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 8.0f);
    g.setColour (juce::Colour (0xff262b32u));
    // The outline is inset half a pixel so its 1 px stroke covers whole pixels; jmax keeps a
    // zero-size panel from giving negative sizes.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f), 8.0f, 1.0f);

    if (currentSlot >= 0)
    {
        // A faint divider between the filter column and the dynamics column, fading at both ends.
        const float x = static_cast<float> (14 + columnSplit() + 2);
        juce::ColourGradient fade (juce::Colours::transparentBlack, x, 0.0f, juce::Colours::transparentBlack, x, height,
                                   false);
        fade.addColour (0.5, juce::Colour (0x29bcc6d6u));
        g.setGradientFill (fade);
        g.fillRect (x, 8.0f, 1.0f, juce::jmax (0.0f, height - 16.0f));
    }
}
