#include "BandResponse.h"
#include "MatchEQ.h"
#include "MatchFitCases.h"
#include "MatchTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

// The precise fit: free centres, Q and gains over the range the material supports.

namespace
{
MatchFit::Settings precise (MatchFit::Settings settings = {})
{
    settings.method = MatchFit::Method::precise;
    return settings;
}

// Reference and target of a pair whose target went through a steep 15.5 kHz low pass (nothing
// above it) after an EQ of +4 dB at 800 Hz and -5 dB at 6 kHz.
std::pair<MatchEQ::Profile, MatchEQ::Profile> codecCutPair (double emptyDb)
{
    using match_test::bump;
    const auto reference = match_test::makeProfile (match_test::pink, 44100.0);
    auto target = match_test::makeProfile (
        [=] (double f)
        {
            const double eq = bump (f, 800.0, 4.0, 0.6) + bump (f, 6000.0, -5.0, 0.5);
            if (f < 15500.0)
                return match_test::pink (f) + eq;
            return f < 16500.0 ? match_test::pink (f) - 30.0 : emptyDb;
        },
        44100.0);
    return { reference, target };
}
} // namespace

TEST (MatchPreciseFit, NeverWorseThanClassicOnItsObjective)
{
    for (auto c : match_test::fitCases())
    {
        SCOPED_TRACE (c.name);
        c.target.temporal = {}; // compare the static curves: dynamic bands move half a cut into range

        const auto classic = MatchFit::classic (c.reference, c.target, c.settings, c.processingRate);
        const auto fitted = MatchFit::fit (c.reference, c.target, precise (c.settings), c.processingRate);

        if (classic.error.isNotEmpty() || fitted.error.isNotEmpty())
        {
            EXPECT_EQ (fitted.error, classic.error);
            continue;
        }

        const double classicCost =
            MatchFit::preciseCost (c.reference, c.target, c.settings, c.processingRate, classic.bands);
        const double preciseCost =
            MatchFit::preciseCost (c.reference, c.target, c.settings, c.processingRate, fitted.bands);
        ASSERT_GE (classicCost, 0.0);
        EXPECT_LE (preciseCost, classicCost);
    }
}

TEST (MatchPreciseFit, LimitsOrderAndDynamicChoiceHold)
{
    for (const auto& c : match_test::fitCases())
    {
        SCOPED_TRACE (c.name);
        const auto fitted = MatchFit::fit (c.reference, c.target, precise (c.settings), c.processingRate);
        if (fitted.error.isNotEmpty())
            continue;

        const auto options = MatchFit::sanitised (c.settings);
        ASSERT_EQ (fitted.bands.size(), 16u);

        int numDynamic = 0;
        std::vector<float> dynamicFrequencies;
        for (size_t n = 0; n < fitted.bands.size(); ++n)
        {
            const auto& b = fitted.bands[n];
            EXPECT_GE (b.q, 0.3f - 1e-5f);
            EXPECT_LE (b.q, 6.0f + 1e-5f);
            EXPECT_LE (std::abs (b.gain), options.limit + 1e-4f);
            if (n > 0)
            {
                EXPECT_GE (std::log2 (b.frequency / fitted.bands[n - 1].frequency), 1.0 / 12.0 - 1e-4);
            }

            if (b.dynamic)
            {
                ++numDynamic;
                EXPECT_TRUE (c.target.temporal.valid);
                EXPECT_GT (b.range, 0.0f);
                for (const float other : dynamicFrequencies)
                    EXPECT_GE (std::abs (std::log2 (b.frequency / other)), 0.75);
                dynamicFrequencies.push_back (b.frequency);
            }
        }
        EXPECT_LE (numDynamic, 3);

        auto engaged = fitted.bands;
        for (auto& b : engaged)
            b.gain -= b.range;

        const double top = std::min (0.49 * c.processingRate, 20000.0);
        for (int k = 0; k < 512; ++k)
        {
            const double f = 20.0 * std::pow (top / 20.0, k / 511.0);
            EXPECT_LE (std::abs (match_test::summedBellDb (fitted.bands, f, c.processingRate)), options.limit + 1e-4);
            EXPECT_LE (std::abs (match_test::summedBellDb (engaged, f, c.processingRate)), options.limit + 1e-4);
        }
    }
}

TEST (MatchPreciseFit, NoBoostAboveACodecCut)
{
    for (const double emptyDb : { -190.0, -110.0, -80.0 })
    {
        SCOPED_TRACE (emptyDb);
        const auto [reference, target] = codecCutPair (emptyDb);
        const auto fitted = MatchFit::fit (reference, target, precise(), 44100.0);
        ASSERT_TRUE (fitted.error.isEmpty());

        // The EQ below the cut is corrected ...
        EXPECT_NEAR (match_test::summedBellDb (fitted.bands, 6000.0, 44100.0) -
                         match_test::summedBellDb (fitted.bands, 800.0, 44100.0),
                     9.0, 1.5);

        // ... and the empty top is left alone.
        for (double f = 15500.0; f <= 19800.0; f *= 1.01)
            EXPECT_LE (match_test::summedBellDb (fitted.bands, f, 44100.0), 0.5) << "at " << f << " Hz";
    }
}

TEST (MatchPreciseFit, UsesQuietContentThatClassicLeavesOut)
{
    // Speech-like: falls 12 dB per octave above 1 kHz; the target through a -8 dB high shelf at
    // 3.5 kHz, so its top octave lies more than 55 dB under its peak.
    auto speech = [] (double f)
    { return -25.0 + match_test::bump (f, 400.0, 10.0, 1.2) - 12.0 * std::max (0.0, std::log2 (f / 1000.0)); };
    const auto reference = match_test::makeProfile (speech);
    const auto target =
        match_test::makeProfile ([&] (double f) { return speech (f) - 8.0 / (1.0 + std::pow (3500.0 / f, 2.0)); });

    const auto classic = MatchFit::classic (reference, target, {}, 48000.0);
    const auto fitted = MatchFit::fit (reference, target, precise(), 48000.0);
    ASSERT_TRUE (fitted.error.isEmpty());

    // Relative to 500 Hz, the shelf asks for about +8 dB at 12 kHz.
    auto lift = [] (const std::vector<MatchEQ::Band>& bands)
    { return match_test::summedBellDb (bands, 12000.0, 48000.0) - match_test::summedBellDb (bands, 500.0, 48000.0); };
    EXPECT_LT (lift (classic.bands), 4.0);
    EXPECT_NEAR (lift (fitted.bands), 8.0, 1.0);
}

TEST (MatchPreciseFit, IgnoresANoiseFloor)
{
    // Both tracks settle on hiss above 8 kHz; the target's hiss is 10 dB louder. The difference
    // there is noise against noise and must not be matched.
    auto withFloor = [] (double floorDb)
    {
        return match_test::makeProfile (
            [=] (double f)
            {
                const double content = -20.0 - 8.0 * std::log2 (f / 20.0);
                return 10.0 * std::log10 (std::pow (10.0, content / 10.0) + std::pow (10.0, floorDb / 10.0));
            });
    };
    const auto reference = withFloor (-110.0);
    const auto target = withFloor (-100.0);

    const auto fitted = MatchFit::fit (reference, target, precise(), 48000.0);
    ASSERT_TRUE (fitted.error.isEmpty());
    for (double f = 8000.0; f <= 20000.0; f *= 1.05)
        EXPECT_NEAR (match_test::summedBellDb (fitted.bands, f, 48000.0), 0.0, 1.0) << "at " << f << " Hz";
}
