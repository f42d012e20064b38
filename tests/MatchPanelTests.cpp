/*
 * Tests the Match EQ panel by driving it directly and reading back what it shows. Each test gets a
 * fixture with a prepared processor, a panel bound to it, and a host listener that counts state
 * changes. Tests call button onClick handlers, dialog and drag handlers and timerCallback
 * directly, then check the status label, the widget states and the engine's profiles and settings
 * under the engine lock. timerCallback is the step that copies engine state into the widgets, so
 * most checks run it after changing the engine. Background file learns are awaited through the
 * panel's learnJob before a tick adopts their result.
 */
#include "CliSupport.h"
#include "EditorTestSupport.h"
#include "MatchEQPanel.h"
#include "MatchTestHelpers.h"

#include <gtest/gtest.h>

using namespace kyrel_test;

namespace
{
// Members are destroyed in reverse order, so panel goes before the processor it references, and
// the destructor body runs before either member is destroyed.
struct MatchPanel : ::testing::Test
{
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    // Declared after p, so it is built from the ready processor.
    std::unique_ptr<MatchEQPanel> panel = std::make_unique<MatchEQPanel> (*p);
    HostNotifications host;

    // The listener is added here and removed in the destructor, so host.stateChanges counts only
    // notifications from this fixture's processor.
    MatchPanel() { p->addListener (&host); }
    ~MatchPanel() override { p->removeListener (&host); }

    MatchEQ& engine() { return p->matchEQ; }

    // Writes both profiles under the engine lock so a timer refresh never sees half of a pair.
    // Passing false installs a default Profile, which the status line reports as empty. The
    // reference is flat at -30 dB, and the target steps from -24 dB below 1 kHz to -36 dB above.
    // targetTemporal adds intermittent temporal statistics, which is what removes the "Relearn
    // Target for at least 3 s" hint.
    void setProfiles (bool reference, bool target, bool targetTemporal = false)
    {
        const juce::ScopedLock sl (engine().lock);
        engine().referenceProfile =
            reference ? match_test::makeProfile ([] (double) { return -30.0; }) : MatchEQ::Profile {};
        engine().targetProfile = target ? match_test::makeProfile ([] (double f) { return f < 1000.0 ? -24.0 : -36.0; })
                                        : MatchEQ::Profile {};
        if (target && targetTemporal)
            engine().targetProfile.temporal = match_test::intermittentEverywhere();
    }

    juce::String status() const { return panel->statusLabel.getText(); }

    // The order must match the first eight columns of the enabled table in the enable-state test,
    // and reordering would misalign every row.
    std::vector<juce::Button*> buttons() const
    {
        auto& e = *panel;
        return { &e.learnReferenceButton, &e.learnTargetButton,   &e.stopKeepButton,      &e.applyButton,
                 &e.undoButton,           &e.saveReferenceButton, &e.loadReferenceButton, &e.targetFileButton };
    }

    // Scratch directory for the WAV and reference files the tests write.
    TempDir tmp;

    // Writes the same pink noise to both channels of a 48 kHz, 32-bit stereo WAV, scaled by gain.
    // The first character of name is passed to pinkNoise. For example, 13.0 s gives 624000 frames.
    // An empty string from writeWavFile means the write succeeded.
    juce::File writeNoise (const char* name, double seconds, float gain = 1.0f)
    {
        const auto noise = match_test::pinkNoise (static_cast<int> (seconds * 48000.0), name[0]);
        juce::AudioBuffer<float> buffer (2, static_cast<int> (noise.size()));
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data(), buffer.getNumSamples(), gain);
        EXPECT_EQ (kyrel::cli::writeWavFile (tmp / name, buffer, 48000.0, 32), "");
        return tmp / name;
    }

    /** Waits for the background learn, then lets the timer take the result over. */
    void finishLearning()
    {
        // A fatal assertion in a void helper returns only from the helper, so the calling test
        // carries on after a failure here.
        ASSERT_NE (panel->learnJob, nullptr);
        ASSERT_TRUE (panel->learnJob->waitUntilFinished (60000));
        // Waiting alone leaves learnJob set; this tick adopts the result and clears the job, as
        // the next check expects.
        panel->timerCallback();
        EXPECT_EQ (panel->learnJob, nullptr);
    }

    // Returns a copy taken under the lock, so later engine changes do not alter what the test
    // compares.
    MatchEQ::Profile profile (MatchEQ::Capture kind)
    {
        const juce::ScopedLock sl (engine().lock);
        return kind == MatchEQ::Capture::target ? engine().targetProfile : engine().referenceProfile;
    }
};

// Compares validity and every dB bin exactly, and ignores other fields such as temporal
// statistics. Exact equality works because the background learn must match a direct OfflineLearner
// run bit for bit.
bool sameSpectrum (const MatchEQ::Profile& a, const MatchEQ::Profile& b)
{
    return a.valid == b.valid && std::equal (std::begin (a.db), std::end (a.db), std::begin (b.db));
}
} // namespace

// Each row rebuilds the processor and panel so no state leaks between rows. Columns 0 to 7 follow
// buttons(), and column 8 covers all three sliders.
TEST_F (MatchPanel, EnableStatesFollowTheCaptureTheProfilesTheUndoAndTheDialog)
{
    // The declaration order is load-bearing: the checks below compare setups with >= both and >=
    // referenceOnly.
    enum Setup
    {
        idle,
        capturing,
        referenceOnly,
        both,
        bothWithUndo,
        dialogOpen
    };
    // Enabled: learn ref, learn target, stop, apply, undo, save, load, target file, sliders.
    const struct
    {
        Setup setup;
        std::array<bool, 9> enabled;
    } cases[] = {
        { idle, { true, true, false, false, false, false, true, true, true } },
        { capturing, { false, false, true, false, false, false, false, false, false } },
        { referenceOnly, { true, true, false, false, false, true, true, true, true } },
        { both, { true, true, false, true, false, true, true, true, true } },
        { bothWithUndo, { true, true, false, true, true, true, true, true, true } },
        { dialogOpen, { true, true, false, true, false, false, false, false, true } },
    };

    for (const auto& c : cases)
    {
        // The panel is dropped first because it references *p, and replacing p destroys the old
        // processor.
        panel.reset();
        p = makePreparedProcessor();
        panel = std::make_unique<MatchEQPanel> (*p);

        // The reference is set from referenceOnly on, and the target from both on. For example,
        // dialogOpen has both profiles, which is why Apply stays enabled in that row.
        setProfiles (c.setup != idle && c.setup != capturing, c.setup >= both);
        if (c.setup == capturing)
            engine().startCapture (MatchEQ::Capture::target);
        if (c.setup == bothWithUndo)
        {
            const juce::ScopedLock sl (p->matchUndoLock);
            // Any non-empty snapshot makes Undo available. The entry's name and value do not
            // matter here.
            p->matchUndoSnapshot.emplace_back ("gain0", 0.0f);
        }
        if (c.setup == dialogOpen)
            panel->chooser = std::make_unique<juce::FileChooser> ("Load Match EQ reference");
        panel->timerCallback();

        const auto all = buttons();
        for (size_t i = 0; i < all.size(); ++i)
        {
            EXPECT_EQ (all[i]->isEnabled(), c.enabled[i]) << "case " << c.setup << ", " << all[i]->getButtonText();
            // Alpha is kept as a byte. For example, 0.35 × 255 = 89.25 is stored as 89, and 89 /
            // 255 ≈ 0.349, which is within the 0.005 tolerance.
            EXPECT_NEAR (all[i]->getAlpha(), c.enabled[i] ? 1.0f : 0.35f, 0.005f); // stored as a byte
        }
        for (auto* s : { &panel->amountSlider, &panel->smoothingSlider, &panel->limitSlider })
            EXPECT_EQ (s->isEnabled(), c.enabled[8]) << "case " << c.setup;

        // Only the capture started on the target shows a toggled button. Learn Reference is never
        // toggled in these rows.
        EXPECT_EQ (panel->learnTargetButton.getToggleState(), c.setup == capturing);
        EXPECT_FALSE (panel->learnReferenceButton.getToggleState());
        EXPECT_EQ (panel->learnReferenceButton.getButtonText(),
                   c.setup >= referenceOnly ? "Relearn Reference" : "Learn Reference");
        EXPECT_EQ (panel->learnTargetButton.getButtonText(), c.setup >= both ? "Relearn Target" : "Learn Target");
    }
}

TEST_F (MatchPanel, StatusLineWhileCapturingAndWhenIdle)
{
    EXPECT_EQ (status(), "Ref: empty  |  Target: empty  |  Learn a reference, then learn the destination track.");

    panel->learnReferenceButton.onClick();
    EXPECT_TRUE (panel->learnReferenceButton.getToggleState());
    {
        const juce::ScopedLock sl (engine().lock);
        // Shown with one decimal against the 12 s limit, so 3.44 appears as "3.4 / 12 s".
        engine().capturedSeconds = 3.44;
    }
    panel->timerCallback();
    EXPECT_EQ (status(), "Learning reference input...  3.4 / 12 s - play audio, then Stop & Keep.");
    // The tooltip carries the same full text as the label.
    EXPECT_EQ (panel->statusLabel.getTooltip(), status());

    // A target learned for less than 3 s has no temporal statistics: the line says what to do.
    setProfiles (true, true, false);
    {
        const juce::ScopedLock sl (engine().lock);
        // Ends the capture from the engine side, so this refresh shows the idle form of the line
        // with the engine's statusMessage.
        engine().captureKind = MatchEQ::Capture::none;
        engine().statusMessage = "Target ready. Apply Match.";
    }
    panel->timerCallback();
    EXPECT_EQ (status(),
               "Ref: ready  |  Target: ready  |  Target ready. Apply Match. | Relearn Target for at least 3 s "
               "for automatic dynamics.");

    // With temporal statistics on the target, the refresh drops the relearn hint.
    setProfiles (true, true, true);
    panel->timerCallback();
    EXPECT_EQ (status(), "Ref: ready  |  Target: ready  |  Target ready. Apply Match.");
}

TEST_F (MatchPanel, StopAndKeepStoresTheCaptureAndACaptureEndingByItselfNotifiesTheHostOnce)
{
    const auto noise = match_test::pinkNoise (3 * 48000);
    panel->learnTargetButton.onClick();
    EXPECT_TRUE (panel->stopKeepButton.isEnabled());
    const float* channels[] = { noise.data() };
    // Mono, 3 s of audio. Waiting for analysis before Stop ensures the captured profile is
    // complete when it is kept.
    ASSERT_TRUE (engine().pushCaptureAudioWaiting (channels, 1, static_cast<int> (noise.size())));
    ASSERT_TRUE (engine().waitUntilAnalysed());

    const int before = host.stateChanges;
    panel->stopKeepButton.onClick();
    EXPECT_TRUE (panel->learnTargetButton.isEnabled());
    EXPECT_FALSE (panel->stopKeepButton.isEnabled());
    EXPECT_TRUE (status().startsWith ("Ref: empty  |  Target: ready  |  ")) << status();
    // At least one notification is required; more are tolerated.
    EXPECT_GE (host.stateChanges, before + 1);

    // The engine ends a capture by itself (12 s reached): the next refresh tells the host, once.
    panel->learnReferenceButton.onClick();
    ASSERT_TRUE (engine().pushCaptureAudioWaiting (channels, 1, static_cast<int> (noise.size())));
    ASSERT_TRUE (engine().waitUntilAnalysed());
    {
        const juce::ScopedLock sl (engine().lock);
        // Ends the capture the way the engine does at its limit, under its lock, without the
        // panel's Stop.
        engine().finishLocked();
    }
    const int beforeEnd = host.stateChanges;
    panel->timerCallback();
    panel->timerCallback();
    // Two ticks but exactly one notification, so the panel must remember that it already reported
    // this end.
    EXPECT_EQ (host.stateChanges, beforeEnd + 1);
    EXPECT_TRUE (panel->learnReferenceButton.isEnabled());
    EXPECT_EQ (panel->learnReferenceButton.getButtonText(), "Relearn Reference");
}

TEST_F (MatchPanel, ApplyAndUndoShowTheirMessagesUntilTheEngineStatusChanges)
{
    // One existing band in slot 40, so the test can check that Undo restores exactly that band.
    addBandAt (*p, 40, 1, 80.0f, 4.0f);

    // Failures are shown as they come.
    panel->applyButton.onClick();
    EXPECT_EQ (panel->message, "Learn both reference and target first.");
    EXPECT_TRUE (status().endsWith ("Learn both reference and target first.")) << status();

    setProfiles (true, true, false);
    panel->applyButton.onClick();
    EXPECT_EQ (panel->message, "Match applied. Bands are editable.");
    // Apply replaces the existing band with 16 fitted bands.
    EXPECT_EQ (p->getActiveBandSlots().size(), 16u);
    EXPECT_TRUE (panel->undoButton.isEnabled());
    EXPECT_EQ (status(), "Ref: ready  |  Target: ready  |  Match applied. Bands are editable. | Relearn Target for at "
                         "least 3 s for automatic dynamics.");

    panel->undoButton.onClick();
    EXPECT_EQ (panel->message, "Previous EQ bands restored.");
    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 40 });
    EXPECT_FALSE (panel->undoButton.isEnabled());

    // Nothing to undo: no new message.
    panel->message = "kept";
    panel->undoButton.onClick();
    EXPECT_EQ (panel->message, "kept");

    setParam (*p, "bypass", 1.0f);
    panel->applyButton.onClick();
    // With bypass on, the apply message warns that the correction is not audible.
    EXPECT_EQ (panel->message, "Match applied. Turn off Bypass to hear the correction.");

    // The panel's own message gives way when the engine says something new.
    panel->timerCallback();
    // A tick alone does not clear the panel's message while the engine status is unchanged.
    EXPECT_EQ (panel->message, "Match applied. Turn off Bypass to hear the correction.");
    panel->learnTargetButton.onClick();
    // Starting a learn gives the engine a new status, so the panel's own message is cleared.
    EXPECT_TRUE (panel->message.isEmpty());
    EXPECT_TRUE (status().startsWith ("Learning target input...  0.0 / 12 s")) << status();
}

TEST_F (MatchPanel, OptionsAreStoredSanitisedAndTheTimerMirrorsTheEngine)
{
    // The sliders' own ranges already keep values in bounds; the handler must not rely on that.
    panel->amountSlider.setRange (-500.0, 500.0, 0.0);
    panel->smoothingSlider.setRange (0.0, 10.0, 0.0);
    panel->limitSlider.setRange (0.0, 100.0, 0.0);

    const struct
    {
        double amount, smoothing, limit;
        // Rows 1 and 2 hit the bounds. Amount is clamped to 0..100, smoothing to 0.15..2 and limit
        // to 1..18. For example, 250 becomes 100, 0.01 becomes 0.15 and 40 becomes 18.
        float expectedAmount, expectedSmoothing, expectedLimit;
    } cases[] = {
        { 250.0, 0.01, 40.0, 100.0f, 0.15f, 18.0f },
        { -3.0, 3.0, 0.5, 0.0f, 2.0f, 1.0f },
        { 42.0, 0.75, 6.5, 42.0f, 0.75f, 6.5f },
    };

    for (const auto& c : cases)
    {
        const int before = host.stateChanges;
        panel->amountSlider.setValue (c.amount, juce::dontSendNotification);
        panel->smoothingSlider.setValue (c.smoothing, juce::dontSendNotification);
        // Only the last setter notifies, yet all three values are stored. The single handler call
        // therefore reads every slider, and one host notification follows per row.
        panel->limitSlider.setValue (c.limit, juce::sendNotificationSync);

        MatchEQ::Settings s;
        {
            const juce::ScopedLock sl (engine().lock);
            s = engine().settings;
        }
        EXPECT_FLOAT_EQ (s.amount, c.expectedAmount);
        EXPECT_FLOAT_EQ (s.smoothing, c.expectedSmoothing);
        EXPECT_FLOAT_EQ (s.limit, c.expectedLimit);
        EXPECT_EQ (panel->message, "Options changed. Press Apply Match to update the EQ bands.");
        EXPECT_EQ (host.stateChanges, before + 1);

        // The next refresh shows what the engine kept.
        panel->timerCallback();
        // The clamped value returns to the slider, for example 250 back to 100. Smoothing uses a
        // tolerance because it passes through a float.
        EXPECT_DOUBLE_EQ (panel->amountSlider.getValue(), c.expectedAmount);
        EXPECT_NEAR (panel->smoothingSlider.getValue(), c.expectedSmoothing, 1e-6);
    }

    // Options restored with a state reach the sliders on the next tick, without a message.
    {
        const juce::ScopedLock sl (engine().lock);
        // Settings changed behind the panel, as a state restore does.
        engine().settings = { 55.0f, 1.0f, 12.0f };
    }
    panel->message.clear();
    panel->timerCallback();
    EXPECT_DOUBLE_EQ (panel->limitSlider.getValue(), 12.0);
    // Mirroring settings into the widgets must not post the "Options changed" message.
    EXPECT_TRUE (panel->message.isEmpty());
}

TEST_F (MatchPanel, TheFitSwitchChoosesClassicOrPrecise)
{
    auto method = [&]
    {
        const juce::ScopedLock sl (engine().lock);
        return engine().settings.method;
    };

    panel->timerCallback();
    EXPECT_EQ (panel->fitBox.getText(), "Classic");
    EXPECT_EQ (method(), MatchFit::Method::classic);

    const int before = host.stateChanges;
    // Id 2 selects Precise, and the sync notification runs the handler before the next check.
    panel->fitBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (method(), MatchFit::Method::precise);
    EXPECT_EQ (panel->message, "Options changed. Press Apply Match to update the EQ bands.");
    EXPECT_EQ (host.stateChanges, before + 1);

    // A restored state's choice reaches the switch on the next tick.
    {
        const juce::ScopedLock sl (engine().lock);
        engine().settings.method = MatchFit::Method::classic;
    }
    panel->timerCallback();
    EXPECT_EQ (panel->fitBox.getText(), "Classic");

    panel->learnTargetButton.onClick();
    // Fit options are disabled during a capture, like the sliders.
    EXPECT_FALSE (panel->fitBox.isEnabled()); // options wait while learning
}

TEST_F (MatchPanel, ReferenceFileDialogsSaveAndLoadAndReportEveryOutcome)
{
    const auto file = tmp / "Reference.kyeqref";

    // Saving with no reference refuses and creates no file.
    panel->referenceFileChosen (true, file);
    EXPECT_EQ (panel->message, "Learn a reference first.");
    EXPECT_FALSE (file.exists());

    setProfiles (true, false);
    panel->chooser = std::make_unique<juce::FileChooser> ("Save Match EQ reference");
    panel->timerCallback();
    // Save stays disabled while a chooser is open.
    EXPECT_FALSE (panel->saveReferenceButton.isEnabled());
    panel->referenceFileChosen (true, file);
    EXPECT_EQ (panel->message, "Reference saved.");
    EXPECT_TRUE (file.existsAsFile());
    // The callback releases the chooser when it ends, which re-enables Save on the same call.
    EXPECT_EQ (panel->chooser, nullptr); // destroyed when its callback ends
    EXPECT_TRUE (panel->saveReferenceButton.isEnabled());

    // A failed save is reported as one and leaves the saved file alone.
    panel->referenceFileChosen (true, file.getChildFile ("x.kyeqref"));
    EXPECT_EQ (panel->message, "Could not save reference file.");

    // Another instance loads it: the outcome stays on screen although the engine's status changed.
    auto other = makePreparedProcessor();
    MatchEQPanel otherPanel (*other);
    HostNotifications otherHost;
    other->addListener (&otherHost);
    // A second processor and panel load the file. The load notifies its host exactly once, and the
    // message survives the next tick.
    otherPanel.referenceFileChosen (false, file);
    otherPanel.timerCallback();
    EXPECT_EQ (otherPanel.message, "Reference loaded. Learn the destination track.");
    EXPECT_EQ (otherPanel.statusLabel.getText(),
               "Ref: ready  |  Target: empty  |  Reference loaded. Learn the destination track.");
    EXPECT_EQ (otherHost.stateChanges, 1);
    other->removeListener (&otherHost);

    const auto garbage = tmp / "garbage.kyeqref";
    garbage.replaceWithText ("<NotAReference/>");
    // A well-formed file that is not a reference is rejected as invalid.
    otherPanel.referenceFileChosen (false, garbage);
    EXPECT_EQ (otherPanel.message, "Invalid Kyrel EQ reference file.");

    const auto huge = tmp / "huge.kyeqref";
    // 131073 characters, which is 128 KiB + 1, are reported as too large.
    huge.replaceWithText (juce::String::repeatedString ("x", 131073));
    otherPanel.referenceFileChosen (false, huge);
    EXPECT_EQ (otherPanel.message, "Reference file is too large.");

    // A cancelled dialog changes nothing but closes.
    otherPanel.chooser = std::make_unique<juce::FileChooser> ("Load Match EQ reference");
    // An empty File is the cancelled result. The previous message stays and the chooser is
    // released.
    otherPanel.referenceFileChosen (false, juce::File());
    EXPECT_EQ (otherPanel.message, "Reference file is too large.");
    EXPECT_EQ (otherPanel.chooser, nullptr);
}

TEST_F (MatchPanel, TheDialogCallbackActsOnlyWhileThePanelExists)
{
    // A chooser that was never launched, so its results are empty, the same as a cancel.
    juce::FileChooser finished ("Load Match EQ reference"); // never launched: its result is empty

    // The callback is built from the panel pointer and the dialog kind. Run now, it closes the
    // chooser and re-enables Load.
    auto callback = MatchEQPanel::makeChooserCallback (panel.get(), MatchEQPanel::Dialog::loadReference);
    panel->chooser = std::make_unique<juce::FileChooser> ("Load Match EQ reference");
    callback (finished);
    EXPECT_EQ (panel->chooser, nullptr);
    EXPECT_TRUE (panel->loadReferenceButton.isEnabled());

    auto late = MatchEQPanel::makeChooserCallback (panel.get(), MatchEQPanel::Dialog::saveReference);
    panel.reset();
    // Run after the panel is destroyed, the callback must do nothing. The test passes only if it
    // does not touch freed memory.
    late (finished); // the panel is gone: nothing to touch, nothing happens
}

TEST_F (MatchPanel, AudioFilesLearnTheReferenceAndTargetInTheBackground)
{
    // a and b are 13 s each, and b is at gain 0.3. c is 4 s, longer than the 3 s the relearn hint
    // asks for.
    const auto a = writeNoise ("a.wav", 13.0), b = writeNoise ("b.wav", 13.0, 0.3f), c = writeNoise ("c.wav", 4.0);

    // Several files chosen at once: one averaged reference, learned off the message thread.
    panel->filesChosen (MatchEQPanel::Dialog::loadReference, { a, b });
    ASSERT_NE (panel->learnJob, nullptr);
    // While the learn runs, the Load button becomes Cancel and stays enabled, and the other
    // learning controls are disabled.
    EXPECT_EQ (panel->loadReferenceButton.getButtonText(), "Cancel");
    EXPECT_TRUE (panel->loadReferenceButton.isEnabled());
    EXPECT_FALSE (panel->targetFileButton.isEnabled());
    EXPECT_FALSE (panel->learnReferenceButton.isEnabled());
    EXPECT_TRUE (status().contains ("Learning reference from '")) << status();
    EXPECT_TRUE (status().endsWith (" %  - Cancel or Esc stops.")) << status();

    const int before = host.stateChanges;
    finishLearning();
    EXPECT_EQ (status(), "Ref: ready  |  Target: empty  |  Reference ready: 2 files learned. Learn the destination "
                         "track.");
    EXPECT_EQ (panel->loadReferenceButton.getButtonText(), "Load Ref...");
    // Adopting the learned reference notifies the host once.
    EXPECT_EQ (host.stateChanges, before + 1);
    MatchEQ::Profile expected;
    // The same files learned synchronously must give the identical spectrum.
    ASSERT_EQ (kyrel::OfflineLearner().learnFiles ({ a, b }, MatchEQ::Capture::reference, expected), "");
    EXPECT_TRUE (sameSpectrum (profile (MatchEQ::Capture::reference), expected));

    // Learn Target from file: one file, with its temporal statistics.
    panel->filesChosen (MatchEQPanel::Dialog::targetFromFile, { c });
    EXPECT_EQ (panel->targetFileButton.getButtonText(), "Cancel");
    EXPECT_TRUE (status().contains ("Learning target from 'c.wav'...")) << status();
    finishLearning();
    EXPECT_EQ (status(), "Ref: ready  |  Target: ready  |  Target ready: learned from 'c.wav'. Apply Match replaces "
                         "the current EQ bands.");
    EXPECT_TRUE (profile (MatchEQ::Capture::target).temporal.valid);
    EXPECT_TRUE (panel->applyButton.isEnabled());

    // A learned-from-file reference is saved and restored like a captured one.
    juce::MemoryBlock state;
    // A state round trip must keep the file-learned reference and the target's temporal
    // statistics.
    p->getStateInformation (state);
    KyrelAudioProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const juce::ScopedLock sl (restored.matchEQ.lock);
    EXPECT_TRUE (sameSpectrum (restored.matchEQ.referenceProfile, expected));
    EXPECT_TRUE (restored.matchEQ.targetProfile.temporal.valid);
}

TEST_F (MatchPanel, RefusedFilesFailedLearnsAndCancelLeaveTheProfilesAsTheyWere)
{
    setProfiles (true, true, true);
    const auto reference = profile (MatchEQ::Capture::reference), target = profile (MatchEQ::Capture::target);
    const auto good = writeNoise ("good.wav", 2.0), shortFile = writeNoise ("short.wav", 0.5);
    const auto song = tmp / "song.mp3", ref = tmp / "saved.kyeqref";
    // A fake MP3 is refused by kind; its contents are never read.
    song.replaceWithText ("ID3");
    ASSERT_TRUE (reference.writeReferenceFile (ref).wasOk());

    const auto unchanged = [&]
    {
        EXPECT_TRUE (sameSpectrum (profile (MatchEQ::Capture::reference), reference));
        EXPECT_TRUE (sameSpectrum (profile (MatchEQ::Capture::target), target));
    };

    // Drops the panel refuses: the drag shows no highlight and nothing is opened.
    const struct
    {
        juce::StringArray paths;
        bool accepted;
    } drops[] = {
        { { good.getFullPathName() }, true },
        { { good.getFullPathName(), shortFile.getFullPathName() }, true },
        { { ref.getFullPathName() }, true },
        { { song.getFullPathName() }, false },
        { { good.getFullPathName(), song.getFullPathName() }, false },
        { { good.getFullPathName(), ref.getFullPathName() }, false },
        { { "relative.wav" }, false },
    };
    for (const auto& d : drops)
        EXPECT_EQ (panel->isInterestedInFileDrag (d.paths), d.accepted) << d.paths.joinIntoString (" ");

    panel->filesDropped ({ song.getFullPathName() }, 0, 0);
    EXPECT_EQ (panel->learnJob, nullptr);
    EXPECT_TRUE (status().endsWith ("'song.mp3' is neither a reference file (.kyeqref) nor WAV, AIFF or FLAC audio."))
        << status();

    // Choices that cannot give a target.
    for (const auto& files : { juce::Array<juce::File> { ref }, juce::Array<juce::File> { good, good } })
    {
        // A reference file or more than one audio file cannot give a target, so no job starts. The
        // message comes from these refusals.
        panel->filesChosen (MatchEQPanel::Dialog::targetFromFile, files);
        EXPECT_EQ (panel->learnJob, nullptr);
    }
    EXPECT_EQ (panel->message, "Learn the target from one audio file.");

    // A file that fails fails the whole learn, and says which.
    panel->filesDropped ({ good.getFullPathName(), shortFile.getFullPathName() }, 0, 0);
    finishLearning();
    EXPECT_EQ (panel->message, "'short.wav': Too little audio: play at least 1 second. Previous profile kept.");
    panel->timerCallback();
    // The failure text stays after a tick because the engine status has not changed.
    EXPECT_TRUE (status().endsWith (panel->message)) << status(); // stays until the engine says something new
    unchanged();

    // Cancelled, by its button or by Esc in the window, before it could finish.
    const auto longFile = writeNoise ("long.wav", 13.0);
    // Three 13 s files keep the job running long enough to cancel. Cancel clears learnJob at once
    // and keeps the old profiles.
    panel->filesChosen (MatchEQPanel::Dialog::loadReference, { longFile, longFile, longFile });
    panel->loadReferenceButton.onClick();
    EXPECT_EQ (panel->learnJob, nullptr);
    EXPECT_EQ (panel->message, kyrel::OfflineLearner::cancelledMessage);
    EXPECT_EQ (panel->loadReferenceButton.getButtonText(), "Load Ref...");
    unchanged();

    panel->filesChosen (MatchEQPanel::Dialog::targetFromFile, { longFile });
    // The Esc path: the same cancel without the button.
    panel->cancelFileLearn();
    EXPECT_EQ (panel->learnJob, nullptr);
    unchanged();

    // Closing the window in the middle of a learn cancels and waits for it.
    panel->filesChosen (MatchEQPanel::Dialog::loadReference, { longFile, longFile });
    // Destroying the panel mid-learn must cancel and wait for the job, and leave the profiles
    // untouched.
    panel.reset();
    unchanged();
}

TEST_F (MatchPanel, DraggingFilesOverThePanelSaysWhatTheDropWillDo)
{
    const auto a = writeNoise ("a.wav", 2.0);
    // The same path twice still counts as 2 files in the drop hint.
    panel->fileDragEnter ({ a.getFullPathName(), a.getFullPathName() }, 10, 10);
    EXPECT_TRUE (status().endsWith ("Drop to learn the reference from these 2 audio files, averaged.")) << status();

    juce::Image image (juce::Image::RGB, 200, 60, true);
    panel->setSize (200, 60);
    {
        juce::Graphics g (image);
        // Paints the panel into an image so the drag highlight can be checked.
        panel->paintEntireComponent (g, false);
    }
    // The pixel at x = 1 lies on the highlight border, which uses the accent colour.
    EXPECT_EQ (image.getPixelAt (1, 30).getRed(), KyrelLookAndFeel::accent.getRed()); // the highlight's border

    panel->fileDragExit ({ a.getFullPathName() });
    // Leaving the panel removes the drop hint from the status line.
    EXPECT_FALSE (status().contains ("Drop")) << status();

    panel->fileDragEnter ({ a.getFullPathName() }, 10, 10);
    panel->filesDropped ({ a.getFullPathName() }, 10, 10);
    // Dropping clears the hint before the learn starts.
    EXPECT_TRUE (panel->dropHint.isEmpty());
    finishLearning();
    EXPECT_TRUE (status().endsWith ("Reference ready: learned from 'a.wav'. Learn the destination track.")) << status();
}
