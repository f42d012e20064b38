#pragma once

#include "BandEditor.h"
#include "KyrelLookAndFeel.h"
#include "MatchEQPanel.h"
#include "SpectrumAnalyzer.h"
#include "ui/KyrelKnob.h"
#include "ui/LevelMeterView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class KyrelAudioProcessor;

// The plug-in window: header (brand, title, logo, bypass, analyser range, oversampling, output),
// match panel, analyser, band strip and band panel, laid out on a 1180 x 715 design canvas that
// scales with the window. The big children never call each other; each polls the processor.
class KyrelAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr float designWidth = 1180.0f;
    static constexpr float designHeight = 715.0f;

    explicit KyrelAudioProcessorEditor (KyrelAudioProcessor&);
    ~KyrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    /** Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo; Delete or Backspace removes the selected band;
        Esc cancels a learn from files. */
    bool keyPressed (const juce::KeyPress&) override;

    /** Mirrors the undo history and the A/B slot on the header buttons. */
    void updateWorkflowButtons();

    /** Throws the band tabs away and builds one per active band, followed by "+". The tabs are
        numbered by position, "Band 1" to "Band N", without gaps. */
    void rebuildBandStrip();

    /** Mirrors the selection and the solo switches on the existing tabs, and scrolls a newly
        selected band's tab into view. */
    void updateBandButtonStates();

    // Members are public so the tests can drive the window like a user would.
    KyrelAudioProcessor& audioProcessor;
    KyrelLookAndFeel lookAndFeel;
    juce::Label brandLabel;
    juce::Label titleLabel;
    juce::Image logoImage;
    juce::Rectangle<int> logoBounds;
    juce::ToggleButton bypassButton { "Bypass" };
    juce::ComboBox oversamplingBox;
    juce::ComboBox rangeBox;
    juce::Label rangeLabel;
    juce::Label oversamplingLabel;
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    juce::Label historyLabel;
    juce::TextButton slotAButton { "A" };
    juce::TextButton slotBButton { "B" };
    juce::TextButton copyAToBButton { "A>B" };
    juce::Label compareLabel;
    juce::ToggleButton autoGainButton { "Auto Gain" };
    KyrelKnob outputKnob;
    juce::Label outputLabel;
    juce::Label outputValueLabel;
    juce::TooltipWindow tooltipWindow { this, 500 };
    SpectrumAnalyzer analyser;
    LevelMeterView meters;
    MatchEQPanel matchPanel;
    juce::Viewport bandStripViewport;
    juce::Component bandStripContent;
    std::vector<std::unique_ptr<juce::TextButton>> bandButtons;
    std::vector<int> bandButtonSlots;
    juce::TextButton addBandButton { "+" };
    std::vector<int> stripSlots { -1 }; // the slots the tabs were built for; never a real list at first
    int lastSelectedBand = -2;
    bool focusTaken = false;
    BandEditor bandEditor;

    // Declared last, so they are destroyed before the controls they bind.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment;

private:
    /** Destroys the tabs after emptying the bookkeeping, so a tab released while being
        destroyed never sees a half-destroyed strip. */
    void destroyBandTabs();

    /** Switches a band's solo off again after a momentary solo, even if the band was removed
        meanwhile: a soloed inactive slot would leave every band silent. */
    void releaseMomentarySolo (int slot);

    /** Shows the output gain in the value field under the knob. */
    void showOutputValue();
    void applyTypedOutputValue();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KyrelAudioProcessorEditor)
};
