/*
 * Designs the band filters' coefficients. warpedFrequency prewarps a corner, SVFilter turns it,
 * together with gain and Q, into three solve coefficients and three output mixes, and SlopeFilter
 * decides how many sections and whether a one-pole a pass uses, handing each of them the same
 * prewarped value. Designing rewrites only coefficients and structure; the integrator memories
 * change only through reset and processing.
 */
#include "BandFilters.h"

#include <algorithm>
#include <cmath>

float warpedFrequency (double sampleRate, float frequency) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    const auto fLimit = static_cast<float> (0.5 * sampleRate) * 0.98f;
    // Below 10 Hz the angle is pi times the 10 Hz floor; above that, the corner is capped first.
    // At 48 kHz, 1 kHz gives tan (pi / 48), about 0.0655.
    const auto w = frequency < 10.0f ? 31.415928f : std::min (frequency, fLimit) * 3.1415927f;
    return std::tan (w / fs);
}

void SVFilter::setCoefficients (double sampleRate, float frequency, float gainDb, float q, FilterType type) noexcept
{
    setCoefficientsWarped (warpedFrequency (sampleRate, frequency), gainDb, q, type);
}

void SVFilter::setCoefficientsWarped (float g, float gainDb, float q, FilterType type) noexcept
{
    // A squared is the linear gain, so +12 dB gives A of about 1.995 and a peak of about 3.98
    // times. Q is held to 0.05..40 before k = 1 / Q.
    const auto A = std::pow (10.0f, gainDb / 40.0f);
    const auto Qc = q < 0.05f ? 0.05f : std::min (q, 40.0f);
    auto k = 1.0f / Qc;

    switch (type)
    {
        case FilterType::Bell:
            // Dividing k by A makes the bell's width depend on its gain. At 0 dB, A is 1 and m1 is
            // 0, so the section passes its input unchanged.
            k = 1.0f / (Qc * A);
            m0 = 1.0f;
            m1 = k * (A * A - 1.0f);
            m2 = 0.0f;
            break;

        case FilterType::LowShelf:
            // The corner moves with the gain: down by the square root of A for this shelf, up by
            // it for the high shelf.
            g = g / std::sqrt (A);
            m0 = 1.0f;
            m1 = k * (A - 1.0f);
            m2 = A * A - 1.0f;
            break;

        case FilterType::HighShelf:
            g = g * std::sqrt (A);
            m0 = A * A;
            m1 = k * (1.0f - A) * A;
            m2 = 1.0f - A * A;
            break;

        // Passes never use A: the mixes take only the high-pass (x - k bp - lp) or the low-pass
        // output.
        case FilterType::HighPass:
            m0 = 1.0f;
            m1 = -k;
            m2 = -1.0f;
            break;

        case FilterType::LowPass:
        default:
            m0 = 0.0f;
            m1 = 0.0f;
            m2 = 1.0f;
            break;
    }

    // These come from the final g and k, so both the shelves' shifted g and the bell's scaled k
    // reach the solve.
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void SlopeFilter::setCoefficients (double sampleRate, float frequency, float gainDb, float q, FilterType type,
                                   FilterSlope slope) noexcept
{
    setCoefficientsWarped (warpedFrequency (sampleRate, frequency), gainDb, q, type, slope);
}

void SlopeFilter::setCoefficientsWarped (float g, float gainDb, float q, FilterType type, FilterSlope slope) noexcept
{
    isPass = isPassType (type);

    // Bells and shelves always run one section carrying the band's gain. The one-pole fields and
    // stage 1 are left as they were and are not read.
    if (!isPass)
    {
        numStages = 1;
        useOnePole = false;
        stages[0].setCoefficientsWarped (g, gainDb, q, type);
        return;
    }

    // 6 dB/oct is the one-pole alone, 12 is one section, 18 is a section plus the one-pole, and 24
    // is two sections.
    switch (slope)
    {
        case FilterSlope::Slope6:
            numStages = 0;
            useOnePole = true;
            break;
        case FilterSlope::Slope18:
            numStages = 1;
            useOnePole = true;
            break;
        case FilterSlope::Slope24:
            numStages = 2;
            useOnePole = false;
            break;
        case FilterSlope::Slope12:
        default:
            numStages = 1;
            useOnePole = false;
            break;
    }

    // Every stage gets the band's own Q: a 24 dB/oct band is two identical sections.
    for (int i = 0; i < numStages; ++i)
        stages[i].setCoefficientsWarped (g, 0.0f, q, type);

    // G = g / (1 + g) is the trapezoidal one-pole gain; at g = 1 it is 0.5.
    if (useOnePole)
    {
        // The one-pole's t is the same prewarped frequency (same floor and cap).
        onePoleG = g / (1.0f + g);
        onePoleHighPass = type == FilterType::HighPass;
    }
}

void SlopeFilter::reset() noexcept
{
    // Only the memories are cleared, so structure and coefficients survive a reset.
    for (auto& stage : stages)
        stage.reset();

    onePoleState = 0.0f;
}

void SlopeFilter::copyCoefficientsFrom (const SlopeFilter& other) noexcept
{
    // Copies exactly the fields a design with the other's arguments would have written.
    isPass = other.isPass;
    numStages = other.numStages;
    useOnePole = other.useOnePole;

    // Stages beyond numStages, and the one-pole fields when it is off, keep this filter's old
    // values, which the cascade does not read.
    for (int i = 0; i < numStages; ++i)
        stages[i].copyCoefficientsFrom (other.stages[i]);

    if (useOnePole)
    {
        onePoleG = other.onePoleG;
        onePoleHighPass = other.onePoleHighPass;
    }
}

bool SlopeFilter::memoriesAreFinite() const noexcept
{
    // Both sections and the one-pole are checked whatever the structure.
    return std::isfinite (stages[0].ic1eq) && std::isfinite (stages[0].ic2eq) && std::isfinite (stages[1].ic1eq) &&
           std::isfinite (stages[1].ic2eq) && std::isfinite (onePoleState);
}
