#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// processBlock with no active band: the fixed cost of the block path.
static void BM_ProcessBlockEmpty (benchmark::State& state)
{
    KyrelAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;

    for (auto _ : state)
        p.processBlock (buffer, midi);

    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_ProcessBlockEmpty);
