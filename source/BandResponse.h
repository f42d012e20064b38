#pragma once

// Closed-form magnitude responses of the EQ's band shapes, in dB. These are display and fitting
// models: the analyser draws the summed curve with them and the match fitter searches gains
// with the bell, so both always agree on what a band does.
namespace BandResponse
{
/** Analog peaking prototype under the bilinear transform, prewarped at the centre frequency,
    evaluated at frequency f for a bell (centre F Hz, gain G dB, quality Q) running at rate fs.
    The centre is floored at 10 Hz and capped at 0.49 x fs. Exactly 0 for G = 0 and exactly G
    at the centre. */
double bellDb (double f, double F, double G, double Q, double fs) noexcept;

/** Display factor of a pass filter's dB response for slope index 0..3 (6 to 24 dB/oct): 0.5,
    1, 1.5 or 2 times the second-order curve; 1 for any other index. */
double passSlopeFactor (int slope) noexcept;

/** Shelves and passes as one second-order section with the Audio EQ Cookbook (R. Bristow-
    Johnson) coefficients, evaluated on the unit circle at rate fs. `type` is the filter-type
    index: 1 low shelf, 2 high shelf, 3 high pass, 4 low pass (anything else gives 0 dB).
    Shelves take their slope S from Q / 2 (clamped to 0.1..1); passes ignore G and scale their
    dB curve by passSlopeFactor (slope). The magnitude is floored at -120 dB before scaling. */
double shelfOrPassDb (int type, int slope, double f, double F, double G, double Q, double fs) noexcept;
} // namespace BandResponse
