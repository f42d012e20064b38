/*
 * Builds the match EQ control strip and ties its buttons, option sliders, fit switch, file dialogs
 * and file drops to the processor's MatchEQ engine. Each handler changes engine state, taking the
 * engine's lock where it reads or writes the engine directly, then calls timerCallback at once so
 * enable states and the status line follow without waiting for the next 100 ms tick. The timer
 * also collects a finished FileLearnJob, copies the engine settings back into the controls and
 * notices a capture that ended by itself. Text set by the panel (dropHint, message) is shown in
 * place of the engine's status until that status changes.
 */
#include "MatchEQPanel.h"

#include "KyrelLookAndFeel.h"

#include <BinaryData.h>

namespace
{
// The interval sets the value step and the text box shows the suffix, for example 0.05 oct steps
// for smoothing or 0.5 dB steps for the limit.
void styleOptionSlider (juce::Slider& slider, double minimum, double maximum, double interval, const char* suffix,
                        const char* tooltip)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 20);
    slider.setRange (minimum, maximum, interval);
    slider.setTextValueSuffix (suffix);
    slider.setTooltip (tooltip);
}
} // namespace

MatchEQPanel::MatchEQPanel (KyrelAudioProcessor& p)
    : processor (p)
{
    learnReferenceButton.setTooltip (
        "Play a representative passage. Learns the input before EQ; stops after 12 seconds of audio.");
    learnTargetButton.setTooltip ("Learn the destination track's input before EQ. The reference is preserved.");
    stopKeepButton.setTooltip ("Keep the analysed audio (minimum 1 second). Silence is ignored.");
    applyButton.setTooltip (
        "Replace current EQ bands with 16 editable stereo bells. Bands with intermittent content "
        "(requires 3s+ target capture) gain automatic dynamic mode; Range caps reduction depth, 0 = "
        "unlimited. Undo Match restores the previous bands.");
    undoButton.setTooltip ("Restore the EQ bands from before the most recent Apply Match.");
    saveReferenceButton.setTooltip ("Save the learned reference for use in another plugin instance or project.");
    loadReferenceButton.setTooltip (
        "Load a saved reference (.kyeqref), or learn the reference from audio files (WAV, AIFF, FLAC); several "
        "files are averaged. Files can also be dropped on this panel.");
    targetFileButton.setTooltip ("Learn Target from file...: learn the destination track from an audio file "
                                 "(WAV, AIFF, FLAC) instead of playing it.");

    styleOptionSlider (amountSlider, 0.0, 100.0, 1.0, " %",
                       "Correction strength. Press Apply Match after changing this value.");
    styleOptionSlider (smoothingSlider, 0.15, 2.0, 0.05, " oct",
                       "Spectral smoothing width in octaves. Higher values make broader corrections. Press Apply "
                       "Match.");
    styleOptionSlider (limitSlider, 1.0, 18.0, 0.5, " dB",
                       "Maximum boost/cut of the fitted EQ curve. Press Apply Match.");

    // The item IDs matter: optionsChanged and timerCallback map ID 2 to precise and any other ID
    // to classic.
    fitBox.addItem ("Classic", 1);
    fitBox.addItem ("Precise", 2);
    fitBox.setTooltip ("Classic: 16 bells at fixed frequencies and Q, gains fitted (the original match). Precise: "
                       "frequencies, Q and gains fitted together over the range both tracks really hold, for a "
                       "closer match. Press Apply Match.");

    amountLabel.setText ("Amount", juce::dontSendNotification);
    smoothingLabel.setText ("Smoothing", juce::dontSendNotification);
    limitLabel.setText ("Max +/-", juce::dontSendNotification);
    fitLabel.setText ("Fit", juce::dontSendNotification);
    for (auto* label : { &amountLabel, &smoothingLabel, &limitLabel, &fitLabel, &statusLabel })
    {
        label->setFont (
            KyrelFonts::make (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 13.0f));
        label->setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    }

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &learnReferenceButton, &learnTargetButton, &stopKeepButton, &applyButton, &undoButton,
             &saveReferenceButton, &loadReferenceButton, &targetFileButton, &amountSlider, &smoothingSlider,
             &limitSlider, &fitBox, &amountLabel, &smoothingLabel, &limitLabel, &fitLabel, &statusLabel })
        addAndMakeVisible (c);

    // Clearing the panel message lets the engine's new capture status show; the direct
    // timerCallback updates button states right after the click.
    learnReferenceButton.onClick = [this]
    {
        message.clear();
        processor.matchEQ.startCapture (MatchEQ::Capture::reference);
        timerCallback();
    };
    learnTargetButton.onClick = [this]
    {
        message.clear();
        processor.matchEQ.startCapture (MatchEQ::Capture::target);
        timerCallback();
    };
    stopKeepButton.onClick = [this]
    {
        message.clear();
        {
            // Checking captureKind and finishing under the same lock keeps the check from going
            // stale, for example when a capture ends by itself between the click and this line.
            const juce::ScopedLock sl (processor.matchEQ.lock);
            if (processor.matchEQ.captureKind != MatchEQ::Capture::none)
                processor.matchEQ.finishLocked();
        }
        // A kept capture is state outside the parameters, so the host is told it changed.
        notifyHostOfStateChange();
        timerCallback();
    };
    applyButton.onClick = [this]
    {
        // The outcome of applyMatchEQ is turned into the text shown on the status line.
        message = processor.matchResultMessage (processor.applyMatchEQ());
        timerCallback();
    };
    undoButton.onClick = [this]
    {
        // When undoMatchEQ returns false the message is left as it was; only the refresh runs.
        if (processor.undoMatchEQ())
            message = "Previous EQ bands restored.";
        timerCallback();
    };
    saveReferenceButton.onClick = [this] { chooseFile (Dialog::saveReference); };
    // While a learn from files runs, its button is the one that cancels it.
    loadReferenceButton.onClick = [this]
    {
        if (learnJob != nullptr)
            cancelFileLearn();
        else
            chooseFile (Dialog::loadReference);
    };
    targetFileButton.onClick = [this]
    {
        if (learnJob != nullptr)
            cancelFileLearn();
        else
            chooseFile (Dialog::targetFromFile);
    };

    // All four option controls share one handler. timerCallback writes them back with
    // dontSendNotification, so the periodic refresh never calls optionsChanged.
    for (auto* slider : { &amountSlider, &smoothingSlider, &limitSlider })
        slider->onValueChange = [this] { optionsChanged(); };
    fitBox.onChange = [this] { optionsChanged(); };

    // The first refresh fills the controls from the engine before the first tick; after that the
    // panel polls every 100 ms.
    timerCallback();
    startTimer (100);
}

MatchEQPanel::~MatchEQPanel()
{
    // Polling stops first, so no tick reaches learnJob while it is being destroyed.
    stopTimer();
    learnJob.reset(); // cancels and joins: the result is dropped with the window
}

void MatchEQPanel::notifyHostOfStateChange()
{
    // withNonParameterStateChanged tells the host that state outside the parameters changed, such
    // as profiles or match options.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void MatchEQPanel::optionsChanged()
{
    // Builds a full Settings from the current positions of all four controls, so changing one
    // option also stores the current values of the others.
    MatchEQ::Settings options;
    options.amount = static_cast<float> (amountSlider.getValue());
    options.smoothing = static_cast<float> (smoothingSlider.getValue());
    options.limit = static_cast<float> (limitSlider.getValue());
    options.method = fitBox.getSelectedId() == 2 ? MatchFit::Method::precise : MatchFit::Method::classic;

    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        // The engine keeps the sanitised copy, not the raw control values.
        processor.matchEQ.settings = MatchEQ::sanitised (options);
    }

    // New options only reach the bands through Apply Match. This text stays until the engine's
    // status text changes.
    message = "Options changed. Press Apply Match to update the EQ bands.";
    notifyHostOfStateChange();
}

//==============================================================================
void MatchEQPanel::chooseFile (Dialog dialog)
{
    // Only the save dialog uses this: it starts on Reference.kyeqref in the user's documents
    // folder.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Turns the extension list into a wildcard list: if audioExtensions held .wav and .flac, this
    // gives "*.wav;*.flac".
    const auto audioPatterns = "*" + FileLearnJob::audioExtensions().joinIntoString (";*");

    // The defaults describe the load dialog: reference files and audio files, with several files
    // selectable.
    const char* title = "Load a Match EQ reference, or audio files to learn it from";
    juce::String patterns = "*.kyeqref;" + audioPatterns;
    int mode = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
               juce::FileBrowserComponent::canSelectMultipleItems;

    // Saving allows one file and asks before overwriting an existing one.
    if (dialog == Dialog::saveReference)
    {
        title = "Save Match EQ reference";
        patterns = "*.kyeqref";
        mode = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
               juce::FileBrowserComponent::warnAboutOverwriting;
    }
    else if (dialog == Dialog::targetFromFile)
    {
        // The target is learned from a single audio file, so multi-selection is left out and
        // .kyeqref is not offered.
        title = "Learn the target from an audio file";
        patterns = audioPatterns;
        mode = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    }

    // One dialog at a time: a new one replaces (and closes) any previous one.
    chooser = std::make_unique<juce::FileChooser> (
        title, dialog == Dialog::saveReference ? documents.getChildFile ("Reference.kyeqref") : juce::File(), patterns);
    // launchAsync returns at once; the result arrives later through the callback, which may find
    // the panel gone.
    chooser->launchAsync (mode, makeChooserCallback (this, dialog));
    timerCallback(); // the file buttons stay disabled while the dialog is open
}

std::function<void (const juce::FileChooser&)>
    MatchEQPanel::makeChooserCallback (juce::Component::SafePointer<MatchEQPanel> panel, Dialog dialog)
{
    // The SafePointer turns null when the panel is deleted while the dialog is open, and the
    // result is then dropped.
    return [panel, dialog] (const juce::FileChooser& fc)
    {
        if (auto* p = panel.getComponent())
        {
            juce::Array<juce::File> files;
            // Empty paths are skipped, so a cancelled dialog reaches filesChosen as an empty list.
            for (const auto& file : fc.getResults())
                if (file.getFullPathName().isNotEmpty())
                    files.add (file);
            p->filesChosen (dialog, files);
        }
    };
}

// An empty list means cancelled: nothing happens except the refresh, which re-enables the file
// buttons now that chooser is null.
void MatchEQPanel::filesChosen (Dialog dialog, const juce::Array<juce::File>& files)
{
    // Safe inside the dialog's own callback: the chooser has finished with itself before calling it.
    chooser.reset();

    if (dialog == Dialog::saveReference && !files.isEmpty())
    {
        // Saving uses only the first file; the engine's error text or the saved notice is shown.
        const auto result = processor.matchEQ.saveReferenceFile (files.getFirst());
        showMessage (result.failed() ? result.getErrorMessage() : juce::String (MatchEQ::referenceSavedMessage));
    }
    else if (!files.isEmpty())
    {
        // Loading and learning go through openFiles, which checks the busy state and the files
        // again.
        openFiles (files, dialog == Dialog::targetFromFile ? MatchEQ::Capture::target : MatchEQ::Capture::reference);
    }

    timerCallback();
}

// Recording the engine's current status as seen keeps the next tick from clearing this message
// just because the action also changed that status.
void MatchEQPanel::showMessage (const juce::String& text)
{
    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        lastSeenStatus = processor.matchEQ.statusMessage;
    }
    message = text;
}

// Every file's type is checked before the counts. For example, two .kyeqref files for the
// reference give referenceFiles 2 and size 2 and are refused, while three .wav files for the
// reference pass. An empty return means the files are accepted.
juce::String MatchEQPanel::checkFiles (const juce::Array<juce::File>& files, MatchEQ::Capture kind)
{
    if (files.isEmpty())
        return "No file chosen.";

    int referenceFiles = 0;
    for (const auto& file : files)
    {
        if (file.hasFileExtension (".kyeqref"))
            ++referenceFiles;
        else if (!FileLearnJob::isAudioFile (file))
            return "'" + file.getFileName() + "' is neither a reference file (.kyeqref) nor WAV, AIFF or FLAC audio.";
    }

    if (kind == MatchEQ::Capture::target)
    {
        if (referenceFiles > 0)
            return "A reference file holds a reference, not a target: choose an audio file.";
        if (files.size() > 1)
            return "Learn the target from one audio file.";
    }
    else if (referenceFiles > 0 && files.size() > 1)
    {
        return "Choose one reference file, or audio files to learn the reference from.";
    }

    return {};
}

// The order matters: a running capture or file learn blocks everything, then checkFiles rules on
// the files. Only then is a .kyeqref loaded, which by then is the only file, or a file learn
// started.
void MatchEQPanel::openFiles (const juce::Array<juce::File>& files, MatchEQ::Capture kind)
{
    bool capturing;
    {
        // captureKind is read under the engine lock, as everywhere else in the panel.
        const juce::ScopedLock sl (processor.matchEQ.lock);
        capturing = processor.matchEQ.captureKind != MatchEQ::Capture::none;
    }

    if (capturing || learnJob != nullptr)
        showMessage ("Stop learning before opening files.");
    else if (auto problem = checkFiles (files, kind); problem.isNotEmpty())
        showMessage (problem);
    else if (files.getFirst().hasFileExtension (".kyeqref"))
    {
        const auto result = processor.loadMatchReference (files.getFirst());
        showMessage (result.failed() ? result.getErrorMessage() : juce::String (MatchEQ::referenceLoadedMessage));
    }
    else
    {
        message.clear();
        // The job runs until timerCallback sees it finished and hands it to finishFileLearn; while
        // it runs, its progress takes over the status line.
        learnJob = std::make_unique<FileLearnJob> (files, kind);
    }

    timerCallback();
}

void MatchEQPanel::cancelFileLearn()
{
    if (learnJob == nullptr)
        return;

    // The thread stops within one analysis block; waiting for it keeps the result from
    // arriving after the user was told it was cancelled.
    learnJob.reset();
    showMessage (kyrel::OfflineLearner::cancelledMessage);
    timerCallback();
}

void MatchEQPanel::finishFileLearn()
{
    // Moving the job out first means the panel is no longer learning on either path, including the
    // error return, and the job is destroyed when this method returns.
    const auto job = std::move (learnJob);

    if (job->getError().isNotEmpty())
    {
        showMessage (job->getError());
        return;
    }

    const auto& files = job->getFiles();
    const bool reference = job->getKind() == MatchEQ::Capture::reference;
    // Three files give "3 files learned"; one file gives "learned from 'name.wav'".
    const auto source = files.size() > 1 ? juce::String (files.size()) + " files learned"
                                         : "learned from '" + files.getFirst().getFileName() + "'";
    const auto status = reference ? "Reference ready: " + source + ". Learn the destination track."
                                  : "Target ready: " + source + ". Apply Match replaces the current EQ bands.";

    // The engine takes the profile together with the status line that names the next step;
    // clearing message lets that status show.
    processor.matchEQ.adoptProfile (job->getKind(), job->getProfile(), status);
    message.clear();
    notifyHostOfStateChange();
}

// Relative paths are dropped; isInterestedInFileDrag compares counts, so a single relative path
// refuses the whole drag.
juce::Array<juce::File> MatchEQPanel::toFiles (const juce::StringArray& paths)
{
    juce::Array<juce::File> files;
    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            files.add (juce::File (path));
    return files;
}

// Refuses drags while capturing, learning from files or with a dialog open. Drops are always
// checked as a reference, never as a target.
bool MatchEQPanel::isInterestedInFileDrag (const juce::StringArray& paths)
{
    const juce::ScopedLock sl (processor.matchEQ.lock);
    return processor.matchEQ.captureKind == MatchEQ::Capture::none && learnJob == nullptr && chooser == nullptr &&
           paths.size() == toFiles (paths).size() &&
           checkFiles (toFiles (paths), MatchEQ::Capture::reference).isEmpty();
}

void MatchEQPanel::fileDragEnter (const juce::StringArray& paths, int, int)
{
    // One .kyeqref means load, one other file means learn from audio, and several files mean an
    // averaged learn. The hint shows on the status line and in the overlay drawn by
    // paintOverChildren.
    dropHint =
        paths.size() == 1 && juce::File (paths[0]).hasFileExtension (".kyeqref") ? "Drop to load this reference file."
        : paths.size() == 1
            ? "Drop to learn the reference from this audio file."
            : "Drop to learn the reference from these " + juce::String (paths.size()) + " audio files, averaged.";
    timerCallback();
    repaint();
}

void MatchEQPanel::fileDragExit (const juce::StringArray&)
{
    dropHint.clear();
    timerCallback();
    repaint();
}

void MatchEQPanel::filesDropped (const juce::StringArray& paths, int, int)
{
    // openFiles runs all its checks again, because the state may have changed since the drag was
    // accepted.
    dropHint.clear();
    repaint();
    openFiles (toFiles (paths), MatchEQ::Capture::reference);
}

//==============================================================================
void MatchEQPanel::timerCallback()
{
    // A finished job is collected first, so the rest of the refresh already sees its profile and a
    // null learnJob.
    if (learnJob != nullptr && learnJob->isFinished())
        finishFileLearn();

    auto& engine = processor.matchEQ;
    MatchEQ::Capture kind;
    double seconds;
    juce::String status;
    bool referenceValid, targetValid, hint;
    {
        // One lock section gives a consistent snapshot of the engine for the whole refresh.
        const juce::ScopedLock sl (engine.lock);
        kind = engine.captureKind;
        seconds = engine.capturedSeconds;
        status = engine.statusMessage;
        referenceValid = engine.referenceProfile.valid;
        targetValid = engine.targetProfile.valid;
        // Set when a target exists but its temporal data is not valid; this adds the relearn hint
        // at the end of the line.
        hint = engine.targetProfile.valid && !engine.targetProfile.temporal.valid;
    }

    const bool capturing = kind != MatchEQ::Capture::none;
    if (wasCapturing && !capturing)
        notifyHostOfStateChange(); // a capture just ended, possibly by itself
    wasCapturing = capturing;

    // The panel's message lasts only as long as the engine status it was shown next to.
    if (status != lastSeenStatus)
        message.clear();
    lastSeenStatus = status;

    bool canUndo;
    {
        // Undo availability has its own lock in the processor.
        const juce::ScopedLock sl (processor.matchUndoLock);
        canUndo = !processor.matchUndoSnapshot.empty();
    }

    const bool dialogOpen = chooser != nullptr;
    const bool learningFiles = learnJob != nullptr;
    const bool busy = capturing || learningFiles;
    const auto fileKind = learningFiles ? learnJob->getKind() : MatchEQ::Capture::none;
    learnReferenceButton.setEnabled (!busy);
    learnTargetButton.setEnabled (!busy);
    stopKeepButton.setEnabled (capturing);
    applyButton.setEnabled (!busy && referenceValid && targetValid);
    undoButton.setEnabled (!busy && canUndo);
    saveReferenceButton.setEnabled (!busy && referenceValid && !dialogOpen);
    // While a file learn runs, only the button for its kind stays enabled, because it now cancels.
    // Otherwise both file buttons need no capture and no open dialog.
    loadReferenceButton.setEnabled (learningFiles ? fileKind == MatchEQ::Capture::reference
                                                  : !capturing && !dialogOpen);
    targetFileButton.setEnabled (learningFiles ? fileKind == MatchEQ::Capture::target : !capturing && !dialogOpen);
    // The options stay enabled during a file learn; only a live capture disables them.
    for (juce::Component* control :
         std::initializer_list<juce::Component*> { &amountSlider, &smoothingSlider, &limitSlider, &fitBox })
        control->setEnabled (!capturing);

    // Disabled buttons are dimmed to 35 % opacity.
    for (auto* button : { &learnReferenceButton, &learnTargetButton, &stopKeepButton, &applyButton, &undoButton,
                          &saveReferenceButton, &loadReferenceButton, &targetFileButton })
        button->setAlpha (button->isEnabled() ? 1.0f : 0.35f);

    learnReferenceButton.setToggleState (kind == MatchEQ::Capture::reference, juce::dontSendNotification);
    learnTargetButton.setToggleState (kind == MatchEQ::Capture::target, juce::dontSendNotification);

    const auto setTextIfChanged = [] (juce::Button& b, const juce::String& text)
    {
        if (b.getButtonText() != text)
            b.setButtonText (text);
    };
    // The texts follow the profiles and the running learn: a reference learn from files turns
    // "Load Ref..." into "Cancel".
    setTextIfChanged (learnReferenceButton, referenceValid ? "Relearn Reference" : "Learn Reference");
    setTextIfChanged (learnTargetButton, targetValid ? "Relearn Target" : "Learn Target");
    setTextIfChanged (loadReferenceButton, fileKind == MatchEQ::Capture::reference ? "Cancel" : "Load Ref...");
    setTextIfChanged (targetFileButton, fileKind == MatchEQ::Capture::target ? "Cancel" : "Target File...");

    MatchEQ::Settings options;
    {
        const juce::ScopedLock sl (engine.lock);
        // The settings are copied under the lock and then pushed to the controls outside it.
        options = engine.settings;
    }
    // A slider being dragged belongs to the user until it is released.
    for (auto [slider, value] :
         { std::pair { &amountSlider, options.amount }, std::pair { &smoothingSlider, options.smoothing },
           std::pair { &limitSlider, options.limit } })
        if (!slider->isMouseButtonDown())
            slider->setValue (value, juce::dontSendNotification);
    // An open fit popup is not overwritten, just as a dragged slider is not.
    if (!fitBox.isPopupActive())
        fitBox.setSelectedId (options.method == MatchFit::Method::precise ? 2 : 1, juce::dontSendNotification);

    // Priority: a drag hint, then the panel's message, then the engine status. A running file
    // learn replaces all of them with its progress.
    auto shown = dropHint.isNotEmpty() ? dropHint : message.isNotEmpty() ? message : status;
    if (learningFiles)
    {
        const auto& files = learnJob->getFiles();
        // The index is clamped to the list: with 3 files a reported index of 3 shows the third
        // file as "3 of 3".
        const int current = juce::jlimit (0, files.size() - 1, learnJob->getCurrentFile());
        shown = juce::String (fileKind == MatchEQ::Capture::reference ? "Learning reference from '"
                                                                      : "Learning target from '") +
                files[current].getFileName() + "'";
        if (files.size() > 1)
            shown << " (" << (current + 1) << " of " << files.size() << ")";
        // A progress of 0.456 shows as 46 %.
        shown << "...  " << juce::roundToInt (100.0 * learnJob->getProgress()) << " %  - Cancel or Esc stops.";
    }

    juce::String line;
    // During a capture the line shows the seconds with one decimal against the 12 s limit, for
    // example "4.4 / 12 s". Otherwise it starts with whether each profile is ready.
    if (capturing)
        line << shown << "  " << juce::String (seconds, 1) << " / 12 s - play audio, then Stop & Keep.";
    else
        line << (referenceValid ? "Ref: ready  |  " : "Ref: empty  |  ")
             << (targetValid ? "Target: ready  |  " : "Target: empty  |  ") << shown;

    if (hint)
        line << " | Relearn Target for at least 3 s for automatic dynamics.";

    statusLabel.setText (line, juce::dontSendNotification);
    statusLabel.setTooltip (line); // the whole line, for when the label has to cut it short
}

//==============================================================================
void MatchEQPanel::paint (juce::Graphics& g)
{
    // Fills the rounded panel and draws a faint accent outline. The 0.5 offset and the 1-pixel
    // reduction keep the 1-pixel stroke inside the bounds; jmax keeps the size from going
    // negative.
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (KyrelLookAndFeel::panel);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (KyrelLookAndFeel::accent.withAlpha (static_cast<juce::uint8> (0x40)));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                            juce::jmax (bounds.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
}

void MatchEQPanel::paintOverChildren (juce::Graphics& g)
{
    // The highlight is drawn only while a drag hint is set, over the child controls.
    if (dropHint.isEmpty())
        return;

    const auto bounds = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (KyrelLookAndFeel::accent.withAlpha (static_cast<juce::uint8> (0x26)));
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (KyrelLookAndFeel::accent);
    g.drawRoundedRectangle (bounds, 5.0f, 2.0f);
}

// Layout is proportional. The button row takes 32 % of the height, and the button shares add up to
// 1.00 of the inner width: at 800 px, Learn Reference gets 120 px and Stop & Keep 88 px.
void MatchEQPanel::resized()
{
    const auto h = static_cast<float> (getHeight());
    auto inner = getLocalBounds().reduced (6, 3);
    const int width = inner.getWidth();

    auto buttonRow = inner.removeFromTop (juce::roundToInt (0.32f * h));
    for (auto [button, share] : { std::pair { &learnReferenceButton, 0.15f }, std::pair { &learnTargetButton, 0.13f },
                                  std::pair { &stopKeepButton, 0.11f }, std::pair { &applyButton, 0.12f },
                                  std::pair { &undoButton, 0.12f }, std::pair { &saveReferenceButton, 0.12f },
                                  std::pair { &loadReferenceButton, 0.12f }, std::pair { &targetFileButton, 0.13f } })
        button->setBounds (
            buttonRow.removeFromLeft (juce::roundToInt (share * static_cast<float> (width))).reduced (2, 0));

    inner.removeFromTop (3);

    // The control row takes 30 % of the height; the fit group sits at the right, at most 150 px
    // wide, with a label of at most 28 px.
    auto controlRow = inner.removeFromTop (juce::roundToInt (0.3f * h));
    const int labelWidth = juce::jmin (width / 9, 70);
    auto fitGroup = controlRow.removeFromRight (juce::jmin (width / 6, 150));
    fitLabel.setBounds (fitGroup.removeFromLeft (juce::jmin (labelWidth, 28)));
    fitBox.setBounds (fitGroup.reduced (2, 1));

    // The first two slider groups get a third of what is left each, and the limit group takes the
    // rest: with 601 px, the groups are 200, 200 and 201.
    const int groupWidth = controlRow.getWidth() / 3;
    for (auto [label, slider] :
         { std::pair { &amountLabel, &amountSlider }, std::pair { &smoothingLabel, &smoothingSlider },
           std::pair { &limitLabel, &limitSlider } })
    {
        auto group = slider == &limitSlider ? controlRow : controlRow.removeFromLeft (groupWidth);
        label->setBounds (group.removeFromLeft (labelWidth));
        slider->setBounds (group.reduced (4, 0));
    }

    // The status label fills the rest of the height.
    statusLabel.setBounds (inner);
}
