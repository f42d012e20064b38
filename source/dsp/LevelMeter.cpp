#include "dsp/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
float toDb (float linear) noexcept
{
    return linear > 0.0f ? std::max (LevelMeter::floorDb, 20.0f * std::log10 (linear)) : LevelMeter::floorDb;
}

using F4 = float __attribute__ ((vector_size (16)));
using I4 = std::int32_t __attribute__ ((vector_size (16)));

I4 splat (std::int32_t x) noexcept
{
    return I4 { x, x, x, x };
}

/** The bits of |x|, and of full scale for NaN and infinity. */
std::uint32_t magnitudeBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    bits &= 0x7fffffffu;
    return bits >= 0x7f800000u ? 0x3f800000u : bits;
}
} // namespace

void LevelMeter::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    powerCoefficient = static_cast<float> (std::exp (-1.0 / (rmsTimeSeconds * rate)));
    chunkDecay = std::pow (powerCoefficient, static_cast<float> (chunkLength));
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

        // The power follows the mean square of each stretch of up to 256 samples, weighted as
        // the stretch's samples are by the per-sample average: a reading a display cannot tell
        // apart from it, without a multiply-add chain through every sample.
        for (int start = 0; start < numSamples; start += chunkLength)
        {
            const int length = std::min (chunkLength, numSamples - start);
            const float* const y = x + start;
            // Two 4-lane running sums and peaks (the bits of non-negative floats order as
            // their values), then the rest one by one.
            I4 peak4[2] = {}, bits4[2];
            F4 sum4[2] = {};
            int i = 0;

            for (; i + 8 <= length; i += 8)
            {
                std::memcpy (bits4, y + i, sizeof (bits4));
                for (int k = 0; k < 2; ++k)
                {
                    // Without the sign bit, signed comparisons order them as well.
                    I4 b = bits4[k] & splat (0x7fffffff);
                    const I4 bad = b > splat (0x7f7fffff);
                    b = (b & ~bad) | (splat (0x3f800000) & bad);
                    const I4 lower = peak4[k] < b;
                    peak4[k] = (peak4[k] & ~lower) | (b & lower);
                    const F4 v = (F4) b;
                    sum4[k] += v * v;
                }
            }

            float sum = 0.0f;
            std::uint32_t peakBits = 0;
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 4; ++j)
                {
                    sum += sum4[k][j];
                    peakBits = std::max (peakBits, static_cast<std::uint32_t> (peak4[k][j]));
                }

            for (; i < length; ++i)
            {
                const std::uint32_t bits = magnitudeBits (y[i]);
                float v;
                std::memcpy (&v, &bits, sizeof (v));
                peakBits = std::max (peakBits, bits);
                sum += v * v;
            }

            float chunkPeak;
            std::memcpy (&chunkPeak, &peakBits, sizeof (chunkPeak));
            blockPeak = std::max (blockPeak, chunkPeak);

            const float decay =
                length == chunkLength ? chunkDecay : std::pow (powerCoefficient, static_cast<float> (length));
            p = decay * p + (1.0f - decay) * (sum / static_cast<float> (length));
        }

        power[ch] = p;
    }

    peak = std::max (blockPeak, peak * fall);
    const float loudest = numChannels > 1 ? std::max (power[0], power[1]) : power[0];
    peakDb.store (toDb (peak), std::memory_order_relaxed);
    rmsDb.store (toDb (std::sqrt (loudest)), std::memory_order_relaxed);
}
