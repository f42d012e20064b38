#pragma once

#include "match/MatchCapture.h"
#include "match/MatchFit.h"
#include "match/MatchProfile.h"

#include <juce_core/juce_core.h>

#include <memory>

// The match-EQ engine as the plug-in holds it: the learned reference and target profiles, the
// match options and the status line, guarded by one lock; the capture that learns profiles from
// live input; the plug-in state and the reference files. The fitting itself is MatchFit's.
class MatchEQ
{
public:
    static constexpr int blockLength = MatchCapture::blockLength;
    static constexpr int fifoSlots = MatchCapture::fifoSlots;
    static constexpr int numPoints = MatchProfile::numPoints;
    static constexpr int numTemporalBands = MatchProfile::numTemporalBands;
    static constexpr int numFittedBands = MatchFit::numFittedBands;
    static constexpr juce::int64 maxReferenceFileBytes = MatchProfile::maxReferenceFileBytes;

    using Profile = MatchProfile;
    using TemporalStats = MatchProfile::TemporalStats;
    using Settings = MatchFit::Settings;
    using Band = MatchFit::Band;

    enum class Capture : int32_t
    {
        none = 0,
        reference = 1,
        target = 2
    };

    /** What users read after a reference file was saved or loaded. */
    static constexpr const char* referenceSavedMessage = "Reference saved.";
    static constexpr const char* referenceLoadedMessage = "Reference loaded. Learn the destination track.";

    /** The fit's name in saved states and on the command line ("classic", "precise"), and back;
        anything else, or nothing, is classic. */
    static const char* fitName (MatchFit::Method) noexcept;
    static MatchFit::Method fitNamed (const juce::String& name) noexcept;

    static double pointFrequency (int j) noexcept { return MatchProfile::pointFrequency (j); }
    static Settings sanitised (Settings raw) noexcept { return MatchFit::sanitised (raw); }

    MatchEQ();
    ~MatchEQ();

    // Message thread ----------------------------------------------------------------------
    /** Starts learning; a running capture of either kind is abandoned without a result. */
    void startCapture (Capture kind);

    /** Ends the running capture and stores its profile if it holds enough audio.
        Call only with `lock` held and while a capture runs. */
    void finishLocked();

    // Plug-in state and reference files ------------------------------------------------------
    /** The first child of a plug-in state's XML tagged "MatchEQ" (ignoring case), or null. */
    static juce::XmlElement* findStateElement (const juce::XmlElement& stateXml) noexcept;

    /** The "MatchEQ" element of the plug-in state: options and both profiles. Takes `lock`. */
    std::unique_ptr<juce::XmlElement> createStateXml();

    /** Restores options and profiles from a saved "MatchEQ" element (null when the state has
        none). Always stops any capture and resets everything first; fails (leaving the reset
        engine) when the element is missing or of an unknown version. Takes `lock`. */
    juce::Result restoreState (const juce::XmlElement* matchElement);

    /** Saves the learned reference (see MatchProfile::writeReferenceFile). Takes `lock`. */
    juce::Result saveReferenceFile (const juce::File& file);

    /** Loads a reference file as the reference (any capture is stopped, the target kept); on
        failure nothing changes and the error is the text for the user. Takes `lock`. */
    juce::Result loadReferenceFile (const juce::File& file);

    /** Stores a profile learned elsewhere (from audio files) as the reference or the target,
        as a finished capture would: any capture is stopped, the other profile kept, and the
        status becomes `status`. Takes `lock`. */
    void adoptProfile (Capture kind, const Profile& profile, const juce::String& status);

    // Offline feeding (a thread that stands in for the audio thread, e.g. the CLI) ----------
    int freeFifoSlots() const noexcept { return capture.freeFifoSlots(); }

    bool pushCaptureAudioWaiting (const float* const* channels, int numChannels, int numSamples, int timeoutMs = 10000)
    {
        return capture.pushAudioWaiting (channels, numChannels, numSamples, timeoutMs);
    }

    bool waitUntilAnalysed (int timeoutMs = 10000) { return capture.waitUntilAnalysed (timeoutMs); }

    // Audio thread ------------------------------------------------------------------------
    void setCaptureSampleRate (double sampleRate) noexcept { capture.setSampleRate (sampleRate); }

    void pushCaptureAudio (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        capture.pushAudio (channels, numChannels, numSamples);
    }

    // Shared state: take `lock` to read or replace any of these ---------------------------
    juce::CriticalSection lock;
    Profile referenceProfile;
    Profile targetProfile;
    Settings settings;
    Capture captureKind = Capture::none;
    double capturedSeconds = 0.0;
    juce::String statusMessage { "Learn a reference, then learn the destination track." };

private:
    MatchCapture capture; // declared last: its thread uses the state above

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchEQ)
};
