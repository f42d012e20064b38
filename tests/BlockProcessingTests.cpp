#include "PluginProcessor.h"
#include "ReferenceBandLoop.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

using kyrel_test::makePreparedProcessor;
using kyrel_test::processInBlocks;
using kyrel_test::setParam;
using kyrel_test::sineBuffer;
using kyrel_test::toneAmplitude;

namespace
{
juce::String id (const char* base, int slot)
{
    return juce::String (base) + juce::String (slot);
}

struct BandSetup
{
    int slot;
    int type;
    int slope;
    float frequency, gain, q;
    int channelMode;
    bool dynamic = false;
    float threshold = -24.0f, ratio = 2.0f, attack = 15.0f, release = 150.0f, knee = 6.0f, range = 0.0f;
};

void setBand (KyrelAudioProcessor& p, const BandSetup& b)
{
    setParam (p, id ("active", b.slot), 1.0f);
    setParam (p, id ("filterType", b.slot), static_cast<float> (b.type));
    setParam (p, id ("filterSlope", b.slot), static_cast<float> (b.slope));
    setParam (p, id ("frequency", b.slot), b.frequency);
    setParam (p, id ("gain", b.slot), b.gain);
    setParam (p, id ("q", b.slot), b.q);
    setParam (p, id ("channelMode", b.slot), static_cast<float> (b.channelMode));
    setParam (p, id ("dynamicEnabled", b.slot), b.dynamic ? 1.0f : 0.0f);
    setParam (p, id ("threshold", b.slot), b.threshold);
    setParam (p, id ("ratio", b.slot), b.ratio);
    setParam (p, id ("attack", b.slot), b.attack);
    setParam (p, id ("release", b.slot), b.release);
    setParam (p, id ("knee", b.slot), b.knee);
    setParam (p, id ("range", b.slot), b.range);
}

/** Noise and tones in bursts, different on each channel: it drives dynamic bands both ways.
    startSample places a short block within the programme. */
juce::AudioBuffer<float> programme (int numChannels, int numSamples, double sampleRate, int seed = 1,
                                    int startSample = 0)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    juce::Random rng (seed);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = (startSample + i) / sampleRate;
            const double burst = ((startSample + i) / 4000) % 3 == 0 ? 0.05 : 1.0;
            const double tone = 0.3 * std::sin (2.0 * kyrel_test::pi * (220.0 + 110.0 * ch) * t) +
                                0.2 * std::sin (2.0 * kyrel_test::pi * 3100.0 * t);
            b.setSample (ch, i, static_cast<float> (burst * (tone + 0.2 * (rng.nextFloat() - 0.5f))));
        }
    return b;
}

::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shapes differ";

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": "
                                                     << a.getSample (ch, i) << " vs " << b.getSample (ch, i);

    return ::testing::AssertionSuccess();
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> c;
    c.makeCopyOf (b);
    return c;
}

/** Steady-state amplitude of a tone on one channel, over the last half of the buffer. */
double steadyAmplitude (const juce::AudioBuffer<float>& b, int channel, double frequency, double sampleRate)
{
    const int half = b.getNumSamples() / 2;
    return toneAmplitude (b.getReadPointer (channel) + half, half, frequency, sampleRate);
}

const double bellGain12 = std::pow (10.0, 12.0 / 20.0);
} // namespace

//==============================================================================
// The processor's band loop skips work whose result it knows (repeated designs, the detector's
// exponentials and logarithms between reads, per-sample smoother calls while settled). Through
// a script of parameter changes, solos, mutes, odd block sizes and a factor change it must give
// exactly what the plain per-sample loop gives: the same audio and the same published
// reductions, bit for bit.
TEST (BlockProcessing, MatchesThePlainPerSampleLoopBitExactly)
{
    struct Config
    {
        int channels, oversamplingIndex;
    };
    const Config configs[] = { { 2, 0 }, { 2, 2 }, { 1, 0 }, { 1, 1 }, { 2, 3 } };

    const BandSetup setups[] = {
        { 0, 0, 1, 1000.0f, 6.0f, 1.0f, 0 },
        { 1, 0, 1, 3000.0f, -4.0f, 2.0f, 0, true, -40.0f, 4.0f, 5.0f, 80.0f, 6.0f },
        { 2, 1, 1, 150.0f, 5.0f, 0.7f, 1, true, -35.0f, 3.0f, 15.0f, 150.0f, 0.0f, 2.0f },
        { 3, 2, 1, 8000.0f, -3.0f, 0.9f, 2 },
        { 4, 3, 2, 40.0f, 0.0f, 0.8f, 0 },
        { 5, 4, 3, 16000.0f, 0.0f, 0.707f, 3, true, -30.0f, 2.0f, 1.0f, 50.0f, 12.0f },
        { 6, 3, 0, 80.0f, 0.0f, 1.0f, 4 },
        { 7, 0, 1, 500.0f, 3.0f, 4.0f, 4, true, -45.0f, 6.0f, 0.1f, 5.0f, 3.0f },
        { 8, 4, 0, 12000.0f, 0.0f, 0.707f, 0, true, -50.0f, 8.0f, 30.0f, 300.0f, 6.0f },
        { 9, 0, 1, 250.0f, -6.0f, 1.0f, 1 },
        { 10, 0, 1, 6000.0f, 4.0f, 0.5f, 2, true, -60.0f, 20.0f, 2.0f, 20.0f, 24.0f, 1.5f },
    };
    struct Event
    {
        int block;
        const char* id;
        float value;
    };
    const Event script[] = {
        { 3, "threshold1", -35.0f }, // detector settings change just before a redesign
        { 3, "ratio8", 3.0f },
        { 3, "knee10", 12.0f },
        { 5, "gain0", -6.0f }, // ramps
        { 5, "frequency1", 2500.0f },
        { 5, "q2", 1.5f },
        { 8, "filterType0", 1.0f },
        { 8, "channelMode4", 1.0f },
        { 12, "threshold1", -30.0f },
        { 12, "attack1", 1.0f }, // new ballistics
        { 12, "release2", 400.0f },
        { 12, "knee5", 3.0f },
        { 15, "dynamicEnabled5", 0.0f },
        { 15, "range1", 3.0f },
        { 22, "threshold1", -28.0f }, // loud here, and again just before a redesign
        { 22, "knee2", 4.0f },
        { 22, "ratio7", 8.0f },
        { 22, "threshold8", -45.0f },
        { 22, "ratio10", 10.0f },
        { 24, "solo3", 1.0f },
        { 26, "solo7", 1.0f }, // two soloed bands
        { 26, "q7", 0.3f },
        { 28, "mute3", 1.0f }, // a muted soloed band
        { 31, "solo3", 0.0f },
        { 31, "solo7", 0.0f },
        { 31, "mute3", 0.0f },
        { 33, "dynamicEnabled5", 1.0f },
        { 33, "filterSlope4", 3.0f },
        { 33, "filterType3", 3.0f },
        { 35, "output", -6.0f },
        { 40, "channelMode2", 0.0f },
        { 40, "gain2", -12.0f },
        { 44, "frequency0", 5000.0f },
        { 44, "q0", 8.0f },
        { 44, "active1", 0.0f },
        { 50, "active1", 1.0f },
        { 50, "filterType1", 4.0f },
    };
    // Blocks 1, 3 and 22 start on a redesign (a multiple of 32 samples in).
    const int blockSizes[] = { 512, 100, 28, 333, 1, 64, 31, 257, 96, 480 };

    for (const auto& config : configs)
    {
        SCOPED_TRACE (juce::String (config.channels) + " channel(s), oversampling index " +
                      juce::String (config.oversamplingIndex));
        const double fs = 48000.0;
        auto owner = makePreparedProcessor (fs, 512, config.channels);
        auto& p = *owner;

        for (const auto& b : setups)
            setBand (p, b);
        setParam (p, "mute9", 1.0f);
        setParam (p, "solo12", 1.0f); // an empty slot's solo switch counts for nothing
        setParam (p, "oversampling", static_cast<float> (config.oversamplingIndex));
        p.prepareToPlay (fs, 512);

        auto reference = std::make_unique<kyrel_test::ReferenceBandLoop> (p);
        reference->prepare (fs, 512, config.channels);

        juce::MidiBuffer midi;
        int position = 0;
        for (int block = 0; block < 60; ++block)
        {
            for (const auto& e : script)
                if (e.block == block)
                    setParam (p, e.id, e.value);
            if (block == 37) // a factor change while playing
                setParam (p, "oversampling", static_cast<float> ((config.oversamplingIndex + 1) % 4));

            const int n = blockSizes[block % static_cast<int> (std::size (blockSizes))];
            auto input = programme (config.channels, n, fs, block + 1, position);
            position += n;
            auto expected = copyOf (input);

            p.processBlock (input, midi);
            reference->process (expected);

            ASSERT_TRUE (identical (input, expected)) << "block " << block;
            for (size_t slot = 0; slot < 12; ++slot)
                ASSERT_EQ (p.bands[slot].dynamicReductionDb.load(), reference->publishedReduction (slot))
                    << "block " << block << " slot " << slot;
        }

        // The script really exercised the dynamics.
        EXPECT_GT (p.bands[1].dynamicReductionDb.load(), 0.0f);
    }
}

//==============================================================================
TEST (BlockProcessing, ChannelModesOnStereoAndMonoInput)
{
    struct Case
    {
        int mode;
        int channels;
        double expectedL, expectedR;
    };
    const double G = bellGain12;
    // Input: a 1 kHz sine, 0.5 on L and 0.2 on R in phase (M = 0.35, S = 0.15); the band is a
    // +12 dB bell centred on it.
    const Case cases[] = {
        { 0, 2, 0.5 * G, 0.2 * G },
        { 1, 2, 0.35 * G + 0.15, 0.35 * G - 0.15 },
        { 2, 2, 0.35 + 0.15 * G, std::abs (0.35 - 0.15 * G) },
        { 3, 2, 0.5 * G, 0.2 },
        { 4, 2, 0.5, 0.2 * G },
        { 0, 1, 0.5 * G, 0.0 },
        { 1, 1, 0.5 * G, 0.0 }, // side is 0: the mid is the signal
        { 2, 1, 0.5, 0.0 },     // and nothing is on the side
        { 3, 1, 0.5 * G, 0.0 },
        { 4, 1, 0.5, 0.0 }, // no right channel: nothing happens
    };

    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (fs, 512, c.channels);
        setBand (*p, { 0, 0, 1, 1000.0f, 12.0f, 1.0f, c.mode });

        auto signal =
            c.channels == 2 ? sineBuffer (1000.0, fs, 48000, { 0.5f, 0.2f }) : sineBuffer (1000.0, fs, 48000, { 0.5f });
        const auto input = copyOf (signal);
        processInBlocks (*p, signal, 512);

        SCOPED_TRACE ("mode " + juce::String (c.mode) + ", " + juce::String (c.channels) + " channel(s)");
        EXPECT_NEAR (steadyAmplitude (signal, 0, 1000.0, fs), c.expectedL, 1e-3);
        if (c.channels == 2)
        {
            EXPECT_NEAR (steadyAmplitude (signal, 1, 1000.0, fs), c.expectedR, 1e-3);
        }
        if (c.channels == 1 && (c.mode == 4 || c.mode == 2))
        {
            EXPECT_TRUE (identical (signal, input)); // untouched, bit for bit
        }
    }
}

// Solo listening plays the band-pass signal of the soloed band divided by its Q on both
// channels; bands that are not soloed are not heard.
TEST (BlockProcessing, SoloListeningPlaysTheBandPassOverQ)
{
    struct Case
    {
        int mode;
        double probe;
        double expected; // output amplitude on both channels
    };

    const double fs = 48000.0, f0 = 1000.0, Q = 2.0;
    // |band-pass| / Q of the prototype s / (s^2 + s/Q + 1) under the prewarped bilinear map.
    auto bandPassOverQ = [&] (double f)
    {
        const double w = std::tan (kyrel_test::pi * f / fs) / std::tan (kyrel_test::pi * f0 / fs);
        const std::complex<double> s (0.0, w);
        return std::abs (s / (s * s + s / Q + 1.0)) / Q;
    };
    // L = 0.5, R = 0.2: Stereo and Left hear L, Right hears R, Mid (L+R)/2, Side (L-R)/2.
    const Case cases[] = {
        { 0, f0, 0.5 },
        { 3, f0, 0.5 },
        { 4, f0, 0.2 },
        { 1, f0, 0.35 },
        { 2, f0, 0.15 },
        { 0, 2000.0, 0.5 * bandPassOverQ (2000.0) },
        { 2, 300.0, 0.15 * bandPassOverQ (300.0) },
    };

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (fs, 512, 2);
        setBand (*p, { 0, 0, 1, static_cast<float> (f0), 0.0f, static_cast<float> (Q), c.mode });
        setBand (*p, { 1, 0, 1, static_cast<float> (c.probe), 12.0f, 1.0f, 0 }); // loud, but not soloed
        p->setSolo (0, true);

        auto signal = sineBuffer (c.probe, fs, 48000, { 0.5f, 0.2f });
        processInBlocks (*p, signal, 480);

        SCOPED_TRACE ("mode " + juce::String (c.mode) + " at " + juce::String (c.probe) + " Hz");
        EXPECT_NEAR (steadyAmplitude (signal, 0, c.probe, fs), c.expected, 1e-3);
        EXPECT_EQ (std::memcmp (signal.getReadPointer (0), signal.getReadPointer (1), 48000 * sizeof (float)), 0);
    }
}

TEST (BlockProcessing, MuteBeatsSolo)
{
    auto p = makePreparedProcessor (48000.0, 512, 2);
    setBand (*p, { 0, 0, 1, 1000.0f, 0.0f, 2.0f, 0 });
    setBand (*p, { 1, 0, 1, 1000.0f, 12.0f, 1.0f, 0 });
    p->setSolo (0, true);
    setParam (*p, "mute0", 1.0f);

    // The soloed band is muted, and the other band is not soloed: nothing is heard.
    auto signal = sineBuffer (1000.0, 48000.0, 4800, { 0.5f, 0.3f });
    const auto input = copyOf (signal);
    processInBlocks (*p, signal, 512);
    EXPECT_TRUE (identical (signal, input));
}

// A soloed band that is removed, or a solo switched on in an empty slot (as a preset or host
// automation can do), must not silence the bands that are left.
TEST (BlockProcessing, SoloOfAnInactiveSlotIsIgnored)
{
    const double fs = 48000.0;
    auto p = makePreparedProcessor (fs, 512, 2);
    p->addBand (500.0f);  // slot 0
    p->addBand (4000.0f); // slot 1
    setParam (*p, "gain1", 12.0f);
    setParam (*p, "q1", 1.0f);

    auto run = [&]
    {
        auto signal = sineBuffer (4000.0, fs, 24000, { 0.1f, 0.1f });
        processInBlocks (*p, signal, 512);
        return steadyAmplitude (signal, 0, 4000.0, fs);
    };
    const double heard = 0.1 * bellGain12;

    EXPECT_NEAR (run(), heard, 1e-3);

    p->setSolo (0, true); // band 0 alone: its band-pass at 500 Hz barely passes 4 kHz
    EXPECT_LT (run(), 0.05);

    p->removeBand (0);
    EXPECT_GE (kyrel_test::plainValue (*p, "solo0"), 0.5f); // removing keeps the switch
    EXPECT_NEAR (run(), heard, 1e-3);

    setParam (*p, "solo37", 1.0f); // an empty slot soloed
    EXPECT_NEAR (run(), heard, 1e-3);

    p->addBand (0.0f); // takes slot 0 again as a fresh band: not soloed, flat
    EXPECT_EQ (p->selectedBand.load(), 0);
    EXPECT_LT (kyrel_test::plainValue (*p, "solo0"), 0.5f);
    EXPECT_NEAR (run(), heard, 1e-3);
}

// A gain change ramps linearly over 20 ms of the band rate, and the filter follows it in steps
// of 32 samples.
TEST (BlockProcessing, GainRampsOverTwentyMillisecondsInStepsOf32)
{
    struct Case
    {
        double fs;
        int oversamplingIndex;
        int expectedSteps;
    };
    const Case cases[] = { { 48000.0, 0, 959 }, { 44100.0, 0, 881 }, { 48000.0, 1, 1919 } };

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor (c.fs, 64, 2);
        setParam (*p, "oversampling", static_cast<float> (c.oversamplingIndex));
        setBand (*p, { 0, 0, 1, 1000.0f, 0.0f, 1.0f, 0 });
        juce::AudioBuffer<float> settle (2, 4096);
        settle.clear();
        processInBlocks (*p, settle, 64); // the factor change takes effect

        auto& band = p->bands[0];
        ASSERT_FALSE (band.gainSmoother.isSmoothing());
        setParam (*p, "gain0", 12.0f);

        // One host sample per block, so every band-rate step can be watched.
        const int factor = 1 << c.oversamplingIndex;
        int bandSamples = 0, stepsToTarget = -1;
        float lastM1 = band.mainFilter.stages[0].m1;
        juce::AudioBuffer<float> one (2, 1);
        juce::MidiBuffer midi;
        const int phase = band.samplesSinceUpdate;

        while (bandSamples < 3000)
        {
            one.clear();
            p->processBlock (one, midi);
            bandSamples += factor;

            if (stepsToTarget < 0 && !band.gainSmoother.isSmoothing())
                stepsToTarget = bandSamples;

            const float m1 = band.mainFilter.stages[0].m1;
            if (m1 != lastM1)
            {
                // A redesign happens on the first sample of a 32-sample period.
                bool onPeriodStart = false;
                for (int j = bandSamples - factor; j < bandSamples; ++j)
                    onPeriodStart = onPeriodStart || (phase + j) % 32 == 0;
                EXPECT_TRUE (onPeriodStart) << "band sample " << bandSamples;
                lastM1 = m1;
            }
        }

        // With one host sample per block the ramp end is seen to within one block.
        EXPECT_GE (stepsToTarget, c.expectedSteps) << c.fs;
        EXPECT_LT (stepsToTarget, c.expectedSteps + factor) << c.fs;
        EXPECT_EQ (band.gainSmoother.getCurrentValue(), 12.0f);

        SVFilter designed;
        designed.setCoefficients (band.sampleRate, 1000.0f, 12.0f, 1.0f, FilterType::Bell);
        EXPECT_EQ (band.mainFilter.stages[0].m1, designed.m1);
    }
}

// The first processed block after prepare starts at the parameter values; a change after that
// ramps. Preparing again starts the bands afresh at their values.
TEST (BlockProcessing, BandsStartAtTheirValuesAfterPrepare)
{
    auto p = makePreparedProcessor (48000.0, 512, 2);
    setBand (*p, { 0, 0, 1, 2000.0f, 6.0f, 1.5f, 0 });
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    EXPECT_FALSE (p->bands[0].gainSmoother.isSmoothing());
    EXPECT_EQ (p->bands[0].gainSmoother.getCurrentValue(), 6.0f);
    EXPECT_EQ (p->bands[0].frequencySmoother.getCurrentValue(), 2000.0f);
    EXPECT_EQ (p->bands[0].qSmoother.getCurrentValue(), kyrel_test::plainValue (*p, "q0"));

    setParam (*p, "gain0", 0.0f);
    p->processBlock (block, midi);
    EXPECT_TRUE (p->bands[0].gainSmoother.isSmoothing());

    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->bands[0].samplesSinceUpdate, 32);
    setParam (*p, "gain0", -3.0f);
    p->processBlock (block, midi);
    EXPECT_FALSE (p->bands[0].gainSmoother.isSmoothing());
    EXPECT_EQ (p->bands[0].gainSmoother.getCurrentValue(), -3.0f);
}

// With "range" 3 dB a 30 dB detector result lowers the band by 3 dB; switching the dynamics off
// publishes 0 at the next redesign without clearing the detector.
TEST (BlockProcessing, DynamicOffsetIsCappedByRangeAndDropsWhenSwitchedOff)
{
    const double fs = 48000.0;
    auto p = makePreparedProcessor (fs, 512, 2);
    setBand (*p, { 0, 0, 1, 1000.0f, 2.0f, 1.0f, 0, true, -40.0f, 20.0f, 1.0f, 50.0f, 0.0f, 3.0f });

    auto loud = sineBuffer (1000.0, fs, 24000, { 0.5f, 0.5f });
    processInBlocks (*p, loud, 512);
    auto& band = p->bands[0];
    EXPECT_GT (band.detector.reductionDb, 20.0f);
    EXPECT_EQ (band.dynamicReductionDb.load(), 3.0f);
    SVFilter lowered;
    lowered.setCoefficients (fs, 1000.0f, 2.0f - 3.0f, 1.0f, FilterType::Bell);
    EXPECT_EQ (band.mainFilter.stages[0].m1, lowered.m1);

    // Without a cap the whole result applies.
    setParam (*p, "range0", 0.0f);
    auto more = sineBuffer (1000.0, fs, 4800, { 0.5f, 0.5f });
    processInBlocks (*p, more, 512);
    EXPECT_GT (band.dynamicReductionDb.load(), 15.0f);

    setParam (*p, "dynamicEnabled0", 0.0f);
    const float envelope = band.detector.envelope;
    auto quiet = sineBuffer (1000.0, fs, 512, { 0.0f, 0.0f });
    processInBlocks (*p, quiet, 512);
    EXPECT_EQ (band.dynamicReductionDb.load(), 0.0f);
    EXPECT_EQ (band.detector.envelope, envelope);
}

//==============================================================================
TEST (BlockProcessing, OutputGainScalesOutputAndOutputTapOnly)
{
    auto p = makePreparedProcessor (48000.0, 512, 2);
    setParam (*p, "output", -24.0f);
    auto signal = programme (2, 4096, 48000.0);
    const auto input = copyOf (signal);
    processInBlocks (*p, signal, 512);

    const float gain = std::pow (10.0f, -1.2f);
    EXPECT_NEAR (gain, 0.0631f, 1e-4f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_FLOAT_EQ (signal.getSample (ch, i), input.getSample (ch, i) * gain);

    ASSERT_TRUE (p->analyserInputReady.load());
    ASSERT_TRUE (p->analyserOutputReady.load());
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (p->analyserInputBlock[i], input.getSample (0, i));
        ASSERT_EQ (p->analyserOutputBlock[i], signal.getSample (0, i));
    }
}

// A full fifo is handed over only while the display has taken the last one: with the display
// closed later blocks are dropped, and once it clears the flag the next full fifo arrives.
TEST (BlockProcessing, AnalyserTapsDropBlocksWhileTheDisplayIsBehind)
{
    auto p = makePreparedProcessor (48000.0, 1000, 1);
    juce::AudioBuffer<float> ramp (1, 3 * 4096 + 500);
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        ramp.setSample (0, i, static_cast<float> (i));

    juce::AudioBuffer<float> part (ramp.getArrayOfWritePointers(), 1, 0, 2 * 4096);
    processInBlocks (*p, part, 1000);
    ASSERT_TRUE (p->analyserInputReady.load());
    EXPECT_EQ (p->analyserInputBlock[0], 0.0f); // the first block, not the second
    EXPECT_EQ (p->analyserInputBlock[4095], 4095.0f);

    p->analyserInputReady.store (false); // the display took it
    juce::AudioBuffer<float> rest (ramp.getArrayOfWritePointers(), 1, 2 * 4096, 4096 + 500);
    processInBlocks (*p, rest, 1000);
    ASSERT_TRUE (p->analyserInputReady.load());
    EXPECT_EQ (p->analyserInputBlock[0], static_cast<float> (2 * 4096));
    EXPECT_EQ (p->analyserInputBlock[4095], static_cast<float> (3 * 4096 - 1));
    EXPECT_EQ (p->analyserInputFifoIndex, 500);
}

TEST (BlockProcessing, BypassPassesInputBitExactlyAndFreezesTheBands)
{
    for (const float oversampling : { 0.0f, 2.0f })
    {
        SCOPED_TRACE (oversampling);
        auto p = makePreparedProcessor (48000.0, 512, 2);
        setBand (*p, { 0, 0, 1, 1000.0f, 12.0f, 1.0f, 0, true, -40.0f });
        setParam (*p, "oversampling", oversampling);
        setParam (*p, "output", 6.0f);
        auto warm = programme (2, 4096, 48000.0, 9);
        const auto warmInput = copyOf (warm);
        processInBlocks (*p, warm, 512);

        const auto frozen = p->bands[0].mainFilter.stages[0].ic1eq;
        const auto envelope = p->bands[0].detector.envelope;
        setParam (*p, "bypass", 1.0f);
        p->analyserInputReady = false;
        p->analyserOutputReady = false;

        auto signal = programme (2, 4096, 48000.0, 10);
        const auto input = copyOf (signal);
        processInBlocks (*p, signal, 512);

        // The bypassed signal is the input, bit for bit, delayed by exactly the latency the
        // processor reports (none without oversampling), so that a host's delay compensation
        // keeps it in time; the samples before the switch continue seamlessly.
        const int latency = p->getLatencySamples();
        EXPECT_EQ (latency > 0, oversampling > 0.0f);
        auto inputAt = [&] (int ch, int i)
        { return i >= 0 ? input.getSample (ch, i) : warmInput.getSample (ch, warmInput.getNumSamples() + i); };

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (signal.getSample (ch, i), inputAt (ch, i - latency)) << "channel " << ch << ", sample " << i;

        EXPECT_EQ (p->bands[0].mainFilter.stages[0].ic1eq, frozen);
        EXPECT_EQ (p->bands[0].detector.envelope, envelope);
        ASSERT_TRUE (p->analyserInputReady.load() && p->analyserOutputReady.load());
        for (int i = 0; i < 4096; ++i)
        {
            ASSERT_EQ (p->analyserInputBlock[i], input.getSample (0, i));
            ASSERT_EQ (p->analyserOutputBlock[i], inputAt (0, i - latency));
        }
    }
}

// Switching bypass while oversampling must not move the signal in time: a host compensates the
// reported latency whether or not the plug-in is bypassed.
TEST (BlockProcessing, BypassKeepsTheReportedLatency)
{
    auto p = makePreparedProcessor (48000.0, 256, 1);
    setParam (*p, "oversampling", 3.0f);

    auto peakPosition = [&] (bool bypassed)
    {
        setParam (*p, "bypass", bypassed ? 1.0f : 0.0f);
        juce::AudioBuffer<float> impulse (1, 2048);
        impulse.clear();
        impulse.setSample (0, 300, 1.0f);
        processInBlocks (*p, impulse, 256);
        int peak = 0;
        for (int i = 1; i < impulse.getNumSamples(); ++i)
            if (std::abs (impulse.getSample (0, i)) > std::abs (impulse.getSample (0, peak)))
                peak = i;
        return peak;
    };

    peakPosition (false); // the factor change takes effect, the resampler settles
    const int latency = p->getLatencySamples();
    ASSERT_GT (latency, 0);
    EXPECT_EQ (peakPosition (false), 300 + latency);
    EXPECT_EQ (peakPosition (true), 300 + latency);
    EXPECT_EQ (peakPosition (false), 300 + latency);
}

TEST (BlockProcessing, NoActiveBandAtUnityIsTransparent)
{
    for (int channels : { 1, 2 })
    {
        auto p = makePreparedProcessor (44100.0, 256, channels);
        setParam (*p, "solo4", 1.0f);
        setParam (*p, "mute4", 1.0f);
        auto signal = programme (channels, 5000, 44100.0);
        const auto input = copyOf (signal);
        processInBlocks (*p, signal, 256);
        EXPECT_TRUE (identical (signal, input));
    }
}

//==============================================================================
// The reported latency is what the resampler really delays the audio band by: a band-limited
// impulse through the whole processor peaks exactly there, and a tone comes out shifted by it.
TEST (BlockProcessing, ReportedLatencyIsTheMeasuredDelay)
{
    for (double fs : { 44100.0, 48000.0 })
        for (int index = 0; index <= 3; ++index)
        {
            auto p = makePreparedProcessor (fs, 512, 2);
            setParam (*p, "oversampling", static_cast<float> (index));
            p->prepareToPlay (fs, 512);
            const int latency = p->getLatencySamples();
            SCOPED_TRACE ("index " + juce::String (index) + " at " + juce::String (fs));

            if (index == 0)
            {
                EXPECT_EQ (latency, 0);
                EXPECT_TRUE (p->oversampler.current() == nullptr);
            }
            else
            {
                EXPECT_EQ (static_cast<int> (p->oversampler.current()->getOversamplingFactor()), 1 << index);
                EXPECT_GT (latency, 0);
            }

            // An impulse with content up to a quarter of the rate (a Blackman-windowed sinc).
            juce::AudioBuffer<float> impulse (2, 4096);
            impulse.clear();
            for (int k = -40; k <= 40; ++k)
            {
                const double x = k;
                const double sinc = k == 0 ? 0.5 : std::sin (kyrel_test::pi * 0.5 * x) / (kyrel_test::pi * x);
                const double w = 0.42 + 0.5 * std::cos (kyrel_test::pi * x / 41.0) +
                                 0.08 * std::cos (2.0 * kyrel_test::pi * x / 41.0);
                for (int ch = 0; ch < 2; ++ch)
                    impulse.setSample (ch, 1000 + k, static_cast<float> (sinc * w));
            }
            processInBlocks (*p, impulse, 512);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* y = impulse.getReadPointer (ch);
                const auto peak =
                    std::max_element (y, y + 4096, [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ (static_cast<int> (peak - y) - 1000, latency);
            }

            // A 1 kHz tone: its phase delay is the latency to a small fraction of a sample.
            auto tone = sineBuffer (1000.0, fs, 8192, { 1.0f, 1.0f });
            processInBlocks (*p, tone, 512);
            double s = 0.0, c = 0.0;
            for (int i = 4096; i < 8192; ++i)
            {
                const double phase = 2.0 * kyrel_test::pi * 1000.0 * i / fs;
                s += tone.getSample (0, i) * std::sin (phase);
                c += tone.getSample (0, i) * std::cos (phase);
            }
            const double delay = -std::atan2 (c, s) * fs / (2.0 * kyrel_test::pi * 1000.0);
            EXPECT_NEAR (delay, latency, 0.05);
        }
}

TEST (BlockProcessing, OversamplingFactorChangesWhilePlaying)
{
    const double fs = 48000.0;
    auto p = makePreparedProcessor (fs, 256, 2);
    setBand (*p, { 0, 0, 1, 1000.0f, 6.0f, 1.0f, 0 });
    setParam (*p, "oversampling", 1.0f);
    auto signal = programme (2, 2048, fs);
    processInBlocks (*p, signal, 256);
    EXPECT_EQ (p->bands[0].sampleRate, 96000.0);
    const int latency2x = p->getLatencySamples();
    EXPECT_GT (latency2x, 0);
    ASSERT_NE (p->bands[0].mainFilter.stages[0].ic1eq, 0.0f);

    // Same factor again: nothing is switched or cleared.
    auto* resampler = p->oversampler.current();
    setParam (*p, "oversampling", 1.0f);
    juce::AudioBuffer<float> silent (2, 256);
    silent.clear();
    juce::MidiBuffer midi;
    p->processBlock (silent, midi);
    EXPECT_EQ (p->oversampler.current(), resampler);
    EXPECT_NE (p->bands[0].mainFilter.stages[0].ic1eq, 0.0f);

    // 4x: the prebuilt resampler, bands restarted at the new rate, latency updated.
    setParam (*p, "oversampling", 2.0f);
    silent.clear();
    p->processBlock (silent, midi);
    EXPECT_EQ (p->bands[0].sampleRate, 192000.0);
    EXPECT_EQ (p->oversampler.getFactor(), 4);
    EXPECT_GT (p->getLatencySamples(), latency2x);
    EXPECT_TRUE (p->bands[0].mainFilter.memoriesAreFinite());
    EXPECT_EQ (p->bands[0].mainFilter.stages[0].ic1eq, 0.0f); // cleared, then fed silence

    setParam (*p, "oversampling", 0.0f);
    p->processBlock (silent, midi);
    EXPECT_TRUE (p->oversampler.current() == nullptr);
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_EQ (p->bands[0].sampleRate, fs);

    // A mono layout builds a one-channel resampler.
    auto mono = makePreparedProcessor (fs, 256, 1);
    setParam (*mono, "oversampling", 3.0f);
    mono->prepareToPlay (fs, 256);
    ASSERT_TRUE (mono->oversampler.current() != nullptr);
    EXPECT_EQ (mono->oversampler.current()->numChannels, 1u);
}

//==============================================================================
// Hosts may send blocks longer than the size given to prepare. They are processed in pieces
// that fit the resampler, with the same result as the host sending the pieces itself.
TEST (BlockProcessing, BlocksLongerThanPreparedAreProcessedInPieces)
{
    for (int index : { 0, 2, 3 })
    {
        auto whole = makePreparedProcessor (48000.0, 256, 2);
        auto pieces = makePreparedProcessor (48000.0, 256, 2);
        for (auto* p : { whole.get(), pieces.get() })
        {
            setBand (*p, { 0, 0, 1, 1000.0f, 6.0f, 1.0f, 0, true, -40.0f });
            setBand (*p, { 1, 3, 3, 200.0f, 0.0f, 0.7f, 1 });
            setParam (*p, "oversampling", static_cast<float> (index));
            p->prepareToPlay (48000.0, 256);
        }

        auto a = programme (2, 3000, 48000.0);
        auto b = copyOf (a);
        processInBlocks (*whole, a, 1000); // four times the prepared size
        processInBlocks (*pieces, b, 1000);

        // The same result as 256-sample host blocks making up each 1000-sample block.
        auto c = programme (2, 3000, 48000.0);
        auto reference = makePreparedProcessor (48000.0, 256, 2);
        setBand (*reference, { 0, 0, 1, 1000.0f, 6.0f, 1.0f, 0, true, -40.0f });
        setBand (*reference, { 1, 3, 3, 200.0f, 0.0f, 0.7f, 1 });
        setParam (*reference, "oversampling", static_cast<float> (index));
        reference->prepareToPlay (48000.0, 256);
        for (int start = 0; start < 3000; start += 1000)
        {
            juce::AudioBuffer<float> hostBlock (c.getArrayOfWritePointers(), 2, start, 1000);
            processInBlocks (*reference, hostBlock, 256);
        }

        EXPECT_TRUE (identical (a, b)) << index;
        EXPECT_TRUE (identical (a, c)) << index;
    }
}

// A NaN or an infinity in the input must not leave any memory non-finite: the output is
// finite again from the next block on, with or without the resampler.
TEST (BlockProcessing, NonFiniteInputRecoversByTheNextBlock)
{
    const double fs = 48000.0;
    for (int index : { 0, 2 })
        for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE ("index " + juce::String (index) + ", " + juce::String (poison));
            auto p = makePreparedProcessor (fs, 512, 2);
            auto clean = makePreparedProcessor (fs, 512, 2);
            for (auto* q : { p.get(), clean.get() })
            {
                setBand (*q, { 0, 0, 1, 1000.0f, 6.0f, 1.0f, 0, true, -40.0f });
                setBand (*q, { 1, 3, 3, 100.0f, 0.0f, 0.7f, 1, true, -30.0f });
                setBand (*q, { 2, 1, 1, 300.0f, 4.0f, 0.7f, 2 });
                setBand (*q, { 3, 4, 2, 5000.0f, 0.0f, 1.0f, 4, true, -50.0f });
                setParam (*q, "oversampling", static_cast<float> (index));
                q->prepareToPlay (fs, 512);
            }

            auto warm = sineBuffer (1000.0, fs, 4096, { 0.5f, 0.4f });
            processInBlocks (*p, warm, 512);

            auto bad = sineBuffer (1000.0, fs, 512, { 0.5f, 0.4f });
            bad.setSample (0, 100, poison);
            bad.setSample (1, 300, -poison);
            processInBlocks (*p, bad, 512);

            for (int block = 0; block < 20; ++block)
            {
                auto next = sineBuffer (1000.0, fs, 512, { 0.5f, 0.4f });
                processInBlocks (*p, next, 512);
                ASSERT_TRUE (allFinite (next)) << "block " << block;
            }

            for (int slot = 0; slot < 4; ++slot)
            {
                const auto& band = p->bands[static_cast<size_t> (slot)];
                EXPECT_TRUE (band.mainFilter.memoriesAreFinite() && band.rightFilter.memoriesAreFinite() &&
                             band.detector.stateIsFinite())
                    << slot;
            }

            // And the bands work again: the same steady tone as a processor never poisoned.
            auto x = sineBuffer (1000.0, fs, 48000, { 0.5f, 0.4f });
            auto y = copyOf (x);
            processInBlocks (*p, x, 512);
            processInBlocks (*clean, y, 512);
            EXPECT_NEAR (steadyAmplitude (x, 0, 1000.0, fs), steadyAmplitude (y, 0, 1000.0, fs), 1e-3);
            EXPECT_NEAR (steadyAmplitude (x, 1, 1000.0, fs), steadyAmplitude (y, 1, 1000.0, fs), 1e-3);
        }
}

//==============================================================================
// The display thread takes the analyser blocks while the audio thread fills them. With the
// flags' release/acquire ordering every block it copies is complete: here, 4096 consecutive
// sample numbers. Run under ThreadSanitizer this must produce no report.
TEST (BlockProcessing, AnalyserHandOverThreaded)
{
    auto p = makePreparedProcessor (48000.0, 256, 1);
    std::atomic<bool> stop { false };
    std::atomic<int> taken { 0 };
    std::atomic<bool> torn { false };

    std::thread display (
        [&]
        {
            std::vector<float> copy (4096);
            while (!stop.load())
            {
                if (p->analyserInputReady.load (std::memory_order_acquire))
                {
                    std::copy (p->analyserInputBlock, p->analyserInputBlock + 4096, copy.begin());
                    p->analyserInputReady.store (false, std::memory_order_release);
                    for (int i = 1; i < 4096; ++i)
                        if (copy[static_cast<size_t> (i)] != copy[0] + static_cast<float> (i))
                            torn = true;
                    taken.fetch_add (1);
                }
                std::this_thread::yield();
            }
        });

    juce::AudioBuffer<float> block (1, 256);
    juce::MidiBuffer midi;

    // Runs until the display has taken enough blocks, however late the scheduler starts it. The
    // count wraps at 2^20 samples, a multiple of the 4096-sample hand-over, so every block holds
    // a run that float represents exactly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int sample = 0;
    while (taken.load() < 20 && std::chrono::steady_clock::now() < deadline)
    {
        for (int i = 0; i < 256; ++i)
            block.setSample (0, i, static_cast<float> (sample++ & ((1 << 20) - 1)));
        p->processBlock (block, midi);
        std::this_thread::yield();
    }

    stop = true;
    display.join();
    EXPECT_GT (taken.load(), 0);
    EXPECT_FALSE (torn.load());
}
