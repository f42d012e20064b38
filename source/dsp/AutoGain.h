#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace EQBand
{
struct Params;
}

// Equal-loudness offset for the EQ curve: the output is moved by minus the loudness change the
// static curve makes on pink noise, so that bypass and A/B comparisons hear the tone, not the
// level. Deterministic: it follows the settings only, never the signal.
namespace AutoGain
{
/** Points of the 20 Hz to 20 kHz grid the curve is averaged over, evenly spaced in log frequency
    (pink noise has the same power in every octave). */
constexpr int numPoints = 256;

/** The offsets are limited to this many dB either way: a curve that takes nearly everything away
    (a low pass at 20 Hz) must not ask for a huge boost. */
constexpr float limitDb = 24.0f;

/** The loudness change in dB of the static curve of `bands` (active, unmuted ones; dynamic bands
    at their set gain) on stereo pink noise with uncorrelated channels, at band rate `fs`: the
    power average of the curve over the grid. Bands working on mid, side, left or right change
    the power of that part of the signal only. */
double pinkLoudnessChangeDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs);

/** The gain offset in dB that cancels that change, within +-limitDb. */
float offsetDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs);
} // namespace AutoGain
