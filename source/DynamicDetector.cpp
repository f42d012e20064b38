#include "DynamicDetector.h"

#include <cmath>

void DynamicDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    rmsCoefficient = static_cast<float> (std::exp (-1.0 / (0.003 * newSampleRate)));
}

void DynamicDetector::reset() noexcept
{
    meanSquare = 0.0f;
    envelope = 0.0f;
    reductionDb = 0.0f;
}

void DynamicDetector::processSample (float) noexcept {}
