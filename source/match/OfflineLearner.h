#pragma once

#include "MatchEQ.h"
#include "io/AudioFileReader.h"

#include <atomic>
#include <vector>

// Learning a match profile from audio files instead of live input, by the same engine, analysis
// thread and rules: 12 s of non-silent audio from the start point, the same auto stop, and a
// file that ends earlier kept as "Stop & Keep" would (at least 1 s). The command line and the
// match panel both learn through it. Runs on any thread but the audio thread; cancel(), the
// progress and the current file may be read or called from any other thread meanwhile.
namespace kyrel
{
class OfflineLearner
{
public:
    using Capture = MatchEQ::Capture;

    static constexpr const char* cancelledMessage = "Learning cancelled. Previous profile kept.";

    OfflineLearner();
    ~OfflineLearner();

    /** Learns `kind` (a target with its temporal statistics) from `audio`, from startSeconds
        on, reading only as far as the analysis goes. Returns empty and sets `profile` on
        success; otherwise returns the engine's message, the reader's error or cancelledMessage
        and leaves `profile` as it was. */
    juce::String learn (AudioFileReader& audio, Capture kind, double startSeconds, MatchProfile& profile);

    /** Opens and learns every file from its start and averages them into one profile (see
        average()). Any file that fails fails the whole learn: the error names that file and
        `profile` is left as it was. */
    juce::String learnFiles (const juce::Array<juce::File>& files, Capture kind, MatchProfile& profile);

    /** The average of several valid profiles' spectra: each profile's level is taken out (its
        mean over the points every profile covers), the shapes are averaged point by point,
        weighted by the seconds each profile analysed, and the weighted mean level is put back.
        So a loud file does not outvote a quiet one, full-length files (12 s) count equally and
        a shorter file counts for as much audio as it holds. A point above a file's Nyquist
        frequency is averaged over the files that have it. The result has the highest sample
        rate, the longest file's seconds (what states and reference files can hold) and no
        temporal statistics; a single profile comes back unchanged. Empty input, or any invalid
        profile, gives an invalid profile. */
    static MatchProfile average (const std::vector<MatchProfile>& profiles);

    /** Makes the running learn (or the next one) stop within one analysis block and fail with
        cancelledMessage. Any thread. */
    void cancel() noexcept { cancelled.store (true); }
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** How far the current learn or learnFiles has got, 0 to 1. Any thread. */
    double getProgress() const noexcept { return progress.load(); }

    /** The index of the file learnFiles is learning. Any thread. */
    int getCurrentFile() const noexcept { return currentFile.load(); }

private:
    juce::String learnOne (AudioFileReader& audio, Capture kind, double startSeconds, MatchProfile& profile,
                           int fileIndex, int numFiles);

    MatchEQ engine;
    std::atomic<bool> cancelled { false };
    std::atomic<double> progress { 0.0 };
    std::atomic<int> currentFile { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineLearner)
};
} // namespace kyrel
