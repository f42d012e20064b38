#include "BandResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace BandResponse
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

double bellDb (double f, double F, double G, double Q, double fs) noexcept
{
    const double Fc = F < 10.0 ? 10.0 : std::min (F, 0.49 * fs);
    const double w = std::tan (pi * f / fs) / std::tan (pi * Fc / fs);
    const double A = std::pow (10.0, G / 40.0);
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

double shelfOrPassDb (int type, int slope, double f, double F, double G, double Q, double fs) noexcept
{
    if (type < 1 || type > 4)
        return 0.0;

    const double A = std::pow (10.0, G / 40.0);
    const double w0 = 2.0 * pi * F / fs;
    const double cw = std::cos (w0), sw = std::sin (w0);
    const double Qc = std::max (Q, 0.05);
    const double alpha = sw / (2.0 * Qc);
    const double S = std::clamp (Qc / 2.0, 0.1, 1.0);
    const double shelfAlpha = (sw / 2.0) * std::sqrt ((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * shelfAlpha;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;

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
            break;
        default: // low pass
            b0 = b2 = (1.0 - cw) / 2.0;
            b1 = 1.0 - cw;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
    }

    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;

    const double w = 2.0 * pi * f / fs;
    const std::complex<double> z1 (std::cos (w), -std::sin (w));
    const auto numerator = b0 + b1 * z1 + b2 * z1 * z1;
    const auto denominator = 1.0 + a1 * z1 + a2 * z1 * z1;
    const double db = 20.0 * std::log10 (std::max (std::abs (numerator / denominator), 0.000001));

    return type >= 3 ? db * passSlopeFactor (slope) : db;
}
} // namespace BandResponse
