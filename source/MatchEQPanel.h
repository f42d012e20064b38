#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The strip from which the user drives the match EQ: learn a reference and a target, stop and
// keep a capture, apply the match and undo it, save or load a reference, and set the match
// options (amount, smoothing, limit and the fit). It polls the engine on its own timer and shows a status line with the
// next step.
class MatchEQPanel : public juce::Component, public juce::Timer
{
public:
    explicit MatchEQPanel (KyrelAudioProcessor&);
    ~MatchEQPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refreshes enable states, texts, sliders and the status line from the engine. */
    void timerCallback() override;

    /** Opens the asynchronous dialog that saves (true) or loads (false) a reference file. */
    void chooseReferenceFile (bool save);

    /** What a finished reference dialog does with its result; an empty path means cancelled. */
    void referenceFileChosen (bool save, const juce::File& file);

    /** The dialog's completion callback: it acts only while the panel still exists. */
    static std::function<void (const juce::FileChooser&)>
        makeChooserCallback (juce::Component::SafePointer<MatchEQPanel>, bool save);

    /** The value-change handler of the three option sliders and the fit switch. */
    void optionsChanged();

    // The controls are public so the editor's tests can drive them like a user would.
    KyrelAudioProcessor& processor;

    juce::TextButton learnReferenceButton { "Learn Reference" };
    juce::TextButton learnTargetButton { "Learn Target" };
    juce::TextButton stopKeepButton { "Stop & Keep" };
    juce::TextButton applyButton { "Apply Match" };
    juce::TextButton undoButton { "Undo Match" };
    juce::TextButton saveReferenceButton { "Save Ref..." };
    juce::TextButton loadReferenceButton { "Load Ref..." };
    juce::Slider amountSlider, smoothingSlider, limitSlider;
    juce::ComboBox fitBox; // item 1 Classic, item 2 Precise
    juce::Label amountLabel, smoothingLabel, limitLabel, fitLabel, statusLabel;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String message;
    juce::String lastSeenStatus;
    bool wasCapturing = false;

private:
    void notifyHostOfStateChange();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchEQPanel)
};
