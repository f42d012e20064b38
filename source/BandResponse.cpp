#include "BandResponse.h"

#include <algorithm>
#include <cmath>

namespace BandResponse
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

Bell::Bell (double F, double G, double Qvalue, double fs) noexcept
    : warpedCentre (warp (F < 10.0 ? 10.0 : std::min (F, 0.49 * fs), fs))
    , A (std::pow (10.0, G / 40.0))
    , Q (Qvalue)
{
}

double Bell::warp (double f, double fs) noexcept
{
    return std::tan (pi * f / fs);
}

double Bell::at (double warpedFrequency) const noexcept
{
    const double w = warpedFrequency / warpedCentre;
    const double D = (1.0 - w * w) * (1.0 - w * w);
    const double num = D + (w * A / Q) * (w * A / Q);
    const double den = D + (w / (A * Q)) * (w / (A * Q));
    return 10.0 * std::log10 (num / den);
}

double passSlopeFactor (int slope) noexcept
{
    switch (slope)
    {
        case 0:
            return 0.5;
        case 2:
            return 1.5;
        case 3:
            return 2.0;
        default:
            return 1.0;
    }
}

Cookbook::Cookbook (int type, int slope, double F, double G, double Q, double fs) noexcept
{
    if (type < 1 || type > 4)
        return;

    flat = false;
    const double A = std::pow (10.0, G / 40.0);
    const double w0 = 2.0 * pi * F / fs;
    const double cw = std::cos (w0), sw = std::sin (w0);
    const double Qc = std::max (Q, 0.05);
    const double alpha = sw / (2.0 * Qc);
    const double S = std::clamp (Qc / 2.0, 0.1, 1.0);
    const double shelfAlpha = (sw / 2.0) * std::sqrt ((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * shelfAlpha;
    double a0 = 1.0;

    switch (type)
    {
        case 1: // low shelf
            b0 = A * ((A + 1.0) - (A - 1.0) * cw + twoSqrtAAlpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
            b2 = A * ((A + 1.0) - (A - 1.0) * cw - twoSqrtAAlpha);
            a0 = (A + 1.0) + (A - 1.0) * cw + twoSqrtAAlpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
            a2 = (A + 1.0) + (A - 1.0) * cw - twoSqrtAAlpha;
            break;
        case 2: // high shelf
            b0 = A * ((A + 1.0) + (A - 1.0) * cw + twoSqrtAAlpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
            b2 = A * ((A + 1.0) + (A - 1.0) * cw - twoSqrtAAlpha);
            a0 = (A + 1.0) - (A - 1.0) * cw + twoSqrtAAlpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
            a2 = (A + 1.0) - (A - 1.0) * cw - twoSqrtAAlpha;
            break;
        case 3: // high pass
            b0 = b2 = (1.0 + cw) / 2.0;
            b1 = -(1.0 + cw);
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            factor = passSlopeFactor (slope);
            break;
        default: // low pass
            b0 = b2 = (1.0 - cw) / 2.0;
            b1 = 1.0 - cw;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            factor = passSlopeFactor (slope);
            break;
    }

    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;
}

UnitCirclePoint Cookbook::point (double f, double fs) noexcept
{
    const double w = 2.0 * pi * f / fs;
    const double re = std::cos (w), im = -std::sin (w);
    return { re, im, re * re - im * im, 2.0 * re * im };
}

double Cookbook::at (const UnitCirclePoint& z) const noexcept
{
    if (flat)
        return 0.0;

    // |N / D|^2 from the real and imaginary parts; 10 log10 of it floored at 1e-12 is
    // 20 log10 |H| floored at -120 dB.
    const double nRe = b0 + b1 * z.re1 + b2 * z.re2, nIm = b1 * z.im1 + b2 * z.im2;
    const double dRe = 1.0 + a1 * z.re1 + a2 * z.re2, dIm = a1 * z.im1 + a2 * z.im2;
    const double magnitudeSquared = (nRe * nRe + nIm * nIm) / (dRe * dRe + dIm * dIm);
    return 10.0 * std::log10 (std::max (magnitudeSquared, 1e-12)) * factor;
}

double bellDb (double f, double F, double G, double Q, double fs) noexcept
{
    return Bell (F, G, Q, fs).at (Bell::warp (f, fs));
}

double shelfOrPassDb (int type, int slope, double f, double F, double G, double Q, double fs) noexcept
{
    return Cookbook (type, slope, F, G, Q, fs).at (Cookbook::point (f, fs));
}
} // namespace BandResponse
