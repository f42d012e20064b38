#include "BandResponse.h"

#include <algorithm>
#include <cmath>

namespace BandResponse
{
double bellDb (double f, double F, double G, double Q, double fs) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double Fc = F < 10.0 ? 10.0 : std::min (F, 0.49 * fs);
    const double w = std::tan (pi * f / fs) / std::tan (pi * Fc / fs);
    const double A = std::pow (10.0, G / 40.0);
    const double D = (1.0 - w * w) * (1.0 - w * w);
    const double num = D + (w * A / Q) * (w * A / Q);
    const double den = D + (w / (A * Q)) * (w / (A * Q));
    return 10.0 * std::log10 (num / den);
}
} // namespace BandResponse
