#pragma once

#include "PluginProcessor.h"
#include "workflow/FileLearnJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The strip from which the user drives the match EQ: learn a reference and a target from the
// input or from audio files, stop and keep a capture, apply the match and undo it, save or load
// a reference, and set the match options (amount, smoothing, limit and the fit). Audio and
// reference files may also be dropped on it. It polls the engine and any file learning on its
// own timer and shows a status line with the next step.
class MatchEQPanel : public juce::Component, public juce::Timer, public juce::FileDragAndDropTarget
{
public:
    enum class Dialog
    {
        saveReference,
        loadReference,
        targetFromFile
    };

    explicit MatchEQPanel (KyrelAudioProcessor&);
    ~MatchEQPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refreshes enable states, texts, sliders and the status line from the engine. */
    void timerCallback() override;

    /** Opens the asynchronous dialog that saves a reference file, loads one or learns the
        reference from audio files, or learns the target from an audio file. */
    void chooseFile (Dialog);

    /** What a finished dialog does with its result; no files means cancelled. */
    void filesChosen (Dialog, const juce::Array<juce::File>& files);

    /** The same for one file (an empty path means cancelled). */
    void referenceFileChosen (bool save, const juce::File& file)
    {
        filesChosen (save ? Dialog::saveReference : Dialog::loadReference,
                     file.getFullPathName().isEmpty() ? juce::Array<juce::File>() : juce::Array<juce::File> { file });
    }

    /** The dialog's completion callback: it acts only while the panel still exists. */
    static std::function<void (const juce::FileChooser&)>
        makeChooserCallback (juce::Component::SafePointer<MatchEQPanel>, Dialog);

    /** Loads a reference file, or starts learning the reference (from one or more audio files)
        or the target (from one) in the background. Anything else is refused with a message and
        changes nothing. */
    void openFiles (const juce::Array<juce::File>& files, MatchEQ::Capture kind);

    /** Why these files cannot give the reference or target, or empty when they can. */
    static juce::String checkFiles (const juce::Array<juce::File>& files, MatchEQ::Capture kind);

    bool isLearningFromFiles() const noexcept { return learnJob != nullptr; }

    /** Cancels a running learn from files; the profiles stay as they were. */
    void cancelFileLearn();

    // Dropping files does what Load Ref... does with them.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void paintOverChildren (juce::Graphics&) override;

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
    juce::TextButton targetFileButton { "Target File..." };
    juce::Slider amountSlider, smoothingSlider, limitSlider;
    juce::ComboBox fitBox; // item 1 Classic, item 2 Precise
    juce::Label amountLabel, smoothingLabel, limitLabel, fitLabel, statusLabel;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String message;
    juce::String lastSeenStatus;
    bool wasCapturing = false;
    std::unique_ptr<FileLearnJob> learnJob;
    juce::String dropHint; // what a drop would do, while files are dragged over the panel

private:
    void notifyHostOfStateChange();
    /** Keeps the panel's own message on screen although the engine's status changed with it. */
    void showMessage (const juce::String& text);
    /** Takes over a finished learn from files: stores the profile or shows the error. */
    void finishFileLearn();
    static juce::Array<juce::File> toFiles (const juce::StringArray& paths);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchEQPanel)
};
