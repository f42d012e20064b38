#include "SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <random>

// The analyser's 33 ms timer tick at its size in the largest window (1800 px wide editor): both
// spectra arrive, then both response curves are rebuilt. Every fourth band (every tenth with
// 100 bands) is dynamic and its reduction moves on every tick, as it does while audio plays.
namespace
{
constexpr int width = 1712, height = 597;

struct AnalyserSetup
{
    explicit AnalyserSetup (int numBands)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        for (int n = 0; n < numBands; ++n)
        {
            const auto slot = static_cast<size_t> (n);
            const bool dynamic = n % (numBands > 16 ? 10 : 4) == 1;
            set ("active", n, 1.0f);
            set ("filterType", n, static_cast<float> (n % 7 < 4 ? 0 : n % 5));
            set ("filterSlope", n, static_cast<float> (n % 4));
            set ("frequency", n, 20.0f * std::pow (1000.0f, static_cast<float> (n) / static_cast<float> (numBands)));
            set ("gain", n, static_cast<float> (n % 13) - 6.0f);
            set ("q", n, 0.5f + static_cast<float> (n % 5));
            set ("dynamicEnabled", n, dynamic ? 1.0f : 0.0f);
            if (dynamic)
                dynamicSlots.push_back (slot);
        }

        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int i = 0; i < KyrelAudioProcessor::analyserBlockSize; ++i)
        {
            processor.analyserInputBlock[i] = noise (rng);
            processor.analyserOutputBlock[i] = 0.5f * noise (rng);
        }

        analyser.setSize (width, height);
        analyser.timerCallback();
    }

    void set (const char* name, int slot, float value)
    {
        auto* p = processor.apvts.getParameter (name + juce::String (slot));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** What the audio thread does between two ticks: two new blocks, new dynamic reductions. */
    void audioMoves (int tick)
    {
        processor.analyserInputReady.store (true, std::memory_order_release);
        processor.analyserOutputReady.store (true, std::memory_order_release);
        for (auto slot : dynamicSlots)
            processor.bands[slot].dynamicReductionDb.store (1.0f + 0.01f * static_cast<float> (tick % 100));
    }

    KyrelAudioProcessor processor;
    SpectrumAnalyzer analyser { processor };
    std::vector<size_t> dynamicSlots;
};
} // namespace

// Bands at rest, dynamic reductions moving: the usual tick.
static void BM_AnalyserTick (benchmark::State& state)
{
    AnalyserSetup setup (static_cast<int> (state.range (0)));
    int tick = 0;

    for (auto _ : state)
    {
        setup.audioMoves (++tick);
        setup.analyser.timerCallback();
    }
}
BENCHMARK (BM_AnalyserTick)->Arg (16)->Arg (100)->Unit (benchmark::kMillisecond);

// One band dragged: its gain changes on every tick.
static void BM_AnalyserTickWhileDragging (benchmark::State& state)
{
    AnalyserSetup setup (static_cast<int> (state.range (0)));
    int tick = 0;

    for (auto _ : state)
    {
        setup.audioMoves (++tick);
        setup.processor.bandRaw[0][BandParam::gain]->store (static_cast<float> (tick % 20) - 10.0f);
        setup.analyser.timerCallback();
    }
}
BENCHMARK (BM_AnalyserTickWhileDragging)->Arg (16)->Arg (100)->Unit (benchmark::kMillisecond);

// Every band changes at once (state load, Apply Match, host automation of all bands): every
// cached curve is rebuilt, which is also the cost of the uncached math.
static void BM_AnalyserTickAllBandsChanged (benchmark::State& state)
{
    AnalyserSetup setup (static_cast<int> (state.range (0)));
    int tick = 0;

    for (auto _ : state)
    {
        setup.audioMoves (++tick);
        for (int n = 0; n < state.range (0); ++n)
            setup.processor.bandRaw[static_cast<size_t> (n)][BandParam::gain]->store (
                static_cast<float> ((tick + n) % 20) - 10.0f);
        setup.analyser.timerCallback();
    }
}
BENCHMARK (BM_AnalyserTickAllBandsChanged)->Arg (16)->Arg (100)->Unit (benchmark::kMillisecond);
