/*
 * Tests MatchFit, the step that turns a reference and a target profile into sixteen EQ bands. It
 * does so both through the processor's Apply Match and by calling MatchFit::fit directly. Audio
 * tests capture real signals into a prepared processor and read the bands back from its
 * parameters; profile tests build curves with makeProfile or bumpyTarget and inspect the returned
 * bands. They check that a known EQ is undone, that identical input gives no correction, that the
 * limit scales the whole curve, and that dynamic bands appear only for deep cuts with intermittent
 * statistics. The classic fit's output must also stay bit for bit as recorded for every case in
 * match_test::fitCases.
 */
#include "BandResponse.h"
#include "MatchEQ.h"
#include "MatchFitCases.h"
#include "MatchTestHelpers.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using Capture = MatchEQ::Capture;
using match_test::Biquad;

namespace
{
// Every direct fit through the helper below runs at this rate, the rate for which
// bandIndexFrequency gives the grid.
constexpr double fs = 48000.0;

// Copies frequency, gain, Q, dynamic flag and range of each active slot, in slot order, into fit
// bands so summedBellDb can evaluate the applied EQ; all other Band fields keep their defaults.
std::vector<MatchEQ::Band> bandsFromParameters (KyrelAudioProcessor& p)
{
    std::vector<MatchEQ::Band> bands;
    for (int slot : p.getActiveBandSlots())
    {
        const auto b = p.getBandParams (slot);
        MatchEQ::Band band;
        band.frequency = b.frequency;
        band.gain = b.gain;
        band.q = b.q;
        band.dynamic = b.dynamicEnabled;
        band.range = b.range;
        bands.push_back (band);
    }
    return bands;
}

// Fits at fs, with default settings unless some are given.
MatchFit::Outcome fit (const MatchEQ::Profile& reference, const MatchEQ::Profile& target,
                       MatchEQ::Settings settings = {})
{
    return MatchFit::fit (reference, target, settings, fs);
}

int numDynamic (const MatchFit::Outcome& f)
{
    // Counts the bands marked dynamic.
    return static_cast<int> (std::count_if (f.bands.begin(), f.bands.end(), [] (auto& b) { return b.dynamic; }));
}

double bandIndexFrequency (int n)
{
    // Sixteen log-spaced points from 30 Hz (n = 0) to 16 kHz (n = 15); log2 (16000 / 30) / 15 is
    // about 0.6, so neighbours lie about 0.6 octave apart.
    return 30.0 * std::pow (16000.0 / 30.0, n / 15.0); // the fitter's grid at 48 kHz
}

// A target level curve: flat with narrow bumps (dB) at the given frequencies.
MatchEQ::Profile bumpyTarget (const std::vector<std::pair<double, double>>& bumps)
{
    // Starts flat at -40 dB and adds each bump as a Gaussian 0.25 octave wide, so bumps an octave
    // or more apart barely overlap.
    auto target = match_test::makeProfile (
        [&] (double f)
        {
            double db = -40.0;
            for (const auto& [centre, height] : bumps)
            {
                const double octaves = std::log2 (f / centre);
                db += height * std::exp (-0.5 * (octaves / 0.25) * (octaves / 0.25));
            }
            return db;
        });
    // Statistics marking every point intermittent, so dynamic bands are allowed wherever the
    // levels call for them.
    target.temporal = match_test::intermittentEverywhere();
    return target;
}
} // namespace

TEST (MatchFitThreaded, ApplyMatchUndoesAKnownEqWithinOneDecibel)
{
    // Pink noise as reference, the same noise through +6 dB low shelf at 150 Hz and -8 dB bell
    // at 3 kHz as target: the fitted bells must be the inverse EQ, up to the overall level that
    // the match deliberately ignores.
    const auto pink = match_test::pinkNoise (36 * MatchEQ::blockLength);
    const auto shelf = Biquad::lowShelf (fs, 150.0, 6.0);
    const auto bell = Biquad::peaking (fs, 3000.0, -8.0, 1.0);
    // Shelf then bell, both on the same noise, form the known EQ the fit must invert.
    const auto target = bell.process (shelf.process (pink));

    auto p = kyrel_test::makePreparedProcessor (fs);
    match_test::capture (p->matchEQ, Capture::reference, pink);
    match_test::capture (p->matchEQ, Capture::target, target);

    // applyMatchEQ must return no error message.
    ASSERT_EQ (p->applyMatchEQ(), "");
    const auto bands = bandsFromParameters (*p);
    ASSERT_EQ (bands.size(), 16u);

    std::vector<double> residual;
    // Steps of 1/24 octave from 50 Hz to 12 kHz. Each residual adds the fitted bands to the EQ
    // that was applied, so a perfect inverse gives a flat line.
    for (double f = 50.0; f <= 12000.0; f *= std::pow (2.0, 1.0 / 24.0))
        residual.push_back (match_test::summedBellDb (bands, f, fs) + shelf.magnitudeDb (f, fs) +
                            bell.magnitudeDb (f, fs));

    // The overall level is free: centre the residual between its extremes.
    const auto [lowest, highest] = std::minmax_element (residual.begin(), residual.end());
    // Midway between the extremes: with every point within 1 dB of it, the residual's total spread
    // is at most 2 dB.
    const double offset = 0.5 * (*lowest + *highest);
    // The reported frequency is rebuilt from i with the loop's step, 50 x 2^(i / 24).
    for (size_t i = 0; i < residual.size(); ++i)
        EXPECT_NEAR (residual[i], offset, 1.0) << "at " << 50.0 * std::pow (2.0, i / 24.0) << " Hz";
}

TEST (MatchFit, IdenticalProfilesGiveNoCorrection)
{
    // The pink curve: -20 dB at 20 Hz, falling 3 dB per octave.
    const auto profile = match_test::makeProfile ([] (double f) { return -20.0 - 3.0 * std::log2 (f / 20.0); });
    auto target = profile;
    // The target has intermittent statistics, so the lack of dynamic bands below comes from equal
    // levels, not from missing statistics.
    target.temporal = match_test::intermittentEverywhere();

    const auto result = fit (profile, target);
    ASSERT_TRUE (result.error.isEmpty());
    ASSERT_EQ (result.bands.size(), 16u);
    // Every band must have exactly zero gain, be static, and keep Q 1.1.
    for (const auto& b : result.bands)
    {
        EXPECT_EQ (b.gain, 0.0f);
        EXPECT_FALSE (b.dynamic);
        EXPECT_FLOAT_EQ (b.q, 1.1f);
    }
    // The grid runs from 30 Hz up to about 16 kHz.
    EXPECT_FLOAT_EQ (result.bands.front().frequency, 30.0f);
    EXPECT_NEAR (result.bands.back().frequency, 16000.0f, 0.01f);
}

TEST (MatchFit, LimitScalesTheWholeCurve)
{
    // A flat reference. Against it, the target's cut at 100 Hz and boost at 2 kHz would need far
    // more than 1 dB.
    const auto reference = match_test::makeProfile ([] (double) { return -30.0; });
    const auto target = bumpyTarget ({ { 100.0, -12.0 }, { 2000.0, 10.0 } });

    MatchEQ::Settings settings;
    settings.limit = 1.0f;
    settings.smoothing = 0.3f;
    auto result = fit (reference, target, settings);
    ASSERT_TRUE (result.error.isEmpty());

    // Subtracting range gives each band's gain with its dynamic part fully engaged; bands with
    // zero range stay unchanged.
    auto engaged = result.bands; // dynamic bands fully pulled down
    for (auto& b : engaged)
        b.gain -= b.range;

    double peak = 0.0;
    // 512 log-spaced points from 20 Hz to 20 kHz; the peak is the largest absolute level of either
    // response.
    for (int k = 0; k < 512; ++k)
    {
        const double f = 20.0 * std::pow (20000.0 / 20.0, k / 511.0);
        peak = std::max ({ peak, std::abs (match_test::summedBellDb (result.bands, f, fs)),
                           std::abs (match_test::summedBellDb (engaged, f, fs)) });
    }
    // The 1e-6 allows for floating-point rounding at the limit itself.
    EXPECT_LE (peak, 1.0 + 1e-6);
    EXPECT_GT (peak, 0.95); // scaled to the limit, not far below it
}

TEST (MatchFit, DynamicBandSelection)
{
    // A flat -40 dB reference, so every bump in the target becomes a cut of the same size.
    const auto reference = match_test::makeProfile ([] (double) { return -40.0; });

    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> bumps;
        std::vector<int> expectedDynamic; // band indices, ascending
    };

    const Case cases[] = {
        // 0.6 octave apart: only the deeper cut turns dynamic.
        { "neighbours", { { bandIndexFrequency (6), 9.0 }, { bandIndexFrequency (7), 6.0 } }, { 6 } },
        // Five well separated cuts: the three deepest.
        { "five cuts",
          { { bandIndexFrequency (1), 4.0 },
            { bandIndexFrequency (4), 10.0 },
            { bandIndexFrequency (7), 5.0 },
            { bandIndexFrequency (10), 12.0 },
            { bandIndexFrequency (13), 8.0 } },
          { 4, 10, 13 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MatchEQ::Settings settings;
        settings.smoothing = 0.15f;
        const auto result = fit (reference, bumpyTarget (c.bumps), settings);
        ASSERT_TRUE (result.error.isEmpty());

        std::vector<int> dynamic;
        for (int n = 0; n < 16; ++n)
        {
            const auto& b = result.bands[static_cast<size_t> (n)];
            // A dynamic band must carry a positive range, ratio 3, knee 3 and a threshold from -60
            // to 0 dB; a static band must carry no range.
            if (b.dynamic)
            {
                dynamic.push_back (n);
                EXPECT_GT (b.range, 0.0f);
                EXPECT_FLOAT_EQ (b.ratio, 3.0f);
                EXPECT_FLOAT_EQ (b.knee, 3.0f);
                EXPECT_GE (b.threshold, -60.0f);
                EXPECT_LE (b.threshold, 0.0f);
            }
            else
            {
                EXPECT_EQ (b.range, 0.0f);
            }
        }
        // Indices are collected in ascending n, so the vector compares directly with the expected
        // list.
        EXPECT_EQ (dynamic, c.expectedDynamic);
    }
}

TEST (MatchFit, NoDynamicBandsWithoutStatisticsSteadyContentOrAmount)
{
    const auto reference = match_test::makeProfile ([] (double) { return -40.0; });
    // One 9 dB bump at band 5. The unmodified target must get at least one dynamic band, so each
    // variant below differs from it in one property only.
    auto target = bumpyTarget ({ { bandIndexFrequency (5), 9.0 } });
    ASSERT_GE (numDynamic (fit (reference, target)), 1);

    auto noStatistics = target;
    // Value-initialised temporal statistics, the state of a profile without them.
    noStatistics.temporal = {};
    EXPECT_EQ (numDynamic (fit (reference, noStatistics)), 0);

    auto steady = target;
    for (auto& r : steady.temporal.r)
        r = 4.9;
    EXPECT_EQ (numDynamic (fit (reference, steady)), 0);

    auto quiet = target;
    for (auto& m : quiet.temporal.m)
        m = -66.0;
    EXPECT_EQ (numDynamic (fit (reference, quiet)), 0);

    MatchEQ::Settings off;
    off.amount = 0.0f;
    // Amount 0 must remove every gain too, not just the dynamic bands.
    const auto none = fit (reference, target, off);
    EXPECT_EQ (numDynamic (none), 0);
    for (const auto& b : none.bands)
        EXPECT_EQ (b.gain, 0.0f);
}

TEST (MatchFitThreaded, IntermittentContentMakesBandsDynamicOnlyWithAThreeSecondTarget)
{
    // The target carries a 1 kHz tone burst that is on for 200 ms out of every 500 ms: its
    // long-term spectrum asks for a cut at 1 kHz, and its level there comes and goes.
    constexpr int length = 12 * 48000;
    const auto pink = match_test::pinkNoise (length);
    auto bursty = pink;
    // i % 24000 < 9600 adds the tone on samples 0 to 9599 of each 24000-sample period.
    for (int i = 0; i < length; ++i)
        if (i % 24000 < 9600)
            bursty[static_cast<size_t> (i)] +=
                0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs));

    // Builds a fresh processor, learns the full pink reference and the first targetSamples of the
    // bursty target, and applies the match.
    auto learn = [&] (int targetSamples)
    {
        auto p = kyrel_test::makePreparedProcessor (fs);
        match_test::capture (p->matchEQ, Capture::reference, pink);
        // A one-channel list with a sample count, so only the first targetSamples of bursty are
        // captured.
        match_test::capture (p->matchEQ, Capture::target, { bursty.data() }, targetSamples);
        EXPECT_EQ (p->applyMatchEQ(), "");
        return p;
    };

    const auto longTarget = learn (length);
    const auto dynamicSlots = longTarget->getActiveBandSlots();
    int numDyn = 0;
    for (int slot : dynamicSlots)
    {
        const auto b = longTarget->getBandParams (slot);
        if (b.dynamicEnabled)
        {
            ++numDyn;
            // Each dynamic band must sit within half an octave of the 1 kHz tone.
            EXPECT_NEAR (std::log2 (b.frequency / 1000.0), 0.0, 0.5);
        }
    }
    EXPECT_GE (numDyn, 1);
    EXPECT_LE (numDyn, 3);
    // The message counts the dynamic bands, matching the number found above.
    EXPECT_EQ (longTarget->matchResultMessage (""),
               "Match applied (" + juce::String (numDyn) + " dynamic). Bands are editable.");

    const auto shortTarget = learn (6 * MatchEQ::blockLength); // 2 s
    // The same burst pattern over two seconds must leave every band static.
    for (int slot : shortTarget->getActiveBandSlots())
        EXPECT_FALSE (shortTarget->getBandParams (slot).dynamicEnabled);
    EXPECT_EQ (shortTarget->matchResultMessage (""), "Match applied. Bands are editable.");
}

// The classic fit's bands for every path through it, bit for bit as they were before the
// precise fit was added beside it (saved sessions and users rely on them).
TEST (MatchFit, ClassicBandsAreUnchangedBitForBit)
{
    // One expected result per fit case: its name, its error text, and every field of every band.
    struct Expected
    {
        const char* name;
        const char* error;
        std::vector<MatchEQ::Band> bands; // frequency, gain, q, dynamic, threshold, ratio, attack, release, knee, range
    };

    // Hexadecimal float literals spell out each value's exact bits. Entries follow the order of
    // match_test::fitCases, and the last one expects only the error text and no bands.
    const Expected expected[] = {
        { "shelf and bell",
          "",
          {
              { 0x1.ep+4, 0x1.2cccdp+2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, 0x1p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2, 0x0p+0 },
              { 0x1.a54a34p+6, 0x1.8p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, 0x1.99999ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, -0x1.999998p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, -0x1.99999cp-4, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, -0x1.666668p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4488c2p+10, 0x1.2p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, -0x1.866668p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.766668p+2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, -0x1.e66668p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, 0x1.0cccccp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, -0x1p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, -0x1.666666p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "options at their edges",
          "",
          {
              { 0x1.ep+4, 0x1.666664p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, 0x1.ccccdp-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.a54a34p+6, 0x1.99999ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, 0x1.199998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1.99999ap-5, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, 0x1.99999ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, -0x1.19999ap-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4488c2p+10, -0x1.666668p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, 0x1.666664p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.8cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, -0x1.8p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, 0x1.99999ep-5, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, -0x1.999998p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, -0x1.333334p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "narrow smoothing at 8x",
          "",
          {
              { 0x1.ep+4, 0x1.30009ap-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.1a49b2p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, -0x1.5b6e68p-4, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.a54a34p+6, 0x1.ddb7cap-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, 0x1.1a49b2p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1.5b6e66p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, 0x1.0492cap-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, -0x1.1a49b2p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, 0x1.b24ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4488c2p+10, -0x1.71254cp-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, -0x1.5b6e66p-5, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.71254ep-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, 0x1.5b6e66p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, -0x1.5b6e66p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, -0x1.5b6e66p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, -0x1.86dc36p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "limit forces scaling",
          "",
          {
              { 0x1.ep+4, -0x1.0bd0cep+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.0bd0ccp+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, 0x1.f6d66ap+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.a54a34p+6, -0x1.321332p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, 0x1.0bd0cep+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1.e0f996p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, -0x1.47fp+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, 0x1.5dccccp-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, -0x1.aa519ap+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4488c2p+10, 0x1.e0f99ap-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, -0x1.47fp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.89866ap-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, -0x1.f6d66ap+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, -0x1.73a99ap-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, -0x1.898666p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, -0x1.47fp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "reference at 22.05 kHz",
          "",
          {
              { 0x1.ep+4, 0x1.8p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2, 0x0p+0 },
              { 0x1.5edad2p+5, 0x1.99999ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.0074d8p+6, -0x1.333334p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76e98ep+6, 0x1.4cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.120a8cp+7, 0x1.4cccccp-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.909e94p+7, -0x1.666664p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.24d4fp+8, 0x1.99999ep-5, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ac16dcp+8, -0x1.99999ap-4, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.38e928p+9, -0x1.a66668p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.c97154p+9, -0x1.b33334p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4e5dd6p+10, -0x1.e66668p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e8cf0cp+10, 0x1.0cccccp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.654b26p+11, -0x1.0cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.0529aep+12, 0x1.ccccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.7dcae6p+12, 0x1p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1712p+13, 0x1.4ccccep-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "codec cut, intermittent",
          "",
          {
              { 0x1.ep+4, 0x1.99999ap-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, -0x1p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, 0x1.333332p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.a54a34p+6, -0x1.33333p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, -0x1.333334p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1.8cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, -0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, -0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, -0x1.999998p+0, 0x1.19999ap+0, true, -0x1.c47198p+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.999998p+0 },
              { 0x1.4488c2p+10, -0x1.4ccccep-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, 0x1.e66668p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.133334p+0, 0x1.19999ap+0, true, -0x1.b4f116p+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.133334p+0 },
              { 0x1.1cd6ecp+12, 0x1.03333p+2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, 0x1.199998p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, 0x1.ccccccp-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, -0x1p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2, 0x0p+0 },
          } },
        { "speech, intermittent",
          "",
          {
              { 0x1.ep+4, -0x1.199998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.8cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, -0x1.266668p-1, 0x1.19999ap+0, true, -0x1.a936cp+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.266668p-1 },
              { 0x1.a54a34p+6, 0x1.0cccccp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4025eap+7, -0x1p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, -0x1.333334p-3, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.71c2bcp+8, -0x1.8cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, -0x1.066664p+1, 0x1.19999ap+0, true, -0x1.cdb19cp+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.066664p+1 },
              { 0x1.ab0fc8p+9, 0x1.199998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.4488c2p+10, -0x1.19999ap-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, 0x1.cccccep-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, 0x1.d99998p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.b0e99cp+12, 0x1.4cccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, -0x1.a66668p-1, 0x1.19999ap+0, true, -0x1.a52f46p+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.a66668p-1 },
              { 0x1.f4p+13, 0x1.999998p-2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "three deep intermittent bumps",
          "",
          {
              { 0x1.ep+4, 0x1.73333p+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.6cc368p+5, 0x1.999998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.153136p+6, 0x1.866666p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.a54a34p+6, -0x1.3cccdp+1, 0x1.19999ap+0, true, -0x1.a5f794p+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.3cccdp+1 },
              { 0x1.4025eap+7, -0x1.6ccccep+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.e6938p+7, 0x1p+2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2, 0x0p+0 },
              { 0x1.71c2bcp+8, 0x1.99999ep-5, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.18fd68p+9, 0x1.ccccccp+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ab0fc8p+9, -0x1.b33334p+1, 0x1.19999ap+0, true, -0x1.a9881ep+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.b33334p+1 },
              { 0x1.4488c2p+10, 0x1.199998p-1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.ed3e0ep+10, 0x1.69999cp+2, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.76d398p+11, -0x1.d9999ap+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.1cd6ecp+12, -0x1.3cccdp+1, 0x1.19999ap+0, true, -0x1.d11114p+4, 0x1.8p+1, 0x1.ep+3, 0x1.2cp+7,
                0x1.8p+1, 0x1.3cccdp+1 },
              { 0x1.b0e99cp+12, 0x1.199998p+1, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.48fafep+13, 0x1.ccccdp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
              { 0x1.f4p+13, 0x1.ccccccp+0, 0x1.19999ap+0, false, -0x1.8p+4, 0x1p+1, 0x1.ep+3, 0x1.2cp+7, 0x1.8p+2,
                0x0p+0 },
          } },
        { "too little shared content", "Not enough shared frequency content. Learn a broader passage.", {} },
    };

    const auto cases = match_test::fitCases();
    // A case added to fitCases without an expected entry fails here.
    ASSERT_EQ (cases.size(), std::size (expected));

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& e = expected[i];
        SCOPED_TRACE (c.name);
        // Names must match position by position, so a reordered case list fails before any value
        // is compared.
        ASSERT_STREQ (c.name, e.name);

        // Each case runs at its own processing rate, not at this file's fs.
        const auto result = MatchFit::fit (c.reference, c.target, c.settings, c.processingRate);
        EXPECT_EQ (result.error, juce::String (e.error));
        // ASSERT stops the test before the loop below can index past the end of either list.
        ASSERT_EQ (result.bands.size(), e.bands.size());

        for (size_t n = 0; n < e.bands.size(); ++n)
        {
            SCOPED_TRACE (static_cast<int> (n));
            const auto& a = result.bands[n];
            const auto& b = e.bands[n];
            // EXPECT_EQ rather than EXPECT_FLOAT_EQ, so every field must match exactly, not just
            // within a few units in the last place.
            EXPECT_EQ (a.frequency, b.frequency);
            EXPECT_EQ (a.gain, b.gain);
            EXPECT_EQ (a.q, b.q);
            EXPECT_EQ (a.dynamic, b.dynamic);
            EXPECT_EQ (a.threshold, b.threshold);
            EXPECT_EQ (a.ratio, b.ratio);
            EXPECT_EQ (a.attack, b.attack);
            EXPECT_EQ (a.release, b.release);
            EXPECT_EQ (a.knee, b.knee);
            EXPECT_EQ (a.range, b.range);
        }
    }
}
