#pragma once

#include "match/OfflineLearner.h"

#include <juce_core/juce_core.h>

#include <atomic>

// Learning a reference or target from audio files on a background thread of its own, never the
// message thread or the audio thread, so the window stays responsive. It only produces a
// profile: the message thread polls isFinished() and takes the result over. Destroying the job
// cancels it and waits for its thread, which stops within one analysis block.
class FileLearnJob : private juce::Thread
{
public:
    /** The audio files the app learns from, by extension (the reader checks the content). */
    static const juce::StringArray& audioExtensions();
    static bool isAudioFile (const juce::File&);

    /** Starts learning at once; several files are averaged (OfflineLearner::average). */
    FileLearnJob (const juce::Array<juce::File>& files, MatchEQ::Capture kind);
    ~FileLearnJob() override;

    void cancel() noexcept { learner.cancel(); }
    bool isCancelled() const noexcept { return learner.isCancelled(); }

    MatchEQ::Capture getKind() const noexcept { return kind; }
    const juce::Array<juce::File>& getFiles() const noexcept { return files; }
    double getProgress() const noexcept { return learner.getProgress(); }
    int getCurrentFile() const noexcept { return learner.getCurrentFile(); }

    /** True once the thread has stored its result; the getters below are valid from then on. */
    bool isFinished() const noexcept { return finished.load (std::memory_order_acquire); }
    const juce::String& getError() const noexcept { return error; }
    const MatchProfile& getProfile() const noexcept { return profile; }

    /** Waits for the result (tests and shutdown); false on timeout. */
    bool waitUntilFinished (int timeoutMs) { return waitForThreadToExit (timeoutMs); }

private:
    void run() override;

    const juce::Array<juce::File> files;
    const MatchEQ::Capture kind;
    kyrel::OfflineLearner learner;
    juce::String error;
    MatchProfile profile;
    std::atomic<bool> finished { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileLearnJob)
};
