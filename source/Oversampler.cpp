#include "Oversampler.h"

Oversampler::~Oversampler() = default;

void Oversampler::rebuild() {}

int Oversampler::getFactor() const noexcept
{
    return oversampling != nullptr ? static_cast<int> (oversampling->getOversamplingFactor()) : 1;
}

int Oversampler::getLatencySamples() const noexcept
{
    return oversampling != nullptr ? static_cast<int> (oversampling->getLatencyInSamples()) : 0;
}
