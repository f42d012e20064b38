#pragma once

// Closed-form magnitude responses of the EQ's band shapes, in dB. These are display and fitting
// models: the analyser draws the summed curve with them and the match fitter searches gains
// with the bell, so both always agree on what a band does.
//
// Each shape is split into a per-band part (constructor) and a per-frequency part (the point),
// so that a curve over many frequencies can prepare each side once. The one-call functions
// below are exactly that composition, so both ways give bit-identical results.
namespace BandResponse
{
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

/** A point e^(-jw), w = 2 pi f / fs, on the unit circle, with its square. */
struct UnitCirclePoint
{
    double re1, im1, re2, im2;
};

/** Shelves and passes as one second-order section with the Audio EQ Cookbook (R. Bristow-
    Johnson) coefficients, evaluated on the unit circle. */
class Cookbook
{
public:
    /** `type` is the filter-type index: 1 low shelf, 2 high shelf, 3 high pass, 4 low pass
        (anything else is flat at 0 dB). Shelves take their slope S from Q / 2 (clamped to
        0.1..1); passes ignore G and scale their dB curve by passSlopeFactor (slope). */
    Cookbook (int type, int slope, double F, double G, double Q, double fs) noexcept;

    static UnitCirclePoint point (double f, double fs) noexcept;

    /** Response in dB, the magnitude floored at -120 dB before the slope factor. */
    double at (const UnitCirclePoint&) const noexcept;

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, factor = 1.0;
    bool flat = true;
};

/** Display factor of a pass filter's dB response for slope index 0..3 (6 to 24 dB/oct): 0.5,
    1, 1.5 or 2 times the second-order curve; 1 for any other index. */
double passSlopeFactor (int slope) noexcept;

/** A bell at frequency f: exactly 0 for G = 0 and exactly G at the centre. */
double bellDb (double f, double F, double G, double Q, double fs) noexcept;

/** A shelf or pass (see Cookbook) at frequency f. */
double shelfOrPassDb (int type, int slope, double f, double F, double G, double Q, double fs) noexcept;
} // namespace BandResponse
