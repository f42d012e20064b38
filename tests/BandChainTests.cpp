#include "PluginProcessor.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"
#include "dsp/BandChain.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using kyrel_test::makePreparedProcessor;
using kyrel_test::processInBlocks;
using kyrel_test::setParam;

namespace
{
EQBand::Params band (int type, int slope, float frequency, float gain, float q, int mode = 0, bool dynamic = false)
{
    EQBand::Params p;
    p.active = true;
    p.type = static_cast<FilterType> (type);
    p.slope = static_cast<FilterSlope> (slope);
    p.frequency = frequency;
    p.gain = gain;
    p.q = q;
    p.channelMode = static_cast<ChannelMode> (mode);
    p.dynamicEnabled = dynamic;
    p.threshold = -40.0f;
    return p;
}

/** A chain on the heap (it is large), prepared at the rate, with the given bands in slots 0.. */
std::unique_ptr<BandChain> makeChain (double rate, const std::vector<EQBand::Params>& bands, bool vector = true)
{
    auto chain = std::make_unique<BandChain>();
    chain->setVectorEngineEnabled (vector);
    chain->prepare (rate);
    BandChain::Settings settings;
    for (size_t n = 0; n < bands.size(); ++n)
        settings.params[n] = bands[n];
    chain->beginBlock (settings);
    return chain;
}

juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, int seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, amplitude * (2.0f * rng.nextFloat() - 1.0f));
    return b;
}

bool allFinite (const juce::AudioBuffer<float>& b, int from = 0)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < b.getNumSamples(); ++i)
            if (!std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": "
                                                     << a.getSample (ch, i) << " vs " << b.getSample (ch, i);
    return ::testing::AssertionSuccess();
}

double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / std::max (1, n));
}

/** Runs a test body once per instruction set the vector engine was built for and this CPU has,
    and restores the normal choice afterwards. */
template<typename Body>
void forEachVectorTarget (Body&& body)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        SCOPED_TRACE (hwy::TargetName (target));
        hwy::SetSupportedTargetsForTest (target);
        body();
    }
    hwy::SetSupportedTargetsForTest (0);
}
} // namespace

//==============================================================================
// A NaN or an infinity in the chain's input silences at most the rest of the 32-sample period
// it falls in: every band clears what went bad there, and the output is always finite.
TEST (BandChain, NonFiniteInputRecoversWithinTheBlock)
{
    const std::vector<EQBand::Params> bands {
        band (0, 1, 1000.0f, 6.0f, 1.0f),           // vector engine
        band (0, 1, 3000.0f, -4.0f, 2.0f, 0, true), // dynamic
        band (1, 1, 150.0f, 5.0f, 0.7f, 1),         // mid
        band (3, 3, 60.0f, 0.0f, 0.7f),             // two sections
        band (2, 1, 8000.0f, 3.0f, 0.9f),           // vector engine again
    };

    for (const bool vector : { true, false })
        for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (juce::String (vector ? "vector " : "scalar ") + juce::String (poison));
            auto chain = makeChain (48000.0, bands, vector);
            auto clean = makeChain (48000.0, bands, vector);

            auto warm = noise (2, 4096, 0.3f, 1);
            auto warmCopy = warm;
            chain->process (warm.getWritePointer (0), warm.getWritePointer (1), 4096);
            clean->process (warmCopy.getWritePointer (0), warmCopy.getWritePointer (1), 4096);

            auto block = noise (2, 512, 0.3f, 2);
            auto reference = block;
            block.setSample (0, 100, poison);
            block.setSample (1, 100, -poison);
            EXPECT_FALSE (chain->process (block.getWritePointer (0), block.getWritePointer (1), 512));
            clean->process (reference.getWritePointer (0), reference.getWritePointer (1), 512);

            ASSERT_TRUE (allFinite (block));
            for (const auto& b : chain->bands)
                EXPECT_TRUE (b.mainFilter.memoriesAreFinite() && b.rightFilter.memoriesAreFinite() &&
                             b.detector.stateIsFinite());

            // The bands are working again within the block: after the restart's transient the
            // output has the level of a chain never poisoned.
            for (int ch = 0; ch < 2; ++ch)
            {
                const double got = rms (block.getReadPointer (ch) + 256, 256);
                const double expected = rms (reference.getReadPointer (ch) + 256, 256);
                EXPECT_NEAR (got / expected, 1.0, 0.25) << "channel " << ch;
            }
        }
}

// Input near the largest float, bands that multiply it past it, and an output gain on top:
// nothing non-finite reaches the output, and the processor plays normally afterwards.
TEST (BandChain, OverflowNeverReachesTheOutput)
{
    for (const bool vector : { true, false })
        for (const int oversampling : { 0, 3 })
        {
            SCOPED_TRACE (juce::String (vector ? "vector " : "scalar ") + juce::String (oversampling));

            // 100 bells of +24 dB at Q 18 overflow on a quiet tone.
            auto stack = makePreparedProcessor (48000.0, 512, 2);
            stack->chain.setVectorEngineEnabled (vector);
            for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
            {
                const auto s = juce::String (n);
                setParam (*stack, "active" + s, 1.0f);
                setParam (*stack, "gain" + s, 24.0f);
                setParam (*stack, "q" + s, 18.0f);
            }
            setParam (*stack, "oversampling", static_cast<float> (oversampling));
            auto quiet = kyrel_test::sineBuffer (1000.0, 48000.0, 4096, { 0.1f, 0.1f });
            processInBlocks (*stack, quiet, 512);
            EXPECT_TRUE (allFinite (quiet));

            // One bell and the output gain on input near the largest float.
            auto p = makePreparedProcessor (48000.0, 512, 2);
            auto clean = makePreparedProcessor (48000.0, 512, 2);
            for (auto* q : { p.get(), clean.get() })
            {
                q->chain.setVectorEngineEnabled (vector);
                setParam (*q, "active0", 1.0f);
                setParam (*q, "gain0", 24.0f);
                setParam (*q, "output", 24.0f);
                setParam (*q, "oversampling", static_cast<float> (oversampling));
            }
            auto loud = kyrel_test::sineBuffer (1000.0, 48000.0, 2048, { 3.0e38f, -3.0e38f });
            processInBlocks (*p, loud, 512);
            EXPECT_TRUE (allFinite (loud));

            auto tone = kyrel_test::sineBuffer (1000.0, 48000.0, 24000, { 0.01f, 0.01f });
            auto toneClean = tone;
            processInBlocks (*p, tone, 512);
            processInBlocks (*clean, toneClean, 512);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (rms (tone.getReadPointer (ch) + 12000, 12000) /
                                 rms (toneClean.getReadPointer (ch) + 12000, 12000),
                             1.0, 1.0e-3)
                    << "channel " << ch;
        }
}

//==============================================================================
// The vector engine gives the scalar loop's output bit for bit (the same operations in the same
// order), on every instruction set it was built for: random bands of every type, slope and
// channel mode, static and dynamic with random detector settings, with automation, changes of
// kind, solo, mute and odd block sizes. The published reductions agree too.
TEST (BandChain, VectorEngineEqualsTheScalarLoop)
{
    forEachVectorTarget (
        [&]
        {
            for (int seed = 1; seed <= 6; ++seed)
            {
                SCOPED_TRACE ("seed " + juce::String (seed));
                juce::Random rng (seed);
                const int channels = seed == 6 ? 1 : 2;
                const int oversampling = seed % 3 == 0 ? 1 : 0;
                auto vector = makePreparedProcessor (48000.0, 512, channels);
                auto scalar = makePreparedProcessor (48000.0, 512, channels);
                vector->chain.setVectorEngineEnabled (true);
                scalar->chain.setVectorEngineEnabled (false);

                const int numBands = 1 + rng.nextInt (40);
                auto setBoth = [&] (const juce::String& id, float value)
                {
                    setParam (*vector, id, value);
                    setParam (*scalar, id, value);
                };

                setBoth ("oversampling", static_cast<float> (oversampling));
                for (int n = 0; n < numBands; ++n)
                {
                    const auto s = juce::String (n);
                    // Mostly stereo bells, shelves and 12 and 24 dB/oct passes, static and
                    // dynamic (the vector engine's cases), every other kind among them.
                    const bool plain = rng.nextFloat() < 0.7f;
                    const int plainType = rng.nextInt (5);
                    const bool steep = plainType >= 3 && rng.nextBool();
                    setBoth ("active" + s, 1.0f);
                    setBoth ("frequency" + s, 20.0f * std::pow (1000.0f, rng.nextFloat()));
                    setBoth ("gain" + s, rng.nextFloat() * 48.0f - 24.0f);
                    setBoth ("q" + s, 0.1f + rng.nextFloat() * 10.0f);
                    setBoth ("filterType" + s, static_cast<float> (plain ? plainType : rng.nextInt (5)));
                    setBoth ("filterSlope" + s, plain ? (steep ? 3.0f : 1.0f) : static_cast<float> (rng.nextInt (4)));
                    setBoth ("channelMode" + s, plain ? 0.0f : static_cast<float> (rng.nextInt (5)));
                    setBoth ("dynamicEnabled" + s, rng.nextBool() ? 1.0f : 0.0f);
                    setBoth ("threshold" + s, -50.0f + 40.0f * rng.nextFloat());
                    setBoth ("ratio" + s, 1.0f + 9.0f * rng.nextFloat());
                    setBoth ("attack" + s, 0.1f + 30.0f * rng.nextFloat());
                    setBoth ("release" + s, 5.0f + 300.0f * rng.nextFloat());
                    setBoth ("knee" + s, 12.0f * rng.nextFloat());
                    setBoth ("range" + s, rng.nextBool() ? 0.0f : 12.0f * rng.nextFloat());
                }

                juce::MidiBuffer midi;
                for (int block = 0; block < 40; ++block)
                {
                    if (block % 7 == 3) // automation: a few bands move
                        for (int k = 0; k < 3; ++k)
                        {
                            const auto s = juce::String (rng.nextInt (numBands));
                            setBoth ("gain" + s, rng.nextFloat() * 48.0f - 24.0f);
                            setBoth ("frequency" + s, 20.0f * std::pow (1000.0f, rng.nextFloat()));
                        }
                    if (block % 9 == 5) // a band changes kind, a detector its settings
                    {
                        const auto s = juce::String (rng.nextInt (numBands));
                        setBoth ("filterType" + s, static_cast<float> (rng.nextInt (5)));
                        setBoth ("filterSlope" + s, rng.nextBool() ? 1.0f : static_cast<float> (rng.nextInt (4)));
                        setBoth ("dynamicEnabled" + s, rng.nextBool() ? 1.0f : 0.0f);
                        setBoth ("threshold" + juce::String (rng.nextInt (numBands)), -50.0f + 40.0f * rng.nextFloat());
                    }
                    if (block == 12) // a band joins: its redesigns fall on other samples
                    {
                        const auto s = juce::String (numBands);
                        setBoth ("gain" + s, 6.0f);
                        setBoth ("dynamicEnabled" + s, 1.0f);
                        setBoth ("threshold" + s, -40.0f);
                        setBoth ("active" + s, 1.0f);
                    }
                    if (block == 20)
                        setBoth ("solo" + juce::String (rng.nextInt (numBands)), 1.0f);
                    if (block == 25)
                        for (int n = 0; n < numBands; ++n)
                            setBoth ("solo" + juce::String (n), 0.0f);
                    if (block == 30)
                        setBoth ("mute" + juce::String (rng.nextInt (numBands)), 1.0f);

                    const int length = 1 + rng.nextInt (700);
                    auto a = noise (channels, length, 0.5f, seed * 100 + block);
                    auto b = a;
                    vector->processBlock (a, midi);
                    scalar->processBlock (b, midi);
                    ASSERT_TRUE (identical (a, b)) << "block " << block;
                    for (int n = 0; n < numBands; ++n)
                        ASSERT_EQ (vector->chain.bands[static_cast<size_t> (n)].dynamicReductionDb.load(),
                                   scalar->chain.bands[static_cast<size_t> (n)].dynamicReductionDb.load())
                            << "band " << n << ", block " << block;
                }
            }
        });
}

// The same on the chain alone, one kind of band at a time: twenty bands of the kind, all from
// the start or some joining late, in blocks of odd sizes, loud enough for the detectors to work, with the
// thresholds moved halfway and, automated, the frequency, gain and Q ramping again and again.
// The filter and detector memories, the smoothers and the published reductions agree too.
TEST (BandChain, VectorEngineEqualsTheScalarLoopForEachKind)
{
    struct Case
    {
        int type, slope;
        bool dynamic, automated;
    };
    const Case cases[] = {
        { 0, 1, false, false }, { 0, 1, true, false }, { 1, 1, true, false },  { 2, 1, true, false },
        { 3, 1, true, false },  { 4, 1, true, false }, { 3, 3, false, false }, { 4, 3, true, false },
        { 3, 0, true, false },  { 4, 2, true, false }, { 0, 1, false, true },  { 0, 1, true, true },
        { 1, 1, false, true },  { 2, 1, true, true },  { 3, 3, false, true },  { 4, 3, false, true },
    };

    forEachVectorTarget (
        [&]
        {
            for (const auto& k : cases)
                for (const bool late : { false, true })
                {
                    SCOPED_TRACE (juce::String ("type ") + juce::String (k.type) + " slope " + juce::String (k.slope) +
                                  (k.dynamic ? " dynamic" : " static") + (k.automated ? " automated" : "") +
                                  (late ? " late" : ""));
                    std::vector<EQBand::Params> bands;
                    for (int n = 0; n < 20; ++n)
                    {
                        auto p = band (k.type, k.slope, 40.0f * std::pow (1.4f, static_cast<float> (n)),
                                       n % 2 == 0 ? 6.0f : -9.0f, 0.5f + 0.2f * static_cast<float> (n), 0, k.dynamic);
                        p.threshold = -50.0f + 2.0f * static_cast<float> (n);
                        p.range = n % 3 == 0 ? 4.0f : 0.0f;
                        bands.push_back (p);
                    }

                    auto vector = makeChain (48000.0, bands, true);
                    auto scalar = makeChain (48000.0, bands, false);
                    BandChain::Settings settings;
                    for (size_t n = 0; n < bands.size(); ++n)
                        settings.params[n] = bands[n];

                    for (int block = 0; block < 30; ++block)
                    {
                        // A quarter of the bands may join late: their redesigns fall on other
                        // samples than the others'.
                        for (size_t n = 1; n < bands.size(); n += 4)
                            settings.params[n].active = !late || block >= 2;
                        if (block == 15)
                            for (size_t n = 0; n < bands.size(); ++n)
                                settings.params[n].threshold -= 12.0f;
                        if (k.automated && block % 3 == 1)
                            for (size_t n = 0; n < bands.size(); ++n)
                            {
                                auto& p = settings.params[n];
                                p.gain = -p.gain * 0.8f;
                                p.frequency *= block % 2 == 0 ? 1.3f : 0.8f;
                                p.q *= 1.1f;
                            }
                        vector->beginBlock (settings);
                        scalar->beginBlock (settings);

                        const int length = 1 + (block * 97) % 700;
                        auto a = noise (2, length, 0.7f, block);
                        auto b = a;
                        vector->process (a.getWritePointer (0), a.getWritePointer (1), length);
                        scalar->process (b.getWritePointer (0), b.getWritePointer (1), length);
                        ASSERT_TRUE (identical (a, b)) << "block " << block;

                        for (size_t n = 0; n < bands.size(); ++n)
                        {
                            const auto& v = vector->bands[n];
                            const auto& r = scalar->bands[n];
                            ASSERT_EQ (v.dynamicReductionDb.load(), r.dynamicReductionDb.load()) << "band " << n;
                            ASSERT_EQ (v.detector.envelope, r.detector.envelope) << "band " << n;
                            ASSERT_EQ (v.detector.meanSquare, r.detector.meanSquare) << "band " << n;
                            ASSERT_EQ (v.samplesSinceUpdate, r.samplesSinceUpdate) << "band " << n;
                            ASSERT_EQ (v.frequencySmoother.getCurrentValue(), r.frequencySmoother.getCurrentValue());
                            ASSERT_EQ (v.gainSmoother.getCurrentValue(), r.gainSmoother.getCurrentValue());
                            ASSERT_EQ (v.qSmoother.getCurrentValue(), r.qSmoother.getCurrentValue());
                            for (const auto* f : { &v.mainFilter, &v.rightFilter })
                            {
                                const auto& g = f == &v.mainFilter ? r.mainFilter : r.rightFilter;
                                ASSERT_EQ (f->stages[0].ic1eq, g.stages[0].ic1eq) << "band " << n;
                                ASSERT_EQ (f->stages[0].ic2eq, g.stages[0].ic2eq) << "band " << n;
                                ASSERT_EQ (f->stages[0].a1, g.stages[0].a1) << "band " << n;
                            }
                        }
                    }
                }
        });
}

//==============================================================================
// A fresh processor plays its bands at their values from the first sample: the same output as
// one whose parameter ramps were run out before (as renders once did), bit for bit.
TEST (BandChain, FreshProcessorStartsAtTheParameterValues)
{
    auto setUp = [] (KyrelAudioProcessor& p)
    {
        setParam (p, "active0", 1.0f);
        setParam (p, "filterType0", 4.0f);
        setParam (p, "filterSlope0", 3.0f);
        setParam (p, "frequency0", 8000.0f);
        setParam (p, "active1", 1.0f);
        setParam (p, "frequency1", 300.0f);
        setParam (p, "gain1", 6.0f);
        setParam (p, "dynamicEnabled1", 1.0f);
        setParam (p, "threshold1", -30.0f);
    };

    auto fresh = std::make_unique<KyrelAudioProcessor>();
    setUp (*fresh);
    fresh->setRateAndBufferSizeDetails (48000.0, 512);
    fresh->prepareToPlay (48000.0, 512);

    auto settled = makePreparedProcessor (48000.0, 512, 2);
    setUp (*settled);
    auto silence = noise (2, 4096, 0.0f, 1);
    processInBlocks (*settled, silence, 512);
    settled->prepareToPlay (48000.0, 512);

    auto a = noise (2, 4096, 0.5f, 3);
    auto b = a;
    processInBlocks (*fresh, a, 512);
    processInBlocks (*settled, b, 512);
    EXPECT_TRUE (identical (a, b));
    EXPECT_FALSE (fresh->bands[0].gainSmoother.isSmoothing());
    EXPECT_EQ (fresh->bands[0].frequencySmoother.getCurrentValue(), 8000.0f);
}

// A band switched on while playing starts at its values with clean memories: the same output
// as a processor that had it on from the start.
TEST (BandChain, BandSwitchedOnStartsAtItsValues)
{
    auto playing = makePreparedProcessor (48000.0, 512, 2);
    auto other = noise (2, 2048, 0.5f, 4);
    setParam (*playing, "frequency2", 4000.0f); // once played, then switched off
    setParam (*playing, "active2", 1.0f);
    processInBlocks (*playing, other, 512);
    setParam (*playing, "active2", 0.0f);
    processInBlocks (*playing, other, 512);

    for (auto* p : { playing.get() })
    {
        setParam (*p, "frequency2", 250.0f);
        setParam (*p, "gain2", -9.0f);
        setParam (*p, "q2", 3.0f);
        setParam (*p, "active2", 1.0f);
    }

    auto fresh = makePreparedProcessor (48000.0, 512, 2);
    setParam (*fresh, "frequency2", 250.0f);
    setParam (*fresh, "gain2", -9.0f);
    setParam (*fresh, "q2", 3.0f);
    setParam (*fresh, "active2", 1.0f);

    auto a = noise (2, 2048, 0.5f, 5);
    auto b = a;
    processInBlocks (*playing, a, 512);
    processInBlocks (*fresh, b, 512);
    EXPECT_TRUE (identical (a, b));
}
