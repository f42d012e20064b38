#pragma once

#include <atomic>

// Peak and RMS level of a multichannel signal for a meter display. The audio thread feeds blocks
// and publishes the readings through atomics; a display reads them at its own pace. The peak
// jumps up at once and falls 20 dB per second; the RMS is a 300 ms average of the power of the
// loudest channel. Readings are in dBFS, floored at floorDb.
class LevelMeter
{
public:
    static constexpr float floorDb = -100.0f;
    static constexpr float peakFallDbPerSecond = 20.0f;
    static constexpr float rmsTimeSeconds = 0.3f;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Audio thread: measures a block of numChannels channels. Non-finite samples count as full
        scale, so a fault shows rather than hides. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    float getPeakDb() const noexcept { return peakDb.load (std::memory_order_relaxed); }
    float getRmsDb() const noexcept { return rmsDb.load (std::memory_order_relaxed); }

private:
    double rate = 44100.0;
    float peak = 0.0f;   // linear
    float power[2] = {}; // mean square of the first two channels
    float powerCoefficient = 0.0f;
    static constexpr int chunkLength = 256;
    float chunkDecay = 0.0f; // powerCoefficient^chunkLength
    std::atomic<float> peakDb { floorDb };
    std::atomic<float> rmsDb { floorDb };
};
