#include "DynamicDetector.h"
#include "ReferenceBandLoop.h"

#include <gtest/gtest.h>

namespace
{
DynamicDetector preparedDetector (double rate = 48000.0)
{
    DynamicDetector d;
    d.prepare (rate);
    d.reset();
    return d;
}

/** Feeds a steady level (a constant magnitude) long enough for the envelope to settle. */
void settleAt (DynamicDetector& d, double levelDb, double seconds = 2.0)
{
    const auto x = static_cast<float> (std::pow (10.0, levelDb / 20.0));
    for (int i = 0; i < static_cast<int> (seconds * d.sampleRate); ++i)
        d.processSample (x);
}
} // namespace

TEST (DynamicDetector, SteadyLevelGivesTheKneeCurve)
{
    struct Case
    {
        float threshold, ratio, knee;
        double levelDb;
        float expectedDb;
    };
    const Case cases[] = {
        { -24.0f, 2.0f, 6.0f, -12.0, 6.0f },    // above the knee: (level - threshold) x (1 - 1/ratio)
        { -24.0f, 2.0f, 6.0f, -24.0, 0.375f },  // at the threshold, inside the knee: 0.5 x 3^2 / 12
        { -24.0f, 2.0f, 6.0f, -21.0, 1.5f },    // the knee meets the straight part at over = knee / 2
        { -24.0f, 2.0f, 6.0f, -28.0, 0.0f },    // below the knee
        { -24.0f, 1.0f, 6.0f, -6.0, 0.0f },     // ratio 1 never moves the band
        { -24.0f, 0.5f, 6.0f, -6.0, 0.0f },     // nor does a ratio below 1
        { -30.0f, 4.0f, 0.0f, -20.0, 7.5f },    // hard knee above the threshold
        { -30.0f, 4.0f, 0.0f, -30.5, 0.0f },    // hard knee just below it
        { -40.0f, 10.0f, 12.0f, -40.0, 1.35f }, // 0.9 x 6^2 / 24
    };

    for (const auto& c : cases)
    {
        auto d = preparedDetector();
        d.threshold = c.threshold;
        d.ratio = c.ratio;
        d.knee = c.knee;
        settleAt (d, c.levelDb);
        EXPECT_NEAR (d.reductionDb, c.expectedDb, 2e-3f)
            << "threshold " << c.threshold << " ratio " << c.ratio << " knee " << c.knee << " level " << c.levelDb;
    }
}

TEST (DynamicDetector, SilenceDecaysToNoReduction)
{
    auto d = preparedDetector();
    settleAt (d, -6.0);
    ASSERT_GT (d.reductionDb, 5.0f);

    settleAt (d, -1000.0, 10.0); // exact zeros
    EXPECT_LT (d.envelope, 1e-6f);
    EXPECT_EQ (d.reductionDb, 0.0f);
    EXPECT_EQ (d.computeReductionDb (0.0f), 0.0f);
    EXPECT_EQ (d.computeReductionDb (-1.0f), 0.0f);

    // Even at the lowest threshold a silent band reads -120 dB and stays put.
    d.threshold = -119.0f;
    d.knee = 0.0f;
    EXPECT_EQ (d.computeReductionDb (0.0f), 0.0f);
}

// One step of the envelope from rest shows the ballistics time in use: attack when the level
// rises, release when it falls, with attack floored at 0.01 ms and release at 1 ms.
TEST (DynamicDetector, BallisticsTimesAndTheirFloors)
{
    const double fs = 48000.0;
    auto expectedCoefficient = [fs] (double ms) { return std::exp (-1.0 / (ms * 0.001 * fs)); };

    struct Case
    {
        float attack, release;
        double attackUsed, releaseUsed;
    };
    const Case cases[] = { { 0.1f, 5.0f, 0.1, 5.0 }, { 0.0f, 0.5f, 0.01, 1.0 }, { 15.0f, 150.0f, 15.0, 150.0 } };

    for (const auto& c : cases)
    {
        auto rising = preparedDetector (fs);
        rising.attack = c.attack;
        rising.release = c.release;
        rising.processSample (1.0f);
        const double rms = std::sqrt (1.0 - rising.rmsCoefficient);
        EXPECT_NEAR (rising.envelope / rms, 1.0 - expectedCoefficient (c.attackUsed), 1e-5) << c.attack;

        auto falling = preparedDetector (fs);
        falling.attack = c.attack;
        falling.release = c.release;
        falling.envelope = 1.0f;
        falling.processSample (0.0f);
        EXPECT_NEAR (falling.envelope, expectedCoefficient (c.releaseUsed), 1e-6) << c.release;
    }
}

// The detector caches its ballistics coefficients and defers the level and knee until read.
// Both must give exactly what the plain per-sample form gives, including after changes of
// every setting and of the rate.
TEST (DynamicDetector, CachedAndDeferredFormsEqualThePerSampleForm)
{
    kyrel_test::ReferenceDetector plain;
    DynamicDetector perSample, deferred;
    juce::Random rng (5);

    for (double rate : { 48000.0, 96000.0, 44100.0 })
    {
        plain.prepare (rate);
        perSample.prepare (rate);
        perSample.reset();
        deferred.prepare (rate);
        deferred.reset();

        for (int i = 0; i < 20000; ++i)
        {
            if (i % 1500 == 0)
            {
                const float before = plain.reductionDb;
                plain.threshold = -60.0f * rng.nextFloat();
                plain.ratio = 1.0f + 19.0f * rng.nextFloat();
                plain.attack = 0.1f + 200.0f * rng.nextFloat();
                plain.release = 5.0f + 2000.0f * rng.nextFloat();
                plain.knee = 24.0f * rng.nextFloat();
                perSample.threshold = plain.threshold;
                perSample.ratio = plain.ratio;
                perSample.attack = plain.attack;
                perSample.release = plain.release;
                perSample.knee = plain.knee;
                deferred.setParameters (plain.threshold, plain.ratio, plain.attack, plain.release, plain.knee);

                // Read before the next sample (a block that starts with a redesign): the result
                // is still the one computed under the settings its samples were fed with.
                deferred.updateReduction();
                ASSERT_EQ (deferred.reductionDb, before) << i;
            }

            // Bursts and gaps, so that both attack and release run.
            const float x = (i / 700) % 2 ? rng.nextFloat() * 0.8f : rng.nextFloat() * 0.01f;
            plain.processSample (x);
            perSample.processSample (x);
            deferred.feedEnvelope (x);

            ASSERT_EQ (perSample.reductionDb, plain.reductionDb) << i;
            ASSERT_EQ (perSample.envelope, plain.envelope) << i;

            if (i % 32 == 31)
            {
                deferred.updateReduction();
                ASSERT_EQ (deferred.reductionDb, plain.reductionDb) << i;
            }
        }
    }
}
