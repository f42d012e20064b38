/*
 * Evaluates band magnitudes in closed form. A Sections or Bell is built once per band, then
 * powerAt, dbAt or at is called per prewarped frequency, so a curve warps each frequency once.
 * Sections rewrites the SVF design as numerator and denominator coefficients of one analog section
 * plus a one-pole flag; Bell is an independent double-precision peaking model.
 */
#include "BandResponse.h"

#include <algorithm>
#include <cmath>

namespace BandResponse
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Keeps log10 finite where a response reaches zero, such as a high-pass at 0 Hz.
constexpr double powerFloor = 1e-30;
} // namespace

double warp (double f, double fs) noexcept
{
    // The cap just under Nyquist keeps tan finite; negative f gives 0.
    return std::tan (pi * std::clamp (f, 0.0, 0.49999 * fs) / fs);
}

Sections::Sections (FilterType type, FilterSlope slope, float frequency, float gainDb, float q, double fs) noexcept
{
    // The design arithmetic follows SVFilter and SlopeFilter step by step, in float as they do,
    // so the clamps, the prewarp and the meaning of Q are theirs.
    float g = warpedFrequency (fs, frequency);
    const float Qc = q < 0.05f ? 0.05f : std::min (q, 40.0f);
    float kf = 1.0f / Qc;
    stages = 1;

    switch (type)
    {
        case FilterType::Bell:
        {
            const float A = std::pow (10.0f, gainDb / 40.0f);
            kf = 1.0f / (Qc * A);
            // With the SVF's mixes the bell's numerator is s^2 + k A^2 s + 1, so only b differs
            // from the defaults a = c = 1.
            b = static_cast<double> (kf) * A * A;
            break;
        }

        case FilterType::LowShelf:
        {
            const float A = std::pow (10.0f, gainDb / 40.0f);
            g = g / std::sqrt (A);
            // The low shelf's numerator works out to s^2 + k A s + A^2, and the high shelf's to
            // A^2 s^2 + k A s + 1.
            b = static_cast<double> (kf) * A;
            c = static_cast<double> (A) * A;
            break;
        }

        case FilterType::HighShelf:
        {
            const float A = std::pow (10.0f, gainDb / 40.0f);
            g = g * std::sqrt (A);
            a = static_cast<double> (A) * A;
            b = static_cast<double> (kf) * A;
            break;
        }

        case FilterType::HighPass:
        case FilterType::LowPass:
        default:
        {
            const bool isPass = type == FilterType::HighPass || type == FilterType::LowPass;
            const bool highPass = type == FilterType::HighPass;
            // A high-pass numerator is s^2 and a low-pass numerator is 1, with b left at 0. A
            // value outside the enum also lands here and stays a single low-pass section.
            a = highPass ? 1.0 : 0.0;
            c = highPass ? 0.0 : 1.0;

            if (isPass)
            {
                stages = slope == FilterSlope::Slope6 ? 0 : (slope == FilterSlope::Slope24 ? 2 : 1);
                onePole = slope == FilterSlope::Slope6 || slope == FilterSlope::Slope18;
                onePoleHighPass = highPass;
            }
            break;
        }
    }

    // kk uses the final k, which is 1 / (Q A) for a bell, because only |H|^2 is evaluated.
    inverseG = 1.0 / static_cast<double> (g);
    bb = b * b;
    kk = static_cast<double> (kf) * kf;
}

double Sections::powerAt (double warpedFrequency) const noexcept
{
    const double w = warpedFrequency * inverseG;
    const double w2 = w * w;
    double power = 1.0;

    if (stages > 0)
    {
        const double n = c - a * w2, d = 1.0 - w2;
        // At w = 1 a bell's section is bb / kk = A^4, whose 10 log10 is its gain in dB. A 12
        // dB/oct low-pass there gives Q^2, which is 0.5 or -3 dB at Q 0.707.
        const double section = (n * n + bb * w2) / (d * d + kk * w2);
        power = stages == 2 ? section * section : section;
    }

    if (onePole)
        power *= (onePoleHighPass ? w2 : 1.0) / (1.0 + w2);

    return std::max (power, powerFloor);
}

double Sections::dbAt (double warpedFrequency) const noexcept
{
    return 10.0 * std::log10 (powerAt (warpedFrequency));
}

double sectionsDb (FilterType type, FilterSlope slope, float frequency, float gainDb, float q, double fs,
                   double f) noexcept
{
    return Sections (type, slope, frequency, gainDb, q, fs).dbAt (warp (f, fs));
}

//==============================================================================
Bell::Bell (double F, double G, double Qvalue, double fs) noexcept
    : warpedCentre (warp (F < 10.0 ? 10.0 : std::min (F, 0.49 * fs), fs))
    , A (std::pow (10.0, G / 40.0))
    , Q (Qvalue)
{
}

double Bell::warp (double f, double fs) noexcept
{
    // Unlike the free warp, this does not clamp f.
    return std::tan (pi * f / fs);
}

double Bell::at (double warpedFrequency) const noexcept
{
    // w is the frequency relative to the centre. At w = 1, D vanishes and num / den is A^4; with A
    // = 1, num equals den.
    const double w = warpedFrequency / warpedCentre;
    const double D = (1.0 - w * w) * (1.0 - w * w);
    const double num = D + (w * A / Q) * (w * A / Q);
    const double den = D + (w / (A * Q)) * (w / (A * Q));
    return 10.0 * std::log10 (num / den);
}

double bellDb (double f, double F, double G, double Q, double fs) noexcept
{
    return Bell (F, G, Q, fs).at (Bell::warp (f, fs));
}
} // namespace BandResponse
