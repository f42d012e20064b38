#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void set (KyrelAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

/** A stereo processor at 48 kHz with the given number of stereo bells spread over the
    spectrum, static or dynamic (the dynamic ones work on the benchmark's noise), at an
    oversampling index. */
std::unique_ptr<KyrelAudioProcessor> makeProcessor (int numBands, bool dynamic, int oversamplingIndex, bool vector)
{
    auto p = std::make_unique<KyrelAudioProcessor>();
    p->chain.setVectorEngineEnabled (vector);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);

    for (int n = 0; n < numBands; ++n)
    {
        const auto s = juce::String (n);
        set (*p, "active" + s, 1.0f);
        set (*p, "frequency" + s, 60.0f * std::pow (2.0f, 8.0f * static_cast<float> (n) / std::max (1, numBands)));
        set (*p, "gain" + s, n % 2 == 0 ? 4.0f : -4.0f);
        set (*p, "q" + s, 1.0f);
        set (*p, "dynamicEnabled" + s, dynamic ? 1.0f : 0.0f);
        set (*p, "threshold" + s, -40.0f);
    }

    set (*p, "oversampling", static_cast<float> (oversamplingIndex));
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

// processBlock: args are the number of active bands, dynamic (0/1), the oversampling index and
// the engine (1: vector, 0: scalar loop).
// One stereo frame at 48 kHz lasts 20833 ns: a per_frame cost below that is faster than real time.
void BM_ProcessBlock (benchmark::State& state)
{
    const auto numBands = static_cast<int> (state.range (0));
    const bool dynamic = state.range (1) != 0;
    const auto oversamplingIndex = static_cast<int> (state.range (2));
    const bool vector = state.range (3) != 0;
    auto p = makeProcessor (numBands, dynamic, oversamplingIndex, vector);

    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, 0.5f * (rng.nextFloat() - 0.5f));
    juce::MidiBuffer midi;

    // Past the detectors' attack.
    for (int i = 0; i < 200; ++i)
    {
        buffer.makeCopyOf (input, true);
        p->processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Inverted rates: seconds per stereo frame (at the host rate), and per band and frame.
    using benchmark::Counter;
    state.counters["per_frame"] = Counter (blockSize, Counter::kIsIterationInvariantRate | Counter::kInvert);
    if (numBands > 0)
        state.counters["per_band_frame"] =
            Counter (blockSize * numBands, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
} // namespace

BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "bands", "dynamic", "os", "vector" })
    ->ArgsProduct ({ { 0, 1, 16, 100 }, { 0, 1 }, { 0, 1, 3 }, { 1, 0 } })
    ->Unit (benchmark::kMicrosecond);
