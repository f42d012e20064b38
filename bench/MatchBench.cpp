#include "MatchEQ.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Profiles shaped like music: a pink slope with a few broad bumps, and a target whose content
// comes and goes in every band, so the fit also takes the dynamic-band path.
MatchEQ::Profile benchProfile (double tilt, double bumpCentre, double bumpDb, bool temporal)
{
    MatchEQ::Profile p;
    for (int j = 0; j < MatchEQ::numPoints; ++j)
    {
        const double octaves = std::log2 (MatchEQ::pointFrequency (j) / bumpCentre);
        p.db[j] = -20.0 - tilt * std::log2 (MatchEQ::pointFrequency (j) / 20.0) +
                  bumpDb * std::exp (-0.5 * octaves * octaves / 0.3);
    }
    p.sampleRate = 48000.0;
    p.seconds = 12.288;
    p.valid = true;

    if (temporal)
    {
        for (int k = 0; k < MatchEQ::numTemporalBands; ++k)
        {
            p.temporal.m[k] = -35.0;
            p.temporal.r[k] = 7.0;
            p.temporal.n[k] = 8000.0;
        }
        p.temporal.sampleRate = 48000.0;
        p.temporal.seconds = 12.288;
        p.temporal.valid = true;
    }
    return p;
}
} // namespace

// Apply Match as the button runs it: the fit plus the parameter writes and the undo snapshot.
static void BM_ApplyMatch (benchmark::State& state)
{
    KyrelAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    {
        const juce::ScopedLock sl (p.matchEQ.lock);
        p.matchEQ.referenceProfile = benchProfile (3.0, 200.0, 6.0, false);
        p.matchEQ.targetProfile = benchProfile (2.0, 2500.0, 8.0, true);
    }

    for (auto _ : state)
    {
        auto result = p.applyMatchEQ();
        benchmark::DoNotOptimize (result);
    }
}
BENCHMARK (BM_ApplyMatch)->Unit (benchmark::kMillisecond);

// The fit alone, classic (0) or precise (1), at 48 kHz and at the highest processing rate (8x
// oversampling of 48 kHz). Both run on the message thread when Apply Match is pressed.
static void BM_FitProfiles (benchmark::State& state)
{
    const auto reference = benchProfile (3.0, 200.0, 6.0, false);
    const auto target = benchProfile (2.0, 2500.0, 8.0, true);
    const double rate = static_cast<double> (state.range (0));
    MatchFit::Settings settings;
    settings.method = state.range (1) == 1 ? MatchFit::Method::precise : MatchFit::Method::classic;

    for (auto _ : state)
    {
        auto fit = MatchFit::fit (reference, target, settings, rate);
        benchmark::DoNotOptimize (fit);
    }
}
BENCHMARK (BM_FitProfiles)->ArgsProduct ({ { 48000, 384000 }, { 0, 1 } })->Unit (benchmark::kMillisecond);
