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
    static constexpr int numFittedBands = 16;

    /** Reference files larger than this are refused unread. */
    static constexpr juce::int64 maxReferenceFileBytes = 131072;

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

    /** The options as every reader must use them: non-finite values take their defaults, the
        rest is clamped to amount 0..100 %, smoothing 0.15..2 octaves, limit 1..18 dB. */
    static Settings sanitised (Settings raw) noexcept;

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

    // Profiles, plug-in state and reference files -------------------------------------------
    /** The XML form of a profile; an empty profile gives the bare element. */
    static std::unique_ptr<juce::XmlElement> profileXml (const Profile& profile, const char* tagName);

    /** Reads a profile element, validating every field; null or invalid data gives an empty
        profile, bad temporal data a valid profile without temporal statistics. */
    static Profile readProfile (const juce::XmlElement* element);

    /** The first child of a plug-in state's XML tagged "MatchEQ" (ignoring case), or null. */
    static juce::XmlElement* findStateElement (const juce::XmlElement& stateXml) noexcept;

    /** The "MatchEQ" element of the plug-in state: options and both profiles. Takes `lock`. */
    std::unique_ptr<juce::XmlElement> createStateXml();

    /** Restores options and profiles from a saved "MatchEQ" element (null when the state has
        none). Always stops any capture and resets everything first. Takes `lock`. */
    void restoreState (const juce::XmlElement* matchElement);

    /** Writes a reference file; returns the outcome text for the user. */
    static juce::String writeReferenceFile (const Profile& reference, const juce::File& file);

    /** Reads and validates a reference file. Empty on success (`result` then holds a valid
        profile), otherwise the outcome text for the user. */
    static juce::String readReferenceFile (const juce::File& file, Profile& result);

    /** Saves the learned reference; returns the outcome text. */
    juce::String saveReferenceFile (const juce::File& file);

    /** Loads a reference file as the reference (any capture is stopped, the target kept);
        returns the outcome text. `loaded` tells whether the engine's state changed. */
    juce::String loadReferenceFile (const juce::File& file, bool* loaded = nullptr);

    // Offline feeding (a thread that stands in for the audio thread, e.g. the CLI) ----------
    /** Free ring slots as the producer sees them; a completed block is kept only when >= 2. */
    int freeFifoSlots() const noexcept;

    /** Feeds audio like pushCaptureAudio, but waits for room in the ring before each block is
        completed instead of dropping it, and wakes the analysis thread. False on timeout.
        Never call this from a real-time audio thread. */
    bool pushCaptureAudioWaiting (const float* const* channels, int numChannels, int numSamples, int timeoutMs = 10000);

    /** Waits until the analysis thread has taken every queued block. False on timeout. */
    bool waitUntilAnalysed (int timeoutMs = 10000);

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
    struct CaptureBlock
    {
        float samples[2][blockLength];
        uint64_t generation;
        double sampleRate;
        int32_t numChannels;
    };

    // One temporal band detector: a left and a right state-variable band-pass section
    // (a1..a3, mix m0..m2 and the two integrator states) and their power envelopes.
    struct BandTracker
    {
        struct Section
        {
            float a1, a2, a3, m0, m1, m2, ic1eq, ic2eq;
        };
        Section left, right;
        float envL, envR;
    };

    struct BlockFifo
    {
        int32_t capacity = fifoSlots;
        std::atomic<int32_t> fifoReadIndex { 0 };
        std::atomic<int32_t> fifoWriteIndex { 0 };
        std::unique_ptr<CaptureBlock[]> slots;
    };

    void run() override;

    /** Windowed transform and 128-point reduction of one block, without the lock. False when
        the block must be skipped (stale, non-finite or silent). */
    bool analyseBlock (const CaptureBlock& block, double* points);
    void accumulateLocked (const CaptureBlock& block, const double* points);
    void analyseTemporalLocked (const CaptureBlock& block);
    void clearCaptureSumsLocked() noexcept;

    // Audio side (producer) and hand-over --------------------------------------------------
    BlockFifo blockFifo;
    CaptureBlock pendingBlock {};
    int32_t pendingFill = 0;
    std::atomic<double> captureSampleRate { 44100.0 };
    std::atomic<uint64_t> captureGeneration { 0 };
    uint64_t generationCounter = 0;

    // Analysis thread (consumer) ---------------------------------------------------------------
    juce::dsp::FFT fft { fftOrder };
    float window[blockLength] = {};
    float fftBuffer[2 * blockLength] = {};
    double binPower[blockLength / 2 + 1] = {};
    juce::WaitableEvent blockConsumed; // signalled each time the analysis thread frees a slot

    // Guarded by `lock` ------------------------------------------------------------------------
    double powerSum[numPoints] = {};
    int32_t blocksAnalysed = 0;
    double analysisSampleRate = 0.0;
    std::unique_ptr<BandTracker[]> trackerBands;
    float envelopeCoefficient = 0.0f;
    int32_t frameCounter = 0;
    int32_t warmupSamples = 0;
    bool trackerEnabled[numTemporalBands] = {};
    double levelSum[numTemporalBands] = {};
    double relativeSum[numTemporalBands] = {};
    double relativeSquareSum[numTemporalBands] = {};
    double frameCount[numTemporalBands] = {};
    bool trackerReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchEQ)
};
