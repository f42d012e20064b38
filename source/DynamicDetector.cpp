/*
 * Sets up the detector's smoothing and computes its knee curve. After prepare changes the rate,
 * the next beginFeeding finds the cache stale and recomputes the ballistics.
 */
#include "DynamicDetector.h"

#include <algorithm>

void DynamicDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // At 48 kHz this spans 144 samples, a coefficient of about 0.99308.
    rmsCoefficient = static_cast<float> (std::exp (-1.0 / (0.003 * newSampleRate)));
}

void DynamicDetector::reset() noexcept
{
    meanSquare = 0.0f;
    envelope = 0.0f;
    reductionDb = 0.0f;
    reductionDue = false;
}

float DynamicDetector::computeReductionDb (float env) const noexcept
{
    const float level = env > 0.0f ? std::max (20.0f * std::log10 (env), -120.0f) : -120.0f;
    const float over = level - threshold;
    const float kw = std::max (knee, 0.0f);
    const float s = 1.0f - 1.0f / std::max (ratio, 1.0f);

    // With threshold -24, ratio 2 and knee 6, a -24 dB envelope gives 0.375 dB, and -21 dB gives
    // 1.5 dB from either branch.
    if (over <= -kw / 2.0f)
        return 0.0f;

    if (over >= kw / 2.0f)
        return over * s;

    const float t = over + kw / 2.0f;
    return s * (t * t) / (2.0f * std::max (kw, 0.001f));
}

void DynamicDetector::updateBallistics() noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    attackCoefficient = ballisticsCoefficient (std::max (attack, 0.01f), fs);
    releaseCoefficient = ballisticsCoefficient (std::max (release, 1.0f), fs);
    cachedAttack = attack;
    cachedRelease = release;
    cachedSampleRate = sampleRate;
}
