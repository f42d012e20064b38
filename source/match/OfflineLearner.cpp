/*
 * Learns match profiles from audio files by feeding them through the engine's capture path instead
 * of live input. learn handles one reader from a start offset. learnFiles opens and learns each
 * file in turn, prefixes errors with the file name and averages the results. learnOne resets the
 * engine, starts a capture and pushes blocks, waiting for room, until capture stops or the file
 * ends; it then waits for analysis, finishes under the engine lock and copies out the profile. The
 * atomics progress and currentFile track the work, and cancelled is checked before and during
 * feeding.
 */
#include "match/OfflineLearner.h"

#include <algorithm>
#include <cmath>

namespace kyrel
{
namespace
{
constexpr int feedChunk = MatchEQ::blockLength;
// Each wait, for ring space or for analysis, gives up after 30 s with slowAnalysis.
constexpr int feedTimeoutMs = 30000;
constexpr const char* slowAnalysis = "the analysis thread did not keep up";
constexpr double silentPointDb = -200.0; // the analysis's own floor, 10 log10 (1e-20)

// Example: at 44.1 kHz the limit is 21609 Hz, so all points are covered; at 32 kHz it is 15680 Hz,
// so the top points are not.
bool covers (const MatchProfile& profile, int point) noexcept
{
    // The analysis leaves the points from 0.49 of the rate up empty.
    return MatchProfile::pointFrequency (point) < 0.49 * profile.sampleRate;
}
} // namespace

OfflineLearner::OfflineLearner() = default;
OfflineLearner::~OfflineLearner() = default;

juce::String OfflineLearner::learn (AudioFileReader& audio, Capture kind, double startSeconds, MatchProfile& profile)
{
    // A single learn counts as file 0 of 1, so progress runs from 0 to 1.
    currentFile.store (0);
    progress.store (0.0);
    return learnOne (audio, kind, startSeconds, profile, 0, 1);
}

juce::String OfflineLearner::learnFiles (const juce::Array<juce::File>& files, Capture kind, MatchProfile& profile)
{
    progress.store (0.0);
    std::vector<MatchProfile> learned;

    for (int i = 0; i < files.size(); ++i)
    {
        currentFile.store (i);
        juce::String error;
        const auto audio = AudioFileReader::open (files.getReference (i), error);
        if (audio == nullptr)
            return error; // names the file already

        MatchProfile one;
        if (error = learnOne (*audio, kind, 0.0, one, i, files.size()); error.isNotEmpty())
        {
            const auto& file = files.getReference (i);
            // The cancellation message is returned unchanged, and an error that already holds the
            // full path is not prefixed again.
            const bool named = cancelled.load() || error.contains (file.getFullPathName());
            return named ? error : "'" + file.getFileName() + "': " + error;
        }

        learned.push_back (one);
    }

    auto result = average (learned);
    // Reached only for an empty file list, since every stored profile is valid.
    if (!result.valid)
        return "Choose at least one audio file.";

    profile = result;
    return {};
}

juce::String OfflineLearner::learnOne (AudioFileReader& audio, Capture kind, double startSeconds, MatchProfile& profile,
                                       int fileIndex, int numFiles)
{
    if (cancelled.load())
        return cancelledMessage;

    const int numChannels = std::min (audio.getNumChannels(), 2);
    const auto sampleRate = audio.getSampleRate();

    // A profile left from an earlier learn must not pass for this one's result.
    engine.restoreState (nullptr);
    engine.setCaptureSampleRate (sampleRate);

    juce::String error;
    // Caps the start offset at 1e15 frames, so a huge startSeconds cannot overflow the int64
    // conversion.
    const auto first = static_cast<juce::int64> (std::round (std::min (startSeconds * sampleRate, 1.0e15)));
    if (!audio.skip (first, error))
        return error;

    // Frames left after the skip, at least 1. The value is -1 when the reader reports no length,
    // and then progress follows analysed seconds only.
    const auto toRead = audio.getLength() >= 0 ? std::max<juce::int64> (audio.getLength() - first, 1) : -1;
    juce::int64 framesRead = 0;

    engine.startCapture (kind);

    // Feed until the engine stops by itself at 12 s; every block waits for room in the ring,
    // so none is dropped however fast the file is read.
    juce::AudioBuffer<float> block (audio.getNumChannels(), feedChunk);
    for (;;)
    {
        bool capturing;
        double seconds;
        {
            const juce::ScopedLock sl (engine.lock);
            capturing = engine.captureKind != Capture::none;
            seconds = engine.capturedSeconds;
        }

        // The share of 12 s analysed, or of the file read when that is further (silence is
        // read but not counted).
        auto share = seconds / MatchCapture::autoStopSeconds;
        if (toRead > 0)
            share = std::max (share, static_cast<double> (framesRead) / static_cast<double> (toRead));
        // Example: file 1 of 3, with 6 of 12 s analysed, gives (1 + 0.5) / 3 = 0.5.
        progress.store ((fileIndex + juce::jlimit (0.0, 1.0, share)) / numFiles);

        if (!capturing)
            break;

        if (cancelled.load())
        {
            engine.restoreState (nullptr);
            return cancelledMessage;
        }

        const auto n = audio.read (block, feedChunk, error);
        if (n < 0)
            return error;
        // End of file before the auto stop; the capture is finished below with whatever was fed.
        if (n == 0)
            break;
        framesRead += n;

        const float* channels[2] = { block.getReadPointer (0), block.getReadPointer (numChannels - 1) };
        if (!engine.pushCaptureAudioWaiting (channels, numChannels, n, feedTimeoutMs))
            return slowAnalysis;
    }

    // Feeding is over, but analysis may still be reading the ring; the profile is only complete
    // after it has caught up.
    if (!engine.waitUntilAnalysed (feedTimeoutMs))
        return slowAnalysis;

    const juce::ScopedLock sl (engine.lock);
    // A file shorter than 12 s leaves capture running, so it is ended here under the lock already
    // held.
    if (engine.captureKind != Capture::none)
        engine.finishLocked();

    const auto& learned = kind == Capture::reference ? engine.referenceProfile : engine.targetProfile;
    if (!learned.valid)
        return engine.statusMessage;

    profile = learned;
    progress.store (static_cast<double> (fileIndex + 1) / numFiles);
    return {};
}

MatchProfile OfflineLearner::average (const std::vector<MatchProfile>& profiles)
{
    if (profiles.empty() || std::any_of (profiles.begin(), profiles.end(), [] (const auto& p) { return !p.valid; }))
        return {};

    if (profiles.size() == 1)
        return profiles.front();

    constexpr int numPoints = MatchProfile::numPoints;

    // Each profile's level: its mean over the points that every profile covers (those of the
    // lowest rate, which always include the low and middle range).
    std::vector<double> levels;
    // Both sums are weighted by each profile's seconds, so longer files count for more.
    double weightSum = 0.0, levelSum = 0.0;
    for (const auto& p : profiles)
    {
        double sum = 0.0;
        int count = 0;
        for (int j = 0; j < numPoints; ++j)
        {
            if (std::all_of (profiles.begin(), profiles.end(), [j] (const auto& q) { return covers (q, j); }))
            {
                sum += p.db[j];
                ++count;
            }
        }

        levels.push_back (count > 0 ? sum / count : 0.0);
        weightSum += p.seconds;
        levelSum += p.seconds * levels.back();
    }

    MatchProfile result;
    const double level = levelSum / weightSum;

    for (int j = 0; j < numPoints; ++j)
    {
        double shape = 0.0, weight = 0.0;
        for (size_t i = 0; i < profiles.size(); ++i)
        {
            if (!covers (profiles[i], j))
                continue;
            // Each profile adds its shape relative to its own level, so loudness differences
            // between files do not bend the curve. Example: two equal-length files at levels -20
            // and -30, with point values -18 and -33, give shapes +2 and -3 and a result of -25 -
            // 0.5 = -25.5.
            shape += profiles[i].seconds * (profiles[i].db[j] - levels[i]);
            weight += profiles[i].seconds;
        }

        // Clamped to -200..100, the range fromXml accepts, so a saved average reads back.
        result.db[j] = weight > 0.0 ? juce::jlimit (silentPointDb, 100.0, level + shape / weight) : silentPointDb;
    }

    for (const auto& p : profiles)
    {
        // The result takes the highest rate and longest duration among the profiles, matching
        // points filled from whichever profiles cover them.
        result.sampleRate = std::max (result.sampleRate, p.sampleRate);
        result.seconds = std::max (result.seconds, p.seconds);
    }

    result.valid = true;
    return result;
}
} // namespace kyrel
