#pragma once

#include "PluginProcessor.h"
#include "ui/KyrelKnob.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Binds a slider to a parameter: a double-click returns it to the parameter's default, and its
    value box shows and reads values in the parameter's unit (ValueText); text that is no value
    leaves the value as it was. */
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    attachSlider (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider);

/** A dynamic band's momentary gain change in dB, one decimal ("-2.4"); empty for a static band.
    The band strip and the band panel show it. */
juce::String reductionReadout (const KyrelAudioProcessor&, int slot);

// The panel under the band strip that edits every parameter of the selected band. It follows
// the processor's selectedBand on its own timer and rebinds all its controls when it changes;
// with no band selected it offers only "Add band".
class BandEditor : public juce::Component, public juce::Timer
{
public:
    explicit BandEditor (KyrelAudioProcessor&);
    ~BandEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Binds every control to the parameters of `slot`, or to no band when it is negative. */
    void rebuildForSelectedBand (int slot);

    /** The dynamic knobs and their captions are usable only while a bound band has Dynamic on. */
    void updateDynamicControlsEnabled();

    /** A band's name as the tabs and the panel show it: "Band N" for the Nth active band, no
        gaps after a removal; empty for an inactive slot. */
    static juce::String titleFor (const KyrelAudioProcessor&, int slot);

    /** The control that edits `param`, or null when the panel has none for it. */
    juce::Component* controlFor (BandParam param) noexcept;

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // The controls are public so the editor's tests can drive them like a user would.
    KyrelAudioProcessor& processor;
    int currentSlot = -2; // never a selectedBand value, so the first check always rebinds
    bool slopeShown = false;

    juce::Label headerLabel;
    juce::Label reductionLabel;
    juce::ComboBox typeBox, channelBox, slopeBox;
    KyrelKnob frequencyKnob, gainKnob, qKnob;
    juce::Label frequencyLabel, gainLabel, qLabel;
    juce::ToggleButton dynamicButton { "Dynamic" };
    KyrelKnob thresholdKnob, ratioKnob, attackKnob, releaseKnob, kneeKnob, rangeKnob;
    juce::Label thresholdLabel, ratioLabel, attackLabel, releaseLabel, kneeLabel, rangeKnobLabel;
    juce::ToggleButton soloButton { "Solo" };
    juce::ToggleButton muteButton { "Mute" };
    juce::TextButton removeButton { "Remove" };
    juce::TextButton addButton { "Add band" };

    /** Keeps one control bound to its parameter for as long as it lives. */
    struct Binding
    {
        virtual ~Binding() = default;
    };

    // Declared after the controls they bind, so they are destroyed first.
    std::vector<std::unique_ptr<Binding>> bindings;

private:
    /** Where the left column ends: the left knobs and combos take this share of the width. */
    int columnSplit() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandEditor)
};
