/*
 * These tests check the drawn response curves against exact values. BandResponse::bellDb is tested
 * on its own over a grid of rates, centres and Qs. A SpectrumAnalyzer built on a processor is then
 * checked on four things: where it places a band given the host rate and the "oversampling"
 * parameter, what rate it assumes when none is known, and how its static and dynamic sums combine
 * the processor's band slots. Each test builds its own processor, and setParam and setBand changes
 * are read back by later analyser calls in the same test.
 */
#include "AnalyserTestSupport.h"
#include "BandResponse.h"
#include "SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>

using kyrel_test::makePreparedProcessor;
using kyrel_test::setParam;

using kyrel_test::band;
using kyrel_test::probeFrequencies;
using kyrel_test::setBand;

// A gain of 0 must give exactly 0.0 at every probe, with no rounding residue. At its own centre
// the bell must return its gain to within 1e-9.
TEST (BandResponse, BellIsExactlyZeroAtZeroGainAndExactlyItsGainAtTheCentre)
{
    // The grid has 3 rates, 3 centres and 3 Qs, which makes 27 combinations. It includes 15 kHz at
    // 44.1 kHz, close to Nyquist, and Qs from very broad to very narrow.
    for (double fs : { 44100.0, 96000.0, 352800.0 })
        for (double F : { 31.0, 1000.0, 15000.0 })
            for (double Q : { 0.1, 0.707, 18.0 })
            {
                for (float f : probeFrequencies())
                    EXPECT_EQ (BandResponse::bellDb (f, F, 0.0, Q, fs), 0.0) << fs << " " << F << " " << Q << " " << f;

                for (double G : { -24.0, -3.5, 6.0, 24.0 })
                    EXPECT_NEAR (BandResponse::bellDb (F, F, G, Q, fs), G, 1e-9);
            }
}

//==============================================================================
TEST (AnalyserResponse, BellCentreIsClampedAtTheEffectiveRate)
{
    // At 32 kHz and the default oversampling setting the analyser uses 32000 Hz as its effective
    // rate.
    auto p = makePreparedProcessor (32000.0);
    SpectrumAnalyzer analyser (*p);

    // 5 Hz is drawn as 10 Hz.
    for (float f : probeFrequencies())
        EXPECT_EQ (analyser.bandMagnitudeResponseDb (band (0, 5.0f, 6.0f, 1.0f), f),
                   analyser.bandMagnitudeResponseDb (band (0, 10.0f, 6.0f, 1.0f), f));
    // The 5 Hz band is drawn with the 10 Hz curve at every probe and reaches its full 6 dB at 10
    // Hz, so the centre is moved and the shape is kept.
    EXPECT_NEAR (analyser.bandMagnitudeResponseDb (band (0, 5.0f, 6.0f, 1.0f), 10.0f), 6.0f, 1e-5f);

    // At 1x and 32 kHz an 18 kHz bell sits at 0.49 x 32000 = 15680 Hz.
    for (float f : probeFrequencies())
        EXPECT_EQ (analyser.bandMagnitudeResponseDb (band (0, 18000.0f, -8.0f, 2.0f), f),
                   analyser.bandMagnitudeResponseDb (band (0, 15680.0f, -8.0f, 2.0f), f));
    // The clamp is 0.49 of the rate: 0.49 × 32000 = 15680 Hz, which is where the -8 dB peak lands.
    EXPECT_NEAR (analyser.bandMagnitudeResponseDb (band (0, 18000.0f, -8.0f, 2.0f), 15680.0f), -8.0f, 1e-5f);

    // At 2x the effective rate is 64 kHz and the bell is drawn where it is set.
    setParam (*p, "oversampling", 1.0f);
    // At 64 kHz the limit is 0.49 × 64000 = 31360 Hz, so 18 kHz is left unclamped.
    EXPECT_NEAR (analyser.bandMagnitudeResponseDb (band (0, 18000.0f, -8.0f, 2.0f), 18000.0f), -8.0f, 1e-5f);
    // 15680 Hz is now off-centre, so the cut there is shallower than -7 dB.
    EXPECT_GT (analyser.bandMagnitudeResponseDb (band (0, 18000.0f, -8.0f, 2.0f), 15680.0f), -7.0f);

    // Shelves and passes run inside the oversampler too: a low pass near the top of the band
    // falls less steeply at the higher rate.
    const auto lowPass = band (4, 12000.0f, 0.0f, 0.707f);
    // This value is measured while oversampling is 1. The analyser reads the parameter on every
    // call, so it has to be taken before the reset below.
    const float oversampled = analyser.bandMagnitudeResponseDb (lowPass, 15000.0f);
    setParam (*p, "oversampling", 0.0f);
    // At the lower rate the cut at 15 kHz must be at least 1 dB deeper.
    EXPECT_LT (analyser.bandMagnitudeResponseDb (lowPass, 15000.0f), oversampled - 1.0f);
}

TEST (AnalyserResponse, UnknownSampleRateIsTakenAs44100)
{
    // A processor that has never been prepared reports a sample rate of 0.
    KyrelAudioProcessor unprepared;
    ASSERT_EQ (unprepared.getSampleRate(), 0.0);
    auto at44k = makePreparedProcessor (44100.0);
    SpectrumAnalyzer a (unprepared), b (*at44k);

    // The shapes include high corners (15 and 21 kHz) where the assumed rate matters. Results must
    // match exactly, not just closely.
    for (const auto& shape : { band (0, 12000.0f, 7.0f, 1.3f), band (1, 300.0f, -4.0f, 0.7f),
                               band (3, 15000.0f, 0.0f, 0.7f, 3), band (4, 21000.0f, 0.0f, 2.0f) })
        for (float f : probeFrequencies())
            EXPECT_EQ (a.bandMagnitudeResponseDb (shape, f), b.bandMagnitudeResponseDb (shape, f));
}

TEST (AnalyserResponse, SumsCountActiveUnmutedBandsAndIgnoreSolo)
{
    auto p = makePreparedProcessor();
    SpectrumAnalyzer analyser (*p);

    for (float f : probeFrequencies (7))
    {
        // A fresh processor has no active bands, so both sums must be exactly 0.
        EXPECT_EQ (analyser.summedStaticResponseDb (f), 0.0f);
        EXPECT_EQ (analyser.summedMagnitudeResponseDb (f), 0.0f);
    }

    const auto bell = band (0, 1000.0f, 6.0f, 1.0f), shelf = band (1, 120.0f, -3.0f, 0.7f);
    setBand (*p, 2, bell);
    setBand (*p, 7, shelf);
    // Slot 7 keeps its shelf settings but is switched off.
    setParam (*p, "active7", 0.0f); // an inactive slot with settings counts for nothing

    // Only the bell in slot 2 should count.
    for (float f : probeFrequencies (7))
        EXPECT_FLOAT_EQ (analyser.summedStaticResponseDb (f), analyser.bandMagnitudeResponseDb (bell, f));

    setParam (*p, "active7", 1.0f);
    setParam (*p, "solo7", 1.0f); // solo neither adds nor removes bands from the curve
    for (float f : probeFrequencies (7))
        EXPECT_NEAR (analyser.summedStaticResponseDb (f),
                     analyser.bandMagnitudeResponseDb (bell, f) + analyser.bandMagnitudeResponseDb (shelf, f), 1e-5f);

    // Muting both bands takes both sums back to exactly 0.
    setParam (*p, "mute2", 1.0f);
    setParam (*p, "mute7", 1.0f);
    for (float f : probeFrequencies (7))
    {
        EXPECT_EQ (analyser.summedStaticResponseDb (f), 0.0f);
        EXPECT_EQ (analyser.summedMagnitudeResponseDb (f), 0.0f);
    }
}

TEST (AnalyserResponse, DynamicSumDiffersByExactlyTheDynamicBandsChange)
{
    auto p = makePreparedProcessor();
    SpectrumAnalyzer analyser (*p);
    const auto dynamicBell = band (0, 2500.0f, 4.0f, 1.5f), staticShelf = band (2, 8000.0f, 3.0f, 0.7f);
    setBand (*p, 0, dynamicBell, true);
    setBand (*p, 1, staticShelf);
    // This gives a 3 dB reduction on the dynamic bell in slot 0.
    p->bands[0].dynamicReductionDb.store (3.0f);
    p->bands[1].dynamicReductionDb.store (5.0f); // not dynamic: its reduction is ignored

    auto reduced = dynamicBell;
    // The bell goes from 4 dB to 1 dB, the gain the dynamic sum should draw.
    reduced.gain -= 3.0f;

    for (float f : probeFrequencies())
    {
        const float change =
            analyser.bandMagnitudeResponseDb (dynamicBell, f) - analyser.bandMagnitudeResponseDb (reduced, f);
        // The static shelf appears in both sums and cancels out. What remains is bell(4 dB) minus
        // bell(1 dB) at each frequency.
        EXPECT_NEAR (analyser.summedStaticResponseDb (f) - analyser.summedMagnitudeResponseDb (f), change, 1e-5f) << f;
    }
    // At the centre each bell returns exactly its gain, so the difference is 4 − 1 = 3 dB.
    EXPECT_NEAR (analyser.summedStaticResponseDb (2500.0f) - analyser.summedMagnitudeResponseDb (2500.0f), 3.0f, 1e-4f);
}
