/*
 * Times BandChain::process alone on one 512-frame stereo noise block, using a settings object
 * filled once per band and, under automation, rewritten before each block. Each call of run hands
 * the settings to beginBlock, copies the unchanged input into the working buffers and processes
 * them in place. The first 200 blocks are untimed. The counters turn the time per iteration into
 * seconds per frame and per band-frame, and the label names the engine.
 */
#include "dsp/BandChain.h"

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 512;

/** The band chain alone, without resampler, taps or parameter reads: stereo bells spread from
    60 Hz to 15 kHz at 48 kHz, static or dynamic, on the vector engine or the scalar loop.
    args: bands, dynamic (0/1), vector (0/1), automation (0/1: every band's frequency and gain
    move every block). */
void BM_BandChain (benchmark::State& state)
{
    const auto numBands = static_cast<int> (state.range (0));
    const bool dynamic = state.range (1) != 0;
    const bool vector = state.range (2) != 0;
    const bool automation = state.range (3) != 0;

    auto chain = std::make_unique<BandChain>();
    chain->setVectorEngineEnabled (vector);
    chain->prepare (48000.0);

    auto settings = std::make_unique<BandChain::Settings>();
    for (int n = 0; n < numBands; ++n)
    {
        auto& p = settings->params[static_cast<size_t> (n)];
        p.active = true;
        // Bands sit at 60 * 2^(8n/numBands), eight octaves up from 60 Hz, and n stops one short of
        // numBands. With 16 bands the top one is 60 * 2^7.5, about 10.9 kHz, and with 100 bands it
        // is about 14.5 kHz.
        p.frequency = 60.0f * std::pow (2.0f, 8.0f * static_cast<float> (n) / static_cast<float> (numBands));
        p.gain = n % 2 == 0 ? 4.0f : -4.0f;
        p.q = 1.0f;
        p.dynamicEnabled = dynamic;
        p.threshold = -40.0f;
    }

    std::vector<float> inL (blockSize), inR (blockSize), L (blockSize), R (blockSize);
    juce::Random rng (1);
    for (int i = 0; i < blockSize; ++i)
    {
        inL[static_cast<size_t> (i)] = 0.5f * (rng.nextFloat() - 0.5f);
        inR[static_cast<size_t> (i)] = 0.5f * (rng.nextFloat() - 0.5f);
    }

    int block = 0;
    auto run = [&]
    {
        if (automation)
            for (int n = 0; n < numBands; ++n)
            {
                auto& p = settings->params[static_cast<size_t> (n)];
                // The wobble flips sign each block, so even gains alternate 4.5 and 3.5 dB and
                // frequencies move by ±0.5 %, and no two consecutive blocks carry the same
                // settings.
                const float wobble = (block % 2 == 0 ? 1.0f : -1.0f) * 0.5f;
                p.gain = (n % 2 == 0 ? 4.0f : -4.0f) + wobble;
                p.frequency = 60.0f * std::pow (2.0f, 8.0f * static_cast<float> (n) / static_cast<float> (numBands)) *
                              (1.0f + 0.01f * wobble);
            }
        ++block;
        chain->beginBlock (*settings);
        // process works in place on L and R, so each block first restores the same input;
        // otherwise the chain would keep filtering its own previous output.
        L = inL;
        R = inR;
        chain->process (L.data(), R.data(), blockSize);
    };

    for (int i = 0; i < 200; ++i) // past the detectors' attack
        run();

    for (auto _ : state)
    {
        run();
        benchmark::DoNotOptimize (L.data());
    }

    using benchmark::Counter;
    // An iteration-invariant rate inverted gives elapsed time divided by (blockSize × iterations):
    // seconds per frame, and for the second counter per band and frame.
    state.counters["per_frame"] = Counter (blockSize, Counter::kIsIterationInvariantRate | Counter::kInvert);
    if (numBands > 0)
        state.counters["per_band_frame"] =
            Counter (blockSize * numBands, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.SetLabel (vector ? BandChain::vectorTargetName() : "scalar");
}
} // namespace

BENCHMARK (BM_BandChain)
    ->ArgNames ({ "bands", "dynamic", "vector", "automation" })
    ->ArgsProduct ({ { 16, 100 }, { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
