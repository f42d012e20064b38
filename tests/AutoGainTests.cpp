/*
 * Tests auto gain and the level meter. Stereo band-limited pink noise is rendered through four
 * curves with auto gain off and on, and the loudness is compared after the first second. The
 * offset calculation, its ramp when switched on, and states that lack the parameter are checked on
 * single processors.
 */
#include "CliSupport.h"
#include "MatchTestHelpers.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"
#include "dsp/LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kyrel_test;

namespace
{
// Every test here runs at this rate.
constexpr double fs = 48000.0;

/** Pink noise within 20 Hz to 20 kHz, the band the loudness is judged over: the generator's
    noise through 24 dB/oct Butterworth high and low passes (two Cookbook sections each). */
std::vector<float> bandLimitedPink (int numSamples, juce::int64 seed)
{
    // Four sections: two high passes at 20 Hz, then two low passes at 20 kHz. Q 0.5412 and 1.3066
    // are the pair for a 4th-order Butterworth.
    auto x = match_test::pinkNoise (numSamples, seed);
    const auto pass = [] (double f0, double q, bool high)
    {
        // Cookbook coefficients with alpha = sin(w0)/(2Q). A high pass has b1 = -(1+cos w0) and b0
        // = b2 = (1+cos w0)/2; a low pass has b1 = 1-cos w0 and b0 = b2 = (1-cos w0)/2.
        const double w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q);
        const double c = std::cos (w0), b1 = high ? -(1.0 + c) : 1.0 - c, b0 = std::abs (b1) / 2.0;
        return match_test::Biquad::fromCookbook (b0, b1, b0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    };
    // Each section filters the previous one's output.
    for (const bool high : { true, false })
        for (const double q : { 0.5412, 1.3066 })
            x = pass (high ? 20.0 : 20000.0, q, high).process (x);
    return x;
}

/** Stereo band-limited pink noise with uncorrelated channels. */
juce::AudioBuffer<float> stereoPink (int numSamples)
{
    juce::AudioBuffer<float> b (2, numSamples);
    // Different seeds make the two channels uncorrelated.
    const auto left = bandLimitedPink (numSamples, 11);
    const auto right = bandLimitedPink (numSamples, 12);
    b.copyFrom (0, 0, left.data(), numSamples);
    b.copyFrom (1, 0, right.data(), numSamples);
    return b;
}

/** RMS in dB over both channels, from `from` on (past the filters' start). */
double rmsDb (const juce::AudioBuffer<float>& b, int from)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < b.getNumSamples(); ++i)
            sum += static_cast<double> (b.getSample (ch, i)) * b.getSample (ch, i);
    // Mean square over every channel and sample from `from` on, in dB. With 6 s of input and from
    // = 48000, that is 5 s per channel.
    return 10.0 * std::log10 (sum / (b.getNumChannels() * (b.getNumSamples() - from)));
}

void setBand (KyrelAudioProcessor& p, int slot, int type, float frequency, float gain, float q, int slope = 1,
              int channelMode = 0)
{
    const auto s = juce::String (slot);
    setParam (p, "filterType" + s, static_cast<float> (type));
    setParam (p, "filterSlope" + s, static_cast<float> (slope));
    setParam (p, "channelMode" + s, static_cast<float> (channelMode));
    setParam (p, "frequency" + s, frequency);
    setParam (p, "gain" + s, gain);
    setParam (p, "q" + s, q);
    setParam (p, "active" + s, 1.0f);
}

void applyMatch (KyrelAudioProcessor& p)
{
    {
        // The profiles are written while holding matchEQ.lock. The reference is -20 dB below 200
        // Hz, -33 above 5 kHz and -30 between; the target is -34 below 1 kHz and -24 above.
        // applyMatchEQ returns an empty string on success.
        const juce::ScopedLock sl (p.matchEQ.lock);
        p.matchEQ.referenceProfile =
            match_test::makeProfile ([] (double f) { return f < 200.0 ? -20.0 : (f > 5000.0 ? -33.0 : -30.0); });
        p.matchEQ.targetProfile = match_test::makeProfile ([] (double f) { return f < 1000.0 ? -34.0 : -24.0; });
    }
    ASSERT_EQ (p.applyMatchEQ(), juce::String());
}

struct Curve
{
    const char* name;
    std::function<void (KyrelAudioProcessor&)> setUp;
};
} // namespace

TEST (AutoGain, PinkNoiseKeepsItsLoudnessThroughTheCurve)
{
    // Each curve must move the loudness by more than 1 dB on its own, and by less than 0.5 dB with
    // auto gain on.
    const std::vector<Curve> curves {
        { "+6 dB low shelf", [] (auto& p) { setBand (p, 0, 1, 150.0f, 6.0f, 0.707f); } },
        { "matched EQ", [] (auto& p) { applyMatch (p); } },
        { "-12 dB bell at 3 kHz, at 4x",
          [] (auto& p)
          {
              setBand (p, 4, 0, 3000.0f, -12.0f, 0.7f);
              setParam (p, "oversampling", 2.0f);
          } },
        { "24 dB/oct high pass and -6 dB side high shelf",
          [] (auto& p)
          {
              setBand (p, 0, 3, 250.0f, 0.0f, 0.707f, 3);
              setBand (p, 1, 2, 4000.0f, -6.0f, 0.707f, 1, 2);
          } },
    };

    const auto input = stereoPink (static_cast<int> (fs * 6));
    // The first second is left out of every RMS, so the filters' start does not count.
    const int settle = static_cast<int> (fs);
    const double inputDb = rmsDb (input, settle);

    for (const auto& curve : curves)
    {
        SCOPED_TRACE (curve.name);
        // A fresh processor for each run, so no state carries over from the other.
        for (const bool on : { false, true })
        {
            KyrelAudioProcessor p;
            p.setRateAndBufferSizeDetails (fs, 512);
            curve.setUp (p);
            setParam (p, "autoGain", on ? 1.0f : 0.0f);

            auto output = input;
            ASSERT_EQ (kyrel::cli::renderOffline (p, output, fs, 512), juce::String());
            const double change = rmsDb (output, settle) - inputDb;
            // Records the change under a key such as "+6_dB_low_shelf_on".
            RecordProperty (juce::String (curve.name).replaceCharacter (' ', '_').toStdString() + (on ? "_on" : "_off"),
                            juce::String (change, 3).toStdString());

            if (on)
                EXPECT_NEAR (change, 0.0, 0.5);
            else
                EXPECT_GT (std::abs (change), 1.0) << "the curve should change the loudness by itself";
        }
    }
}

TEST (AutoGain, OffsetFollowsTheSettingsAndIsLimited)
{
    KyrelAudioProcessor p;
    // A processor with no bands gives exactly 0.
    EXPECT_EQ (p.updateAutoGainOffset(), 0.0f) << "flat";

    setBand (p, 0, 0, 1000.0f, 6.0f, 1.0f);
    const float one = p.updateAutoGainOffset();
    EXPECT_LT (one, -0.5f);

    // Muting the bell brings the offset back to exactly 0; unmuting restores it for the next
    // check.
    setParam (p, "mute0", 1.0f);
    EXPECT_EQ (p.updateAutoGainOffset(), 0.0f) << "a muted band adds nothing";
    setParam (p, "mute0", 0.0f);

    // Exact equality: a dynamic band's offset comes from its set gain, not from its reduction.
    setParam (p, "dynamicEnabled0", 1.0f);
    EXPECT_EQ (p.updateAutoGainOffset(), one) << "a dynamic band counts at its set gain";

    // Two low passes at 20 Hz take nearly everything away; the offset stops at the limit.
    setBand (p, 1, 4, 20.0f, 0.0f, 0.707f, 3);
    // The offset stops at +24 dB however much the low passes remove.
    setBand (p, 2, 4, 20.0f, 0.0f, 0.707f, 3);
    EXPECT_EQ (p.updateAutoGainOffset(), 24.0f);
}

TEST (AutoGain, SwitchingOnRampsTheOffsetInWithoutAStep)
{
    // Blocks of 480 samples are 10 ms, so six blocks cover 60 ms.
    auto p = makePreparedProcessor (fs, 480);
    setBand (*p, 0, 0, 1000.0f, 12.0f, 0.5f);
    const float offset = p->updateAutoGainOffset();
    ASSERT_LT (offset, -3.0f);
    // With no band active, the output level is the auto gain offset alone.
    setParam (*p, "active0", 0.0f); // flat curve, so the output shows the offset alone
    setParam (*p, "autoGain", 1.0f);

    // The offset of the settings when the ramp started is kept, and reached within 50 ms.
    juce::AudioBuffer<float> ones (2, 480);
    juce::MidiBuffer midi;
    std::vector<float> firstSamples;
    // The buffer is refilled each block because processBlock works in place.
    for (int block = 0; block < 6; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 480);
        p->processBlock (ones, midi);
        firstSamples.push_back (ones.getSample (0, 0));
    }

    // The first sample starts at unity, and each block's first sample may only fall.
    EXPECT_EQ (firstSamples.front(), 1.0f);
    for (size_t i = 1; i < firstSamples.size(); ++i)
        EXPECT_LE (firstSamples[i], firstSamples[i - 1]);
    // The right channel's last sample, in dB, must match the offset to within 1e-4 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (ones.getSample (1, 479)), offset, 1.0e-4);
}

TEST (AutoGain, OlderStatesLoadWithAutoGainOff)
{
    KyrelAudioProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // The element whose "id" is autoGain is removed, which gives a state without that parameter.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "autoGain")
        {
            xml->removeChildElement (child, true);
            break;
        }
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    KyrelAudioProcessor restored;
    // Auto gain is on before the load, so reading 0 afterwards shows that the load switched it
    // off.
    setParam (restored, "autoGain", 1.0f);
    restored.setStateInformation (old.getData(), static_cast<int> (old.getSize()));
    EXPECT_EQ (plainValue (restored, "autoGain"), 0.0f);
}

//==============================================================================
TEST (LevelMeter, PeakAndRmsOfASineThenTheFall)
{
    LevelMeter meter;
    meter.prepare (fs);

    // Amplitude 0.5 gives a peak of 20 log10(0.5) = -6.02 dB and an RMS of 0.5/sqrt 2, which is
    // -9.03 dB.
    const auto tone = sine (997.0, fs, static_cast<int> (3 * fs), 0.5);
    const float* channels[] = { tone.data(), tone.data() };
    meter.process (channels, 2, static_cast<int> (tone.size()));
    EXPECT_NEAR (meter.getPeakDb(), -6.02f, 0.01f);
    EXPECT_NEAR (meter.getRmsDb(), -9.03f, 0.05f);

    // Half a second of silence: the peak falls 10 dB, the power by e^(-0.5 / 0.3).
    std::vector<float> silence (static_cast<size_t> (fs / 2));
    const float* quiet[] = { silence.data(), silence.data() };
    // After 0.5 s of silence the peak is 10 dB lower, and the power has decayed with a 0.3 s time
    // constant.
    meter.process (quiet, 2, static_cast<int> (silence.size()));
    EXPECT_NEAR (meter.getPeakDb(), -16.02f, 0.05f);
    EXPECT_NEAR (meter.getRmsDb(), -9.03f + 10.0f * std::log10 (std::exp (-0.5f / 0.3f)), 0.1f);

    // A non-finite sample reads as full scale and leaves the meter finite.
    silence[10] = std::numeric_limits<float>::quiet_NaN();
    // Only one channel is passed, and it carries the NaN at sample 10.
    meter.process (quiet, 1, static_cast<int> (silence.size()));
    EXPECT_EQ (meter.getPeakDb(), 0.0f);
    EXPECT_TRUE (std::isfinite (meter.getRmsDb()));
}
