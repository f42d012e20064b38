#pragma once

#include "BandFilters.h"

/** How long a designed band filter keeps ringing after its input stops, from its poles. */
namespace BandTail
{
/** The largest pole radius of the filter's sections: how slowly its ringing decays. */
double slowestPoleRadius (const SlopeFilter& filter) noexcept;

/** Seconds, at band rate r, until the slowest pole's ringing has fallen by decayDb; capped at
    maxSeconds (also for a pole on or outside the unit circle). */
double ringSeconds (const SlopeFilter& filter, double bandRate, double decayDb, double maxSeconds) noexcept;
} // namespace BandTail
