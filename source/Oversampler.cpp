#include "Oversampler.h"

Oversampler::~Oversampler() = default;

void Oversampler::prepare (double hostSampleRate, int maximumBlockSize, int channels, int requestedIndex)
{
    sampleRate = hostSampleRate;
    // The resamplers are sized for this many input samples; block processing never hands them more.
    maxBlockSize = juce::jmax (1, maximumBlockSize);
    numChannels = juce::jmax (1, channels);
    factorIndex = juce::jlimit (0, maxFactorIndex, requestedIndex);

    // The half-band IIR stages delay by a fraction of a sample (2.34, 3.42 and 3.82 host samples
    // for 2x, 4x and 8x); truncated to a whole number for the host, that left the output up to
    // 0.82 samples late. With integer-latency compensation the resampler adds the missing
    // fraction, so the latency reported is exactly what it delays the audio band by.
    for (int k = 1; k <= maxFactorIndex; ++k)
    {
        auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
            static_cast<size_t> (numChannels), static_cast<size_t> (k),
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, true);
        fresh->initProcessing (static_cast<size_t> (maxBlockSize));
        resamplers[static_cast<size_t> (k)] = std::move (fresh);
    }
}

bool Oversampler::followIndex (int requestedIndex) noexcept
{
    const auto k = juce::jlimit (0, maxFactorIndex, requestedIndex);

    if (k == factorIndex)
        return false;

    factorIndex = k;

    // The resampler last ran with another signal: it starts from silence.
    if (auto* resampler = current())
        resampler->reset();

    return true;
}

juce::dsp::Oversampling<float>* Oversampler::current() const noexcept
{
    return resamplers[static_cast<size_t> (factorIndex)].get();
}

int Oversampler::getFactor() const noexcept
{
    auto* resampler = current();
    return resampler != nullptr ? static_cast<int> (resampler->getOversamplingFactor()) : 1;
}

int Oversampler::getLatencySamples() const noexcept
{
    auto* resampler = current();
    return resampler != nullptr ? static_cast<int> (resampler->getLatencyInSamples()) : 0;
}

double Oversampler::getBandRate() const noexcept
{
    return juce::jmax (1.0, getFactor() * sampleRate);
}
