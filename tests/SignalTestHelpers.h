#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

// Signal generators and measurements shared by the DSP and block-processing tests.
namespace kyrel_test
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, double amplitude = 1.0)
{
    std::vector<float> v (static_cast<size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        v[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate));
    return v;
}

/** Amplitude of the component at `frequency` in y, by correlation with a sine and a cosine.
    Exact for a steady sinusoid when y spans whole cycles of it. */
inline double toneAmplitude (const float* y, int numSamples, double frequency, double sampleRate)
{
    double s = 0.0, c = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = 2.0 * pi * frequency * i / sampleRate;
        s += y[i] * std::sin (phase);
        c += y[i] * std::cos (phase);
    }
    return 2.0 * std::sqrt (s * s + c * c) / numSamples;
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

/** Runs a sine through a per-sample process after letting it settle, and returns the measured
    steady-state gain in dB. The measuring window is one second, so integer frequencies span
    whole cycles. */
inline double measuredGainDb (const std::function<float (float)>& process, double frequency, double sampleRate,
                              double settleSeconds = 0.5)
{
    const int settle = static_cast<int> (settleSeconds * sampleRate);
    const int window = static_cast<int> (sampleRate);
    std::vector<float> out (static_cast<size_t> (window));

    for (int i = 0; i < settle + window; ++i)
    {
        const auto x = static_cast<float> (std::sin (2.0 * pi * frequency * i / sampleRate));
        const float y = process (x);
        if (i >= settle)
            out[static_cast<size_t> (i - settle)] = y;
    }

    // Phase reference is arbitrary: the amplitude does not depend on where the window starts.
    return toDb (toneAmplitude (out.data(), window, frequency, sampleRate));
}

/** Processes a whole buffer through the processor in blocks of blockSize. */
inline void processInBlocks (KyrelAudioProcessor& p, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }
}

/** A buffer with the same sine on every channel, scaled per channel. */
inline juce::AudioBuffer<float> sineBuffer (double frequency, double sampleRate, int numSamples,
                                            std::initializer_list<float> channelAmplitudes)
{
    juce::AudioBuffer<float> b (static_cast<int> (channelAmplitudes.size()), numSamples);
    int ch = 0;
    for (float a : channelAmplitudes)
    {
        const auto v = sine (frequency, sampleRate, numSamples, a);
        b.copyFrom (ch++, 0, v.data(), numSamples);
    }
    return b;
}
} // namespace kyrel_test
