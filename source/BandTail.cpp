#include "BandTail.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Pole radius of one state-variable section. With no input, its two integrator memories
    evolve as s' = M s with M = [[2 a1 - 1, -2 a2], [2 a2, 1 - 2 a3]]; the poles are the
    eigenvalues of M. */
double sectionPoleRadius (const SVFilter& f) noexcept
{
    const double m11 = 2.0 * f.a1 - 1.0, m12 = -2.0 * f.a2;
    const double m21 = 2.0 * f.a2, m22 = 1.0 - 2.0 * f.a3;
    const double trace = m11 + m22;
    const double det = m11 * m22 - m12 * m21;
    const double disc = trace * trace - 4.0 * det;

    if (disc < 0.0)
        return std::sqrt (std::max (0.0, det)); // complex pair: |p|^2 = det

    const double root = std::sqrt (disc);
    return std::max (std::abs (0.5 * (trace + root)), std::abs (0.5 * (trace - root)));
}
} // namespace

namespace BandTail
{
double slowestPoleRadius (const SlopeFilter& filter) noexcept
{
    double radius = 0.0;

    for (int i = 0; i < filter.numStages; ++i)
        radius = std::max (radius, sectionPoleRadius (filter.stages[i]));

    // The one-pole's memory evolves as s' = (1 - 2 G) s.
    if (filter.useOnePole)
        radius = std::max (radius, std::abs (1.0 - 2.0 * (double) filter.onePoleG));

    return radius;
}

double ringSeconds (const SlopeFilter& filter, double bandRate, double decayDb, double maxSeconds) noexcept
{
    const double radius = slowestPoleRadius (filter);

    if (radius <= 0.0 || bandRate <= 0.0)
        return 0.0;

    if (!(radius < 1.0))
        return maxSeconds;

    // radius^n = 10^(-decayDb / 20)
    const double samples = decayDb / 20.0 * std::log (10.0) / -std::log (radius);
    return std::min (maxSeconds, samples / bandRate);
}
} // namespace BandTail
