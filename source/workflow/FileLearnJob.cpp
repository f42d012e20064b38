/*
 * Learns a profile from audio files on its own low-priority thread, started by the constructor.
 * run stores either the error or the profile, then sets finished with release ordering, so a
 * reader that sees it through an acquire load also sees those results.
 */
#include "workflow/FileLearnJob.h"

const juce::StringArray& FileLearnJob::audioExtensions()
{
    static const juce::StringArray extensions { ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac" };
    return extensions;
}

bool FileLearnJob::isAudioFile (const juce::File& file)
{
    for (const auto& extension : audioExtensions())
        if (file.hasFileExtension (extension))
            return true;

    return false;
}

FileLearnJob::FileLearnJob (const juce::Array<juce::File>& filesToLearn, MatchEQ::Capture captureKind)
    : juce::Thread ("Match EQ file learning")
    , files (filesToLearn)
    , kind (captureKind)
{
    startThread (juce::Thread::Priority::low);
}

FileLearnJob::~FileLearnJob()
{
    // Cancelling first lets the learner stop early, so the untimed wait can end.
    learner.cancel();
    stopThread (-1);
}

void FileLearnJob::run()
{
    MatchProfile learned;
    error = learner.learnFiles (files, kind, learned);
    if (error.isEmpty())
        profile = learned;

    finished.store (true, std::memory_order_release);
}
