#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The match-EQ engine: learns the long-term spectrum of a reference and of a target passage
// (the plug-in's input before any EQ) on its own analysis thread, and fits correction bells.
// The audio thread only copies samples into fixed blocks and hands them over through a
// lock-free single-producer/single-consumer ring.
class MatchEQ : public juce::Thread
{
public:
    static constexpr int blockLength = 16384;
    static constexpr int fftOrder = 14;
    static constexpr int fifoSlots = 8;
    static constexpr int numPoints = 128;
    static constexpr int numTemporalBands = 48;

    enum class Capture : int32_t
    {
        none = 0,
        reference = 1,
        target = 2
    };

    struct TemporalStats
    {
        double m[numTemporalBands] = {};
        double r[numTemporalBands] = {};
        double n[numTemporalBands] = {};
        double sampleRate = 0.0;
        double seconds = 0.0;
        bool valid = false;
    };

    struct Profile
    {
        double db[numPoints] = {};
        double sampleRate = 0.0;
        double seconds = 0.0;
        bool valid = false;
        TemporalStats temporal;
    };

    struct Settings
    {
        float amount = 100.0f;  // percent
        float smoothing = 0.5f; // octaves
        float limit = 9.0f;     // dB
    };

    struct Band
    {
        float frequency = 1000.0f;
        float gain = 0.0f;
        float q = 1.1f;
        bool dynamic = false;
        float threshold = -24.0f;
        float ratio = 2.0f;
        float attack = 15.0f;
        float release = 150.0f;
        float knee = 6.0f;
        float range = 0.0f;
    };

    struct Fit
    {
        std::vector<Band> bands;
        juce::String error;
    };

    /** Frequency of profile point j: 20 x 1000^(j/127) Hz. */
    static double pointFrequency (int j) noexcept;

    /** Centre frequency of temporal band k: 20 x 1000^(k/47) Hz. */
    static double bandFrequency (int k) noexcept;

    MatchEQ();
    ~MatchEQ() override;

    // Message thread ----------------------------------------------------------------------
    /** Starts learning; a running capture of either kind is abandoned without a result. */
    void startCapture (Capture kind);

    /** Ends the running capture and stores its profile if it holds enough audio.
        Call only with `lock` held and while a capture runs. */
    void finishLocked();

    /** Fits 16 correction bells bringing target towards reference; a pure function. */
    static Fit fitProfiles (const Profile& reference, const Profile& target, Settings settings, double processingRate);

    // Audio thread ------------------------------------------------------------------------
    /** Called by prepareToPlay before any block. No lock. */
    void setCaptureSampleRate (double sampleRate) noexcept;

    /** Copies the unprocessed input into the pending block; never locks, allocates or waits. */
    void pushCaptureAudio (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Shared state: take `lock` to read or replace any of these ---------------------------
    juce::CriticalSection lock;
    Profile referenceProfile;
    Profile targetProfile;
    Settings settings;
    Capture captureKind = Capture::none;
    double capturedSeconds = 0.0;
    juce::String statusMessage { "Learn a reference, then learn the destination track." };

private:
    void run() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchEQ)
};
