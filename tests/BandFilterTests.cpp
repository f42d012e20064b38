/*
 * Checks the band filters against expectations computed here rather than inside the filter code.
 * SlopeFilter holds two SVFilter state-variable sections and a one-pole. setCoefficients designs
 * it, and runSlope drives it one sample at a time. Its measured steady-state gain is compared with
 * an analog prototype written in this file. Other tests read the filters' public coefficient and
 * memory fields directly. They check the frequency and Q clamps, which sections each slope
 * switches on, and the order of the section and the one-pole. They also check that redesigns and
 * copyCoefficientsFrom keep the memories, and that non-finite memories are reported.
 */
#include "BandFilters.h"
#include "SignalTestHelpers.h"

#include <gtest/gtest.h>

#include <complex>

using kyrel_test::measuredGainDb;
using kyrel_test::pi;

namespace
{
using Complex = std::complex<double>;

/** Magnitude in dB of the analog prototype the band is built from (Audio EQ Cookbook forms for
    the bell and shelves, Butterworth-style sections with the band's Q for the passes), under the
    bilinear transform prewarped at the design frequency. Written independently of the filter
    code: only the documented clamps are shared. */
double analogGainDb (FilterType type, FilterSlope slope, double f, double f0, double gainDb, double q, double fs)
{
    // The design frequency is floored at 10 Hz and capped at 0.49 fs, mirroring the filter's
    // clamp. For example, f0 = 30000 at fs = 48000 becomes 23520.
    const double design = f0 < 10.0 ? 10.0 : std::min (f0, 0.49 * fs);
    // Prewarped bilinear map: the design frequency lands exactly at omega = 1. Omega grows without
    // bound as f approaches fs / 2.
    const double omega = std::tan (pi * f / fs) / std::tan (pi * design / fs);
    // Evaluates each prototype on the imaginary axis, s = j·omega.
    const Complex s (0.0, omega);
    // A is the square root of the linear gain. For +12 dB, A ≈ 1.995, so A² ≈ 3.98 is the full
    // gain the bell and shelves reach.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double Q = std::clamp (q, 0.05, 40.0);
    const double rootA = std::sqrt (A);

    // h starts at zero, and every case below overwrites it.
    Complex h;
    switch (type)
    {
        case FilterType::Bell:
            // At omega = 1, s² + 1 vanishes, so h = (A/Q) / (1/(A·Q)) = A², the full gain. Far
            // from the centre h tends to 1.
            h = (s * s + s * (A / Q) + 1.0) / (s * s + s / (A * Q) + 1.0);
            break;
        case FilterType::LowShelf:
            // At s = 0, h = A·A / 1 = A². As s grows, h tends to A·s² / (A·s²) = 1. So DC is
            // lifted and the top end is left alone.
            h = A * (s * s + (rootA / Q) * s + A) / (A * s * s + (rootA / Q) * s + 1.0);
            break;
        case FilterType::HighShelf:
            // Mirror of the low shelf: h = A·1/A = 1 at DC and tends to A·A = A² at high
            // frequencies.
            h = A * (A * s * s + (rootA / Q) * s + 1.0) / (s * s + (rootA / Q) * s + A);
            break;
        case FilterType::HighPass:
        case FilterType::LowPass:
        {
            const bool high = type == FilterType::HighPass;
            // Second-order section with the band's Q. At omega = 1 the low pass gives |1 / (j/Q)|
            // = Q, which is why the corner gain equals Q.
            const Complex section = (high ? s * s : Complex (1.0)) / (s * s + s / Q + 1.0);
            // First-order section with its corner at omega = 1 and no Q.
            const Complex onePole = (high ? s : Complex (1.0)) / (s + 1.0);
            // Slope6 uses the one-pole alone, Slope12 one section, Slope18 a section times the
            // one-pole, and Slope24 two identical sections.
            switch (slope)
            {
                case FilterSlope::Slope6:
                    h = onePole;
                    break;
                case FilterSlope::Slope12:
                    h = section;
                    break;
                case FilterSlope::Slope18:
                    h = section * onePole;
                    break;
                case FilterSlope::Slope24:
                    h = section * section;
                    break;
            }
            break;
        }
    }
    return 20.0 * std::log10 (std::abs (h));
}

// One band configuration; gainDb only matters for the bell and the shelves.
struct Design
{
    FilterType type;
    FilterSlope slope;
    float frequency, gainDb, q;
};

const char* typeName (FilterType t)
{
    // Indexed by the enum's integer value, so the order here has to follow the FilterType
    // declaration.
    static const char* names[] = { "Bell", "LowShelf", "HighShelf", "HighPass", "LowPass" };
    return names[static_cast<int> (t)];
}

// Discards the second output of processSample, the detector signal.
float runSlope (SlopeFilter& f, float x)
{
    float d;
    return f.processSample (x, d);
}

bool sameCoefficients (const SVFilter& a, const SVFilter& b)
{
    // Exact float comparison: "same" means bit-identical coefficients.
    return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2;
}

bool sameFilter (const SlopeFilter& a, const SlopeFilter& b)
{
    // Compares both stages, including their memories, whatever numStages says.
    for (int s = 0; s < 2; ++s)
        if (!sameCoefficients (a.stages[s], b.stages[s]) || a.stages[s].ic1eq != b.stages[s].ic1eq ||
            a.stages[s].ic2eq != b.stages[s].ic2eq)
            return false;

    // Also compares the one-pole memory and the mode flags, so a copy must leave the whole filter
    // exactly as a design would.
    return a.onePoleG == b.onePoleG && a.onePoleState == b.onePoleState && a.onePoleHighPass == b.onePoleHighPass &&
           a.numStages == b.numStages && a.useOnePole == b.useOnePole && a.isPass == b.isPass;
}
} // namespace

// The measured steady-state gain of every shape and slope matches its analog prototype at
// probe frequencies around the corner, at host and oversampled rates.
TEST (BandFilters, SteadyStateGainMatchesAnalogPrototype)
{
    const Design designs[] = {
        { FilterType::Bell, FilterSlope::Slope12, 1000.0f, 12.0f, 1.0f },
        { FilterType::Bell, FilterSlope::Slope12, 100.0f, -9.0f, 4.0f },
        { FilterType::Bell, FilterSlope::Slope12, 9000.0f, 6.0f, 0.5f },
        { FilterType::LowShelf, FilterSlope::Slope12, 200.0f, 12.0f, 0.707f },
        { FilterType::LowShelf, FilterSlope::Slope12, 2000.0f, -8.0f, 1.5f },
        { FilterType::HighShelf, FilterSlope::Slope12, 5000.0f, 12.0f, 0.707f },
        { FilterType::HighShelf, FilterSlope::Slope12, 800.0f, -6.0f, 2.0f },
        { FilterType::HighPass, FilterSlope::Slope6, 1000.0f, 0.0f, 0.707f },
        { FilterType::HighPass, FilterSlope::Slope12, 1000.0f, 0.0f, 0.707f },
        { FilterType::HighPass, FilterSlope::Slope18, 400.0f, 0.0f, 2.0f },
        { FilterType::HighPass, FilterSlope::Slope24, 2000.0f, 0.0f, 0.5f },
        { FilterType::LowPass, FilterSlope::Slope6, 3000.0f, 0.0f, 0.707f },
        { FilterType::LowPass, FilterSlope::Slope12, 500.0f, 0.0f, 3.0f },
        { FilterType::LowPass, FilterSlope::Slope18, 1000.0f, 0.0f, 0.707f },
        { FilterType::LowPass, FilterSlope::Slope24, 1000.0f, 0.0f, 0.707f },
    };
    // The upper rates cover the oversampled band rates; 384000 is 8 × 48000.
    const double rates[] = { 44100.0, 48000.0, 96000.0, 384000.0 };
    // Probes run from f0/16 up to 8·f0.
    const double probeRatios[] = { 1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0, 1.0 / 2.0, 1.0, 2.0, 4.0, 8.0 };

    for (const auto& d : designs)
        for (double fs : rates)
            for (double ratio : probeRatios)
            {
                // For example, a 9000 Hz bell at 8× probes 72000 Hz. That probe is kept only at
                // 384000, since 0.45 · 96000 = 43200 is too low. A 100 Hz bell at 1/16 rounds to 6
                // Hz and is skipped.
                const double probe = std::round (d.frequency * ratio);
                if (probe < 10.0 || probe > 0.45 * fs)
                    continue;

                // A new filter for every probe, so no state carries over between measurements.
                SlopeFilter filter;
                filter.setCoefficients (fs, d.frequency, d.gainDb, d.q, d.type, d.slope);
                const double measured = measuredGainDb ([&] (float x) { return runSlope (filter, x); }, probe, fs);
                const double expected = analogGainDb (d.type, d.slope, probe, d.frequency, d.gainDb, d.q, fs);

                // Float rounding shows only where the band is far down.
                const double tolerance = expected > -40.0 ? 0.01 : 0.1;
                // The message names the design and probe, so a failure can be reproduced.
                EXPECT_NEAR (measured, expected, tolerance)
                    << typeName (d.type) << " slope " << static_cast<int> (d.slope) << " f0 " << d.frequency << " gain "
                    << d.gainDb << " Q " << d.q << " at " << probe << " Hz, fs " << fs;
            }
}

// Far below the corner a high pass falls by 6 dB per octave per order; far above it a low pass
// does the same. Measured between f0/16 and f0/8 (f0 x 8 and f0 x 16).
TEST (BandFilters, PassSlopesHaveTheirAsymptotes)
{
    // At 96 kHz every probe used below stays well under Nyquist.
    const double fs = 96000.0;
    const FilterSlope slopes[] = { FilterSlope::Slope6, FilterSlope::Slope12, FilterSlope::Slope18,
                                   FilterSlope::Slope24 };

    // Order n selects slopes[n-1], so its asymptote is 6·n dB per octave.
    for (int order = 1; order <= 4; ++order)
    {
        const auto slope = slopes[order - 1];
        SlopeFilter hp, lp;
        // With corners at 3200 Hz and 250 Hz, the probes sit at f0/16 and f0/8 for the high pass,
        // and at 8·f0 and 16·f0 for the low pass.
        hp.setCoefficients (fs, 3200.0f, 0.0f, 0.707f, FilterType::HighPass, slope);
        lp.setCoefficients (fs, 250.0f, 0.0f, 0.707f, FilterType::LowPass, slope);

        // Gain at the higher probe minus gain at the lower probe. The low pass subtracts the other
        // way round, so both come out positive.
        const double hpOctave = measuredGainDb ([&] (float x) { return runSlope (hp, x); }, 400.0, fs) -
                                measuredGainDb ([&] (float x) { return runSlope (hp, x); }, 200.0, fs);
        const double lpOctave = measuredGainDb ([&] (float x) { return runSlope (lp, x); }, 2000.0, fs) -
                                measuredGainDb ([&] (float x) { return runSlope (lp, x); }, 4000.0, fs);

        EXPECT_NEAR (hpOctave, 6.0 * order, 0.15) << "order " << order;
        EXPECT_NEAR (lpOctave, 6.0 * order, 0.25) << "order " << order;
    }
}

TEST (BandFilters, CornerAndShelfEndGains)
{
    const double fs = 48000.0;

    // A 12 dB/oct pass section's gain at its corner equals its Q; two of them give Q squared.
    for (float q : { 0.707f, 2.0f })
    {
        // The same corner for both, so Slope24 only differs by cascading a second identical
        // section.
        SlopeFilter lp12, lp24;
        lp12.setCoefficients (fs, 1000.0f, 0.0f, q, FilterType::LowPass, FilterSlope::Slope12);
        lp24.setCoefficients (fs, 1000.0f, 0.0f, q, FilterType::LowPass, FilterSlope::Slope24);
        // toDb(0.707) ≈ -3 dB and toDb(2) ≈ +6.02 dB. The four-pole filter doubles these values.
        EXPECT_NEAR (measuredGainDb ([&] (float x) { return runSlope (lp12, x); }, 1000.0, fs), kyrel_test::toDb (q),
                     0.01);
        EXPECT_NEAR (measuredGainDb ([&] (float x) { return runSlope (lp24, x); }, 1000.0, fs),
                     2.0 * kyrel_test::toDb (q), 0.01);
    }

    // A bell at its centre gives its gain.
    SlopeFilter bell;
    // At its centre a bell gives exactly its gain, whatever its Q.
    bell.setCoefficients (fs, 2000.0f, -7.5f, 3.0f, FilterType::Bell, FilterSlope::Slope12);
    EXPECT_NEAR (measuredGainDb ([&] (float x) { return runSlope (bell, x); }, 2000.0, fs), -7.5, 0.01);

    // Shelves at +12 dB: the low shelf lifts DC by A^2 = 10^(12/20) and leaves Nyquist alone;
    // the high shelf does the opposite.
    const double lifted = std::pow (10.0, 12.0 / 20.0);
    // The filter is taken by value, so each call starts from the designed state and the named
    // filters are never advanced. It runs one second at 48 kHz of DC, or of ±1 alternating for
    // Nyquist, and returns the last output's magnitude.
    auto steadyGain = [] (SlopeFilter f, bool nyquist)
    {
        float y = 0.0f;
        for (int i = 0; i < 48000; ++i)
            y = runSlope (f, nyquist && (i % 2) ? -1.0f : 1.0f);
        return std::abs (static_cast<double> (y));
    };
    SlopeFilter lowShelf, highShelf;
    lowShelf.setCoefficients (fs, 300.0f, 12.0f, 0.707f, FilterType::LowShelf, FilterSlope::Slope12);
    highShelf.setCoefficients (fs, 3000.0f, 12.0f, 0.707f, FilterType::HighShelf, FilterSlope::Slope12);
    EXPECT_NEAR (steadyGain (lowShelf, false), lifted, 1e-3);
    EXPECT_NEAR (steadyGain (lowShelf, true), 1.0, 1e-3);
    EXPECT_NEAR (steadyGain (highShelf, false), 1.0, 1e-3);
    EXPECT_NEAR (steadyGain (highShelf, true), lifted, 1e-3);
}

TEST (BandFilters, BellAtZeroDbIsTransparent)
{
    // Fixed seed, so the random input is the same on every run.
    juce::Random rng (7);
    // Covers the Q floor of 0.05 and frequencies from 20 Hz to 20 kHz.
    for (float q : { 0.05f, 0.707f, 18.0f })
        for (float f : { 20.0f, 1000.0f, 20000.0f })
        {
            SlopeFilter bell;
            bell.setCoefficients (48000.0, f, 0.0f, q, FilterType::Bell, FilterSlope::Slope12);
            // Zero m1 and m2 at 0 dB are what make the exact output-equals-input check below hold
            // for every sample.
            EXPECT_EQ (bell.stages[0].m1, 0.0f);
            EXPECT_EQ (bell.stages[0].m2, 0.0f);

            for (int i = 0; i < 2000; ++i)
            {
                const float x = rng.nextFloat() * 2.0f - 1.0f;
                ASSERT_EQ (runSlope (bell, x), x);
            }
        }
}

// The design frequency is floored at 10 Hz and capped at 0.98 x Nyquist; Q is held in 0.05..40.
TEST (BandFilters, DesignClampsFrequencyAndQ)
{
    // equivalentFrequency and equivalentQ are the values a correct clamp must turn frequency and q
    // into.
    struct Case
    {
        double fs;
        float frequency, q;
        float equivalentFrequency, equivalentQ;
    };
    // 30000 Hz at 48 kHz caps to 0.49 · 48000 = 23520 Hz, and 22050 Hz at 44.1 kHz caps to 21609
    // Hz. 0 Hz and 5 Hz floor to 10 Hz. A Q of 0.01 rises to 0.05 and 100 falls to 40.
    const Case cases[] = {
        { 48000.0, 5.0f, 1.0f, 10.0f, 1.0f },        { 48000.0, 0.0f, 1.0f, 10.0f, 1.0f },
        { 48000.0, 30000.0f, 1.0f, 23520.0f, 1.0f }, { 44100.0, 22050.0f, 1.0f, 21609.0f, 1.0f },
        { 48000.0, 1000.0f, 0.01f, 1000.0f, 0.05f }, { 48000.0, 1000.0f, 100.0f, 1000.0f, 40.0f },
        { 96000.0, 5.0f, 100.0f, 10.0f, 40.0f },
    };

    for (const auto type :
         { FilterType::Bell, FilterType::LowShelf, FilterType::HighShelf, FilterType::HighPass, FilterType::LowPass })
        for (const auto& c : cases)
        {
            SVFilter a, b;
            // Same rate and gain for both, so only the clamped frequency and Q can differ.
            a.setCoefficients (c.fs, c.frequency, 6.0f, c.q, type);
            b.setCoefficients (c.fs, c.equivalentFrequency, 6.0f, c.equivalentQ, type);
            // Exact equality requires the clamp to happen before any coefficient arithmetic.
            EXPECT_TRUE (sameCoefficients (a, b))
                << typeName (type) << " " << c.frequency << " Hz Q " << c.q << " at " << c.fs;
        }

    // The one-pole section has the same floor and cap.
    SlopeFilter low, floored;
    // 3 Hz must give the same one-pole coefficient as the 10 Hz floor.
    low.setCoefficients (48000.0, 3.0f, 0.0f, 1.0f, FilterType::HighPass, FilterSlope::Slope6);
    floored.setCoefficients (48000.0, 10.0f, 0.0f, 1.0f, FilterType::HighPass, FilterSlope::Slope6);
    EXPECT_EQ (low.onePoleG, floored.onePoleG);
}

TEST (BandFilters, SlopeSelectsSectionsAndOnePole)
{
    struct Case
    {
        FilterType type;
        FilterSlope slope;
        int numStages;
        bool useOnePole;
    };
    // Pass slopes map to stages as 6 → one-pole only, 12 → one section, 18 → section plus
    // one-pole, and 24 → two sections. Non-pass types always use one section regardless of slope.
    // An out-of-range slope on a low pass gives one section.
    const Case cases[] = {
        { FilterType::HighPass, FilterSlope::Slope6, 0, true },
        { FilterType::HighPass, FilterSlope::Slope12, 1, false },
        { FilterType::HighPass, FilterSlope::Slope18, 1, true },
        { FilterType::LowPass, FilterSlope::Slope24, 2, false },
        { FilterType::Bell, FilterSlope::Slope24, 1, false },
        { FilterType::LowShelf, FilterSlope::Slope6, 1, false },
        { FilterType::LowPass, static_cast<FilterSlope> (7), 1, false },
    };

    for (const auto& c : cases)
    {
        SlopeFilter f;
        // A marker value: a non-pass design must leave it untouched.
        f.onePoleG = 0.123f; // not a pass: the one-pole fields keep their values
        f.setCoefficients (48000.0, 1000.0f, 6.0f, 0.707f, c.type, c.slope);
        EXPECT_EQ (f.numStages, c.numStages);
        EXPECT_EQ (f.useOnePole, c.useOnePole);
        // Only HighPass and LowPass count as passes.
        EXPECT_EQ (f.isPass, c.type == FilterType::HighPass || c.type == FilterType::LowPass);
        if (!f.isPass)
        {
            EXPECT_EQ (f.onePoleG, 0.123f);
        }
    }
}

// A 6 dB/oct high pass is the input minus the one-pole low pass, and passes report their output
// as the detector signal while bells report their band-pass signal.
TEST (BandFilters, OnePoleHighPassAndDetectorSignal)
{
    SlopeFilter hp;
    hp.setCoefficients (48000.0, 500.0f, 0.0f, 1.0f, FilterType::HighPass, FilterSlope::Slope6);
    // G is the trapezoidal integrator gain, and the filter stores G/(1+G). At 500 Hz and 48 kHz, G
    // ≈ 0.0327, so onePoleG ≈ 0.0317.
    const float G = std::tan (static_cast<float> (pi) * 500.0f / 48000.0f);
    EXPECT_NEAR (hp.onePoleG, G / (1.0f + G), 1e-6f);

    // Reference one-pole trapezoidal integrator: v = (x − s)·g, low = v + s, and the new state is
    // low + v.
    float state = 0.0f;
    juce::Random rng (3);
    for (int i = 0; i < 1000; ++i)
    {
        const float x = rng.nextFloat() - 0.5f;
        const float v = (x - state) * hp.onePoleG;
        const float low = v + state;
        state = low + v;

        float d;
        const float y = hp.processSample (x, d);
        // The high pass is the input minus the one-pole low pass, and the values must be
        // bit-identical.
        ASSERT_EQ (y, x - low);
        // For a pass, the detector signal is the output itself.
        ASSERT_EQ (d, y);
    }

    SlopeFilter bell;
    bell.setCoefficients (48000.0, 500.0f, 6.0f, 1.0f, FilterType::Bell, FilterSlope::Slope12);
    // A copy taken before any processing, so it starts from the same memories as the bell's first
    // stage.
    SVFilter section = bell.stages[0];
    for (int i = 0; i < 100; ++i)
    {
        const float x = rng.nextFloat() - 0.5f;
        float bp, d;
        section.processSample (x, bp);
        bell.processSample (x, d);
        // A bell's detector signal is exactly its first section's band-pass output.
        ASSERT_EQ (d, bp);
    }
}

// 18 dB/oct: the state-variable section comes first and feeds the one-pole.
TEST (BandFilters, EighteenDbPassRunsSectionBeforeOnePole)
{
    SlopeFilter f;
    f.setCoefficients (48000.0, 1000.0f, 0.0f, 0.707f, FilterType::LowPass, FilterSlope::Slope18);
    // Copied at rest, so its first output equals what the filter's section produces internally.
    SVFilter section = f.stages[0];

    float bp;
    const float sectionOut = section.processSample (1.0f, bp);
    float d;
    f.processSample (1.0f, d);

    // The one-pole memory is 2 x G x (its input) after one sample from rest.
    EXPECT_EQ (f.onePoleState, 2.0f * (sectionOut * f.onePoleG));
}

TEST (BandFilters, CoefficientChangesKeepTheMemories)
{
    SlopeFilter f;
    // Warms up a four-pole, then an 18 dB/oct filter, so both stages and the one-pole carry
    // non-zero memories.
    f.setCoefficients (48000.0, 800.0f, 0.0f, 0.707f, FilterType::HighPass, FilterSlope::Slope24);
    juce::Random rng (11);
    for (int i = 0; i < 300; ++i)
        runSlope (f, rng.nextFloat() - 0.5f);
    f.setCoefficients (48000.0, 800.0f, 0.0f, 0.707f, FilterType::HighPass, FilterSlope::Slope18);
    for (int i = 0; i < 300; ++i)
        runSlope (f, rng.nextFloat() - 0.5f);

    // A snapshot copy of the memories before the redesigns.
    const SlopeFilter before = f;
    for (const auto type : { FilterType::Bell, FilterType::LowShelf, FilterType::LowPass })
    {
        // Rate, type, gain, Q and slope all change, yet every memory must stay untouched.
        f.setCoefficients (96000.0, 3000.0f, -6.0f, 2.0f, type, FilterSlope::Slope24);
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_EQ (f.stages[s].ic1eq, before.stages[s].ic1eq);
            EXPECT_EQ (f.stages[s].ic2eq, before.stages[s].ic2eq);
        }
        EXPECT_EQ (f.onePoleState, before.onePoleState);
    }

    f.reset();
    EXPECT_TRUE (f.memoriesAreFinite());
    EXPECT_EQ (f.stages[0].ic1eq, 0.0f);
    EXPECT_EQ (f.stages[1].ic2eq, 0.0f);
    EXPECT_EQ (f.onePoleState, 0.0f);
}

// Block processing designs the right channel's filter by copying the main one; the copy must
// leave exactly what a design with the same arguments leaves.
TEST (BandFilters, CopiedCoefficientsEqualADesign)
{
    const Design sequence[] = {
        { FilterType::HighPass, FilterSlope::Slope18, 120.0f, 0.0f, 0.9f },
        { FilterType::Bell, FilterSlope::Slope18, 2000.0f, 4.0f, 2.0f },
        { FilterType::LowPass, FilterSlope::Slope24, 9000.0f, 0.0f, 0.6f },
        { FilterType::HighShelf, FilterSlope::Slope6, 7000.0f, -3.0f, 1.0f },
        { FilterType::HighPass, FilterSlope::Slope6, 50.0f, 0.0f, 1.0f },
    };

    SlopeFilter main, designed, copied;
    // Both start from the same non-zero one-pole memory, so the copy must not overwrite it.
    designed.onePoleState = copied.onePoleState = 0.25f;
    for (const auto& d : sequence)
    {
        // main and designed follow the whole sequence. copied only ever copies from main, so each
        // step compares a copy with a real design after mixed pass and non-pass history.
        main.setCoefficients (48000.0, d.frequency, d.gainDb, d.q, d.type, d.slope);
        designed.setCoefficients (48000.0, d.frequency, d.gainDb, d.q, d.type, d.slope);
        copied.copyCoefficientsFrom (main);
        EXPECT_TRUE (sameFilter (designed, copied)) << typeName (d.type);
    }
}

TEST (BandFilters, NonFiniteMemoriesAreReported)
{
    SlopeFilter f;
    f.setCoefficients (48000.0, 1000.0f, 6.0f, 1.0f, FilterType::Bell, FilterSlope::Slope12);
    runSlope (f, 0.5f);
    EXPECT_TRUE (f.memoriesAreFinite());
    // An infinite input makes the bell's memories non-finite.
    runSlope (f, std::numeric_limits<float>::infinity());
    EXPECT_FALSE (f.memoriesAreFinite());
    f.reset();
    // After reset, poisoning only the one-pole memory is enough to be reported, even on a bell
    // that does not use it.
    f.onePoleState = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (f.memoriesAreFinite());
}
