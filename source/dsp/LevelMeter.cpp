#include "dsp/LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
float toDb (float linear) noexcept
{
    return linear > 0.0f ? std::max (LevelMeter::floorDb, 20.0f * std::log10 (linear)) : LevelMeter::floorDb;
}
} // namespace

void LevelMeter::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    powerCoefficient = static_cast<float> (std::exp (-1.0 / (rmsTimeSeconds * rate)));
    reset();
}

void LevelMeter::reset() noexcept
{
    peak = 0.0f;
    power[0] = power[1] = 0.0f;
    peakDb.store (floorDb, std::memory_order_relaxed);
    rmsDb.store (floorDb, std::memory_order_relaxed);
}

void LevelMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const float fall = std::pow (10.0f, -peakFallDbPerSecond * static_cast<float> (numSamples / rate) / 20.0f);
    float blockPeak = 0.0f;

    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
    {
        const float* x = channels[ch];
        float p = power[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const float v = std::isfinite (x[i]) ? std::abs (x[i]) : 1.0f;
            blockPeak = std::max (blockPeak, v);
            p = v * v + powerCoefficient * (p - v * v);
        }

        power[ch] = p;
    }

    peak = std::max (blockPeak, peak * fall);
    const float loudest = numChannels > 1 ? std::max (power[0], power[1]) : power[0];
    peakDb.store (toDb (peak), std::memory_order_relaxed);
    rmsDb.store (toDb (std::sqrt (loudest)), std::memory_order_relaxed);
}
