#include "MatchEQPanel.h"

#include "KyrelLookAndFeel.h"

#include <BinaryData.h>

namespace
{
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

    styleOptionSlider (amountSlider, 0.0, 100.0, 1.0, " %",
                       "Correction strength. Press Apply Match after changing this value.");
    styleOptionSlider (smoothingSlider, 0.15, 2.0, 0.05, " oct",
                       "Spectral smoothing width in octaves. Higher values make broader corrections. Press Apply "
                       "Match.");
    styleOptionSlider (limitSlider, 1.0, 18.0, 0.5, " dB",
                       "Maximum boost/cut of the fitted EQ curve. Press Apply Match.");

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
             &saveReferenceButton, &loadReferenceButton, &amountSlider, &smoothingSlider, &limitSlider, &fitBox,
             &amountLabel, &smoothingLabel, &limitLabel, &fitLabel, &statusLabel })
        addAndMakeVisible (c);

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
            const juce::ScopedLock sl (processor.matchEQ.lock);
            if (processor.matchEQ.captureKind != MatchEQ::Capture::none)
                processor.matchEQ.finishLocked();
        }
        notifyHostOfStateChange();
        timerCallback();
    };
    applyButton.onClick = [this]
    {
        message = processor.matchResultMessage (processor.applyMatchEQ());
        timerCallback();
    };
    undoButton.onClick = [this]
    {
        if (processor.undoMatchEQ())
            message = "Previous EQ bands restored.";
        timerCallback();
    };
    saveReferenceButton.onClick = [this] { chooseReferenceFile (true); };
    loadReferenceButton.onClick = [this] { chooseReferenceFile (false); };

    for (auto* slider : { &amountSlider, &smoothingSlider, &limitSlider })
        slider->onValueChange = [this] { optionsChanged(); };
    fitBox.onChange = [this] { optionsChanged(); };

    timerCallback();
    startTimer (100);
}

MatchEQPanel::~MatchEQPanel()
{
    stopTimer();
}

void MatchEQPanel::notifyHostOfStateChange()
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void MatchEQPanel::optionsChanged()
{
    MatchEQ::Settings options;
    options.amount = static_cast<float> (amountSlider.getValue());
    options.smoothing = static_cast<float> (smoothingSlider.getValue());
    options.limit = static_cast<float> (limitSlider.getValue());
    options.method = fitBox.getSelectedId() == 2 ? MatchFit::Method::precise : MatchFit::Method::classic;

    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        processor.matchEQ.settings = MatchEQ::sanitised (options);
    }

    message = "Options changed. Press Apply Match to update the EQ bands.";
    notifyHostOfStateChange();
}

//==============================================================================
void MatchEQPanel::chooseReferenceFile (bool save)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // One dialog at a time: a new one replaces (and closes) any previous one.
    chooser = std::make_unique<juce::FileChooser> (save ? "Save Match EQ reference" : "Load Match EQ reference",
                                                   save ? documents.getChildFile ("Reference.kyeqref") : juce::File(),
                                                   "*.kyeqref");

    const int mode = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                juce::FileBrowserComponent::warnAboutOverwriting
                          : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (mode, makeChooserCallback (this, save));
    timerCallback(); // the save and load buttons stay disabled while the dialog is open
}

std::function<void (const juce::FileChooser&)>
    MatchEQPanel::makeChooserCallback (juce::Component::SafePointer<MatchEQPanel> panel, bool save)
{
    return [panel, save] (const juce::FileChooser& fc)
    {
        if (auto* p = panel.getComponent())
            p->referenceFileChosen (save, fc.getResult());
    };
}

void MatchEQPanel::referenceFileChosen (bool save, const juce::File& file)
{
    if (file.getFullPathName().isNotEmpty())
    {
        const auto result = save ? processor.matchEQ.saveReferenceFile (file) : processor.loadMatchReference (file);

        // The engine's status may have changed with the load; the outcome is what the user
        // should read now, so it must not be cleared as a status change at the next refresh.
        {
            const juce::ScopedLock sl (processor.matchEQ.lock);
            lastSeenStatus = processor.matchEQ.statusMessage;
        }
        message = result.failed()
                      ? result.getErrorMessage()
                      : juce::String (save ? MatchEQ::referenceSavedMessage : MatchEQ::referenceLoadedMessage);
    }

    // Safe inside the dialog's own callback: the chooser has finished with itself before calling it.
    chooser.reset();
    timerCallback();
}

//==============================================================================
void MatchEQPanel::timerCallback()
{
    auto& engine = processor.matchEQ;
    MatchEQ::Capture kind;
    double seconds;
    juce::String status;
    bool referenceValid, targetValid, hint;
    {
        const juce::ScopedLock sl (engine.lock);
        kind = engine.captureKind;
        seconds = engine.capturedSeconds;
        status = engine.statusMessage;
        referenceValid = engine.referenceProfile.valid;
        targetValid = engine.targetProfile.valid;
        hint = engine.targetProfile.valid && !engine.targetProfile.temporal.valid;
    }

    const bool capturing = kind != MatchEQ::Capture::none;
    if (wasCapturing && !capturing)
        notifyHostOfStateChange(); // a capture just ended, possibly by itself
    wasCapturing = capturing;

    if (status != lastSeenStatus)
        message.clear();
    lastSeenStatus = status;

    bool canUndo;
    {
        const juce::ScopedLock sl (processor.matchUndoLock);
        canUndo = !processor.matchUndoSnapshot.empty();
    }

    const bool dialogOpen = chooser != nullptr;
    learnReferenceButton.setEnabled (!capturing);
    learnTargetButton.setEnabled (!capturing);
    stopKeepButton.setEnabled (capturing);
    applyButton.setEnabled (!capturing && referenceValid && targetValid);
    undoButton.setEnabled (!capturing && canUndo);
    saveReferenceButton.setEnabled (!capturing && referenceValid && !dialogOpen);
    loadReferenceButton.setEnabled (!capturing && !dialogOpen);
    for (juce::Component* control :
         std::initializer_list<juce::Component*> { &amountSlider, &smoothingSlider, &limitSlider, &fitBox })
        control->setEnabled (!capturing);

    for (auto* button : { &learnReferenceButton, &learnTargetButton, &stopKeepButton, &applyButton, &undoButton,
                          &saveReferenceButton, &loadReferenceButton })
        button->setAlpha (button->isEnabled() ? 1.0f : 0.35f);

    learnReferenceButton.setToggleState (kind == MatchEQ::Capture::reference, juce::dontSendNotification);
    learnTargetButton.setToggleState (kind == MatchEQ::Capture::target, juce::dontSendNotification);

    const auto setTextIfChanged = [] (juce::Button& b, const juce::String& text)
    {
        if (b.getButtonText() != text)
            b.setButtonText (text);
    };
    setTextIfChanged (learnReferenceButton, referenceValid ? "Relearn Reference" : "Learn Reference");
    setTextIfChanged (learnTargetButton, targetValid ? "Relearn Target" : "Learn Target");

    MatchEQ::Settings options;
    {
        const juce::ScopedLock sl (engine.lock);
        options = engine.settings;
    }
    // A slider being dragged belongs to the user until it is released.
    for (auto [slider, value] :
         { std::pair { &amountSlider, options.amount }, std::pair { &smoothingSlider, options.smoothing },
           std::pair { &limitSlider, options.limit } })
        if (!slider->isMouseButtonDown())
            slider->setValue (value, juce::dontSendNotification);
    if (!fitBox.isPopupActive())
        fitBox.setSelectedId (options.method == MatchFit::Method::precise ? 2 : 1, juce::dontSendNotification);

    const auto& shown = message.isNotEmpty() ? message : status;
    juce::String line;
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
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (KyrelLookAndFeel::panel);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (KyrelLookAndFeel::accent.withAlpha (static_cast<juce::uint8> (0x40)));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                            juce::jmax (bounds.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
}

void MatchEQPanel::resized()
{
    const auto h = static_cast<float> (getHeight());
    auto inner = getLocalBounds().reduced (6, 3);
    const int width = inner.getWidth();

    auto buttonRow = inner.removeFromTop (juce::roundToInt (0.32f * h));
    for (auto [button, share] :
         { std::pair { &learnReferenceButton, 0.17f }, std::pair { &learnTargetButton, 0.15f },
           std::pair { &stopKeepButton, 0.13f }, std::pair { &applyButton, 0.15f }, std::pair { &undoButton, 0.14f },
           std::pair { &saveReferenceButton, 0.13f }, std::pair { &loadReferenceButton, 0.13f } })
        button->setBounds (
            buttonRow.removeFromLeft (juce::roundToInt (share * static_cast<float> (width))).reduced (2, 0));

    inner.removeFromTop (3);

    auto controlRow = inner.removeFromTop (juce::roundToInt (0.3f * h));
    const int labelWidth = juce::jmin (width / 9, 70);
    auto fitGroup = controlRow.removeFromRight (juce::jmin (width / 6, 150));
    fitLabel.setBounds (fitGroup.removeFromLeft (juce::jmin (labelWidth, 28)));
    fitBox.setBounds (fitGroup.reduced (2, 1));

    const int groupWidth = controlRow.getWidth() / 3;
    for (auto [label, slider] :
         { std::pair { &amountLabel, &amountSlider }, std::pair { &smoothingLabel, &smoothingSlider },
           std::pair { &limitLabel, &limitSlider } })
    {
        auto group = slider == &limitSlider ? controlRow : controlRow.removeFromLeft (groupWidth);
        label->setBounds (group.removeFromLeft (labelWidth));
        slider->setBounds (group.reduced (4, 0));
    }

    statusLabel.setBounds (inner);
}
