// `kyrel-eq response` end to end, through the built binary.
#include "CliSupport.h"
#include "EQResponse.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <complex>

using kyrel_test::runCli;
using kyrel_test::TempDir;

namespace
{
// One printed line: a frequency in Hz and a level in dB.
struct Point
{
    double frequency, db;
};

// Lines are tab-separated pairs. trimEnd drops the final newline so no empty line is parsed.
std::vector<Point> parseResponse (const juce::String& output)
{
    std::vector<Point> points;
    for (const auto& line : juce::StringArray::fromLines (output.trimEnd()))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        EXPECT_EQ (fields.size(), 2) << line;
        points.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue() });
    }
    return points;
}

// args is taken by value, so the caller's array is untouched. Each setting becomes a "--set" pair.
juce::StringArray withSettings (juce::StringArray args, const juce::StringArray& settings)
{
    for (const auto& s : settings)
        args.addArray ({ "--set", s });
    return args;
}
} // namespace

TEST (ResponseCommand, RefusesBadUsageWithStatus2AndFailsOnBadSettingsWithStatus1)
{
    // Point counts of 1, 2.5, "many" and 1000001 are refused, as are a non-numeric or too-low
    // rate, an unknown option, a stray positional argument, --set without a value and an unknown
    // channel.
    const juce::StringArray usage[] = {
        { "response", "--points", "1" },       { "response", "--points", "2.5" }, { "response", "--points", "many" },
        { "response", "--points", "1000001" }, { "response", "--rate", "abc" },   { "response", "--rate", "100" },
        { "response", "--colour", "red" },     { "response", "extra.txt" },       { "response", "--set" },
        { "response", "--channel", "centre" },
    };
    for (const auto& args : usage)
    {
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 2) << args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_TRUE (result.output.contains ("Usage:")) << args.joinIntoString (" ");
    }

    TempDir tmp;
    // These parse as usage but fail when applied, so they give status 1 without the usage text.
    const juce::StringArray failures[] = {
        { "response", "--set", "noSuchParameter=1" },
        { "response", "--state", (tmp / "missing.kyeq").getFullPathName() },
    };
    for (const auto& args : failures)
    {
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 1) << args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_FALSE (result.output.contains ("Usage:"));
    }
}

TEST (ResponseCommand, PrintsLogSpacedPointsFrom20HzTo20kHz)
{
    // Only stdout is captured, so the output parses as data.
    const auto flat = runCli ({ "response" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (flat.exitCode, 0);
    const auto points = parseResponse (flat.output);
    ASSERT_EQ (points.size(), 256u);
    EXPECT_DOUBLE_EQ (points.front().frequency, 20.0);
    EXPECT_DOUBLE_EQ (points.back().frequency, 20000.0);
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ (points[i].db, 0.0) << i;
        {
            // Point i lies at 20·1000^(i/255), so i = 0 gives 20 and i = 255 gives 20000. The
            // tolerance allows for three printed decimals plus float rounding.
            const double expected = 20.0 * std::pow (1000.0, i / 255.0); // printed to 3 decimals from a float
            EXPECT_NEAR (points[i].frequency, expected, 0.0005 + 1e-6 * expected) << i;
        }
    }

    const auto five = runCli ({ "response", "--points", "5", "--set", "active3=1", "--set", "gain3=6" },
                              juce::ChildProcess::wantStdOut);
    ASSERT_EQ (five.exitCode, 0);
    const auto bell = parseResponse (five.output);
    ASSERT_EQ (bell.size(), 5u);
    // With 5 points the middle one (i = 2) is 20·1000^0.5 = 632.456.
    EXPECT_NEAR (bell[2].frequency, 632.456, 0.001);
    // The expected curve comes from default band parameters with only the gain changed, evaluated
    // at 48000 Hz.
    EQBand::Params defaultBell;
    defaultBell.gain = 6.0f;
    for (const auto& point : bell)
        EXPECT_NEAR (point.db, EQResponse::bandDb (defaultBell, static_cast<float> (point.frequency), { 48000.0, 0 }),
                     1e-4);
}

// The printed curve against an impulse rendered with the same settings: the render's spectrum,
// evaluated at each printed frequency, is the printed level.
TEST (ResponseCommand, MatchesTheSpectrumOfARenderedImpulse)
{
    const juce::StringArray settings {
        "active0=1",        "filterType0=2",  "frequency0=1000", "gain0=6",         "q0=2",          "active1=1",
        "filterType1=3",    "filterSlope1=0", "frequency1=200",  "active2=1",       "filterType2=4", "filterSlope2=3",
        "frequency2=12000", "q2=1.5",         "active3=1",       "frequency3=3000", "gain3=-4",      "q3=3"
    };
    const double rate = 44100.0;
    // The impulse sits half a second in, and 32768 samples from it form the measured response.
    const int start = 22050, length = 32768;

    TempDir tmp;
    juce::AudioBuffer<float> impulse (2, start + length);
    impulse.clear();
    impulse.setSample (0, start, 1.0f);
    impulse.setSample (1, start, 1.0f);
    ASSERT_TRUE (kyrel::cli::writeWavFile (tmp / "impulse.wav", impulse, rate, 32).isEmpty());

    const auto render = runCli (withSettings (
        { "render", (tmp / "impulse.wav").getFullPathName(), (tmp / "out.wav").getFullPathName() }, settings));
    ASSERT_EQ (render.exitCode, 0) << render.output;
    kyrel::cli::AudioData out;
    ASSERT_TRUE (kyrel::cli::readAudioFile (tmp / "out.wav", out).isEmpty());

    const auto printed = runCli (withSettings ({ "response", "--rate", "44100", "--points", "64" }, settings),
                                 juce::ChildProcess::wantStdOut);
    ASSERT_EQ (printed.exitCode, 0);
    const auto points = parseResponse (printed.output);
    ASSERT_EQ (points.size(), 64u);

    const float* h = out.samples.getReadPointer (0, start);
    int compared = 0;
    for (const auto& point : points)
    {
        std::complex<double> sum;
        // A direct DFT at each printed frequency, which need not fall on a bin.
        for (int n = 0; n < length; ++n)
            sum += static_cast<double> (h[n]) * std::polar (1.0, -2.0 * kyrel_test::pi * point.frequency * n / rate);

        // Only levels above -60 dB are compared, and at least 51 of the 64 must qualify.
        if (point.db > -60.0)
        {
            EXPECT_NEAR (point.db, kyrel_test::toDb (std::abs (sum)), 0.1) << point.frequency << " Hz";
            ++compared;
        }
    }
    EXPECT_GT (compared, 50);
}

TEST (ResponseCommand, ChannelPrintsTheCurveOfOneChannel)
{
    // A Side-only bell: mid content is untouched, side content gets the bell.
    const juce::StringArray settings { "active0=1", "frequency0=2000", "gain0=4", "channelMode0=Side" };
    const auto curve = [&] (const char* channel)
    {
        const auto run = runCli (withSettings ({ "response", "--points", "31", "--channel", channel }, settings),
                                 juce::ChildProcess::wantStdOut);
        EXPECT_EQ (run.exitCode, 0) << channel;
        return parseResponse (run.output);
    };

    const auto all = curve ("all"), mid = curve ("mid"), side = curve ("side"), left = curve ("left");
    ASSERT_EQ (all.size(), 31u);
    ASSERT_EQ (mid.size(), 31u);
    ASSERT_EQ (side.size(), 31u);
    ASSERT_EQ (left.size(), 31u);
    // With 31 points, i = 20 is 20·1000^(20/30) = 2000 Hz, where the bell peaks at its 4 dB gain.
    EXPECT_NEAR (side[20].frequency, 2000.0, 0.001);
    EXPECT_NEAR (side[20].db, 4.0, 1e-4);
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ (mid[i].db, 0.0) << i;
        EXPECT_EQ (left[i].db, 0.0) << i;
        // Exact equality: the side curve is the whole curve, while mid and left stay flat at 0 dB.
        EXPECT_EQ (side[i].db, all[i].db) << i;
    }
}
