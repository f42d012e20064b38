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
} // namespace BandResponse
