#pragma once

#include "BandFilters.h"

// Closed-form magnitude responses of the EQ's bands.
//
// Sections is what the audio runs: the band's state-variable sections and one-pole (see
// BandFilters.h) designed exactly as SlopeFilter designs them, evaluated on the unit circle.
// The trapezoidal sections are the bilinear transform of their analog prototypes, so each is a
// rational function of the prewarped frequency and needs no complex arithmetic. The analyser,
// the `response` command and anyone else who needs "what the EQ does" use it.
//
// Bell is the match fitter's own model (analog peaking prototype, prewarped at the centre) and
// stays as it is, so fitted gains do not move.
//
// Each shape is split into a per-band part (constructor) and a per-frequency part (warp), so
// a curve over many frequencies prepares each side once; the one-call functions are exactly
// that composition, so both ways give bit-identical results.
namespace BandResponse
{
/** The prewarped frequency tan (pi f / fs) at which the shapes evaluate; f is limited to
    0..0.49999 fs. */
double warp (double f, double fs) noexcept;

/** One band's filter sections at band rate fs (the host rate times the oversampling factor):
    type, slope, frequency, gain and Q exactly as SlopeFilter::setCoefficients takes them. */
class Sections
{
public:
    Sections (FilterType type, FilterSlope slope, float frequency, float gainDb, float q, double fs) noexcept;

    /** |H|^2 at the frequency whose warp is given, floored at 1e-30 (-300 dB). */
    double powerAt (double warpedFrequency) const noexcept;

    /** 20 log10 |H| at the frequency whose warp is given. */
    double dbAt (double warpedFrequency) const noexcept;

private:
    // One second-order section (a s^2 + b s + c) / (s^2 + k s + 1), s = j w, w = warp / g,
    // applied `stages` times, then the one-pole 1 / (1 + s) or s / (1 + s) if present.
    double inverseG = 1.0, a = 1.0, b = 0.0, c = 1.0, bb = 0.0, kk = 1.0;
    int stages = 0;
    bool onePole = false, onePoleHighPass = false;
};

/** One band's response in dB at frequency f, at band rate fs. */
double sectionsDb (FilterType type, FilterSlope slope, float frequency, float gainDb, float q, double fs,
                   double f) noexcept;

/** Analog peaking prototype under the bilinear transform, prewarped at the centre frequency. */
class Bell
{
public:
    /** Centre F Hz (floored at 10 Hz and capped at 0.49 x fs), gain G dB, quality Q, rate fs. */
    Bell (double F, double G, double Q, double fs) noexcept;

    /** The prewarped frequency tan (pi f / fs) at which `at` evaluates. */
    static double warp (double f, double fs) noexcept;

    /** Response in dB at the frequency whose warp is given. */
    double at (double warpedFrequency) const noexcept;

private:
    double warpedCentre, A, Q;
};

/** A bell at frequency f: exactly 0 for G = 0 and exactly G at the centre. */
double bellDb (double f, double F, double G, double Q, double fs) noexcept;
} // namespace BandResponse
