// The tail reported to hosts covers the ringing of the active bands after the input stops.
#include "PluginProcessor.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using kyrel_test::setParam;

// Turns band `slot` on and sets its frequency, gain, q, filter type and slope as plain values
// through the host-style setParam. Each ID comes from bandParameterID, so the same helper reaches
// any slot.
void setBand (KyrelAudioProcessor& p, int slot, float frequency, float gain, float q, int type = 0, int slope = 1)
{
    const auto id = [slot] (const char* base) { return KyrelAudioProcessor::bandParameterID (base, slot); };
    setParam (p, id ("active"), 1.0f);
    setParam (p, id ("frequency"), frequency);
    setParam (p, id ("gain"), gain);
    setParam (p, id ("q"), q);
    setParam (p, id ("filterType"), (float) type);
    setParam (p, id ("filterSlope"), (float) slope);
}

/** Plays 1 s of a sine at the band's frequency, then silence, and returns how long after the
    input stopped the output stays above -96 dBFS (the input peaks at 0 dBFS). */
double measuredRingSeconds (KyrelAudioProcessor& p, double frequency, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    // Integer division sets the tone's length: (int) 48000 / 512 = 93 blocks, or 47616 samples,
    // which is slightly under one second.
    const int toneBlocks = (int) rate / block;
    // The run length is also cut to whole blocks. For example, seconds = 8 gives 384000 / 512 =
    // 750 blocks.
    const int totalBlocks = (int) (seconds * rate) / block;
    // -96 dB as a linear amplitude, about 1.58e-5. The sine below peaks at 1.0.
    const float threshold = std::pow (10.0f, -96.0f / 20.0f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // If no output sample ever passes the threshold, lastLoud stays 0 and the result is negative:
    // (0 - 47616) / 48000 ≈ -0.99 s.
    long long lastLoud = 0, sample = 0;

    for (int b = 0; b < totalBlocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            // The phase comes from the absolute sample index, not from i alone, so the sine
            // continues across block edges with no jump.
            const float x =
                b < toneBlocks
                    ? (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (sample + i) / rate)
                    : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        // The block is processed in place, and only channel 0 of the result is checked below.
        p.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i, ++sample)
            if (std::abs (buffer.getSample (0, i)) > threshold)
                lastLoud = sample;
    }
    // Time from the first silent sample to the last loud one. For example, lastLoud = 200000 gives
    // (200000 - 47616) / 48000 ≈ 3.17 s.
    return (double) (lastLoud - (long long) toneBlocks * block) / rate;
}
} // namespace

// Each step changes the state left by the one before, so the order of the checks is part of the
// test.
TEST (TailLength, FollowsTheActiveBands)
{
    auto p = kyrel_test::makePreparedProcessor();
    // A prepared processor with no band switched on reports no tail at all.
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0) << "no band";

    setBand (*p, 0, 30.0f, 24.0f, 18.0f);
    const double narrowBoost = p->getTailLengthSeconds();
    EXPECT_GT (narrowBoost, 5.0);

    // Band 0 stays on at 30 Hz with Q 18 and only loses its boost, so it still rings, but for a
    // shorter time.
    setParam (*p, "gain0", 0.0f);
    const double flat = p->getTailLengthSeconds();
    EXPECT_GT (flat, 0.5);
    EXPECT_LT (flat, narrowBoost) << "less boost rings for less long";

    // Adding a short-ringing band leaves the value exactly unchanged, which shows the tail is the
    // longest band's tail and not a sum.
    setBand (*p, 1, 8000.0f, 6.0f, 0.7f);
    EXPECT_EQ (p->getTailLengthSeconds(), flat) << "the slowest band sets the tail";

    // With band 0 muted, only the 8 kHz band is left, and its tail must be under 50 ms.
    setParam (*p, "mute0", 1.0f);
    EXPECT_LT (p->getTailLengthSeconds(), 0.05) << "a muted band is not heard";

    setParam (*p, "active1", 0.0f);
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0) << "every band off again";

    setBand (*p, 2, 20.0f, 0.0f, 18.0f, 3, 3); // the slowest high pass there is
    EXPECT_GT (p->getTailLengthSeconds(), 0.1);
    // Even the longest case must stay within the processor's own cap.
    EXPECT_LE (p->getTailLengthSeconds(), KyrelAudioProcessor::maxTailSeconds);
}

TEST (TailLength, CoversTheRingingOfANarrowLowBoost)
{
    auto p = kyrel_test::makePreparedProcessor();
    setBand (*p, 0, 30.0f, 24.0f, 18.0f);
    const double reported = p->getTailLengthSeconds();
    // The measurement runs 3 s longer than the reported tail, so ringing that outlasts the report
    // would still be seen.
    const double measured = measuredRingSeconds (*p, 30.0, reported + 3.0);

    EXPECT_GT (measured, 2.6);
    EXPECT_GE (reported, measured);
    // The upper bound keeps the report near the measured ringing. For example, a measured 3 s
    // allows up to 4.6 s.
    EXPECT_LT (reported, measured * 1.5 + 0.1) << "not wildly longer than the ringing";
}

TEST (TailLength, IncludesTheOversamplingLatency)
{
    auto p = kyrel_test::makePreparedProcessor();
    // With no band on, oversampling latency is the only thing that can give a nonzero tail here.
    setParam (*p, "oversampling", 2.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // The latency is only updated inside processBlock, so one silent block must run before it is
    // read.
    p->processBlock (buffer, midi); // follows the factor
    ASSERT_GT (p->getLatencySamples(), 0);
    // The latency in samples is turned into seconds at the 48 kHz rate that makePreparedProcessor
    // uses by default.
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), p->getLatencySamples() / 48000.0);
}
