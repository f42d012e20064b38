#pragma once

#include "match/MatchProfile.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <memory>

// Learning a profile from live audio. The audio thread only copies samples into fixed blocks and
// hands them over through a lock-free single-producer/single-consumer ring; the analysis thread
// transforms each block and accumulates the 128-point spectrum and, when asked, the temporal
// statistics of 48 bands. The sums are guarded by the owner's lock.
class MatchCapture : public juce::Thread
{
public:
    static constexpr int blockLength = 16384;
    static constexpr int fftOrder = 14;
    static constexpr int fifoSlots = 8;
    static constexpr double autoStopSeconds = 12.0;

    /** `lock` guards everything marked "Locked". After each analysed block the analysis thread
        calls `progressLocked` with the lock held and the seconds analysed so far. */
    MatchCapture (juce::CriticalSection& lock, std::function<void (double seconds)> progressLocked);
    ~MatchCapture() override;

    // Message thread, with `lock` held ------------------------------------------------------
    /** Starts a new capture (any running one is abandoned); temporal statistics only if asked. */
    void beginLocked (bool withTemporal);

    /** Stops the capture: blocks still queued or in analysis are ignored. */
    void stopLocked() noexcept;

    /** Stops the capture and returns its profile; invalid when less than 1 s was analysed. The
        temporal statistics are valid only when asked for and at least 3 s were analysed. */
    MatchProfile finishLocked();

    // Offline feeding (a thread that stands in for the audio thread, e.g. the CLI) ----------
    /** Free ring slots as the producer sees them; a completed block is kept only when >= 2. */
    int freeFifoSlots() const noexcept;

    /** Feeds audio like pushAudio, but waits for room in the ring before each block is
        completed instead of dropping it, and wakes the analysis thread. False on timeout.
        Never call this from a real-time audio thread. */
    bool pushAudioWaiting (const float* const* channels, int numChannels, int numSamples, int timeoutMs);

    /** Waits until the analysis thread has taken every queued block. False on timeout. */
    bool waitUntilAnalysed (int timeoutMs);

    // Audio thread ------------------------------------------------------------------------
    /** Called by prepareToPlay before any block. No lock. */
    void setSampleRate (double sampleRate) noexcept;

    /** Copies the unprocessed input into the pending block; never locks, allocates or waits. */
    void pushAudio (const float* const* channels, int numChannels, int numSamples) noexcept;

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

    static constexpr int numPoints = MatchProfile::numPoints;
    static constexpr int numTemporalBands = MatchProfile::numTemporalBands;

    void run() override;

    /** Windowed transform and 128-point reduction of one block, without the lock. False when
        the block must be skipped (stale, non-finite or silent). */
    bool analyseBlock (const CaptureBlock& block, double* points);
    void accumulateLocked (const CaptureBlock& block, const double* points);
    void analyseTemporalLocked (const CaptureBlock& block);
    void clearSumsLocked() noexcept;

    juce::CriticalSection& lock;
    const std::function<void (double)> progressLocked;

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
    bool wantsTemporal = false;
    double seconds = 0.0;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchCapture)
};
