#pragma once

#include "BandResponse.h"
#include "PluginProcessor.h"

// The EQ's static magnitude response as the audio produces it: each band's sections
// (BandResponse::Sections) at the rate the bands run at, multiplied over the active, unmuted
// bands. The analyser draws it, the `response` command prints it; no UI is involved.
namespace EQResponse
{
/** The rate the host runs at and the oversampling the bands run with. */
struct Rates
{
    double hostRate = 44100.0;
    int oversamplingIndex = 0;

    /** Rate of the band sections: the host rate times 2^oversamplingIndex. */
    double bandRate() const noexcept;
    bool operator== (const Rates& other) const noexcept;
};

/** The processor's rates and its "oversampling" parameter; 44.1 kHz before it is prepared. */
Rates ratesOf (const KyrelAudioProcessor&) noexcept;

/** One band's |H|^2 at the frequency whose BandResponse::warp at the band rate is given. */
float bandPower (const EQBand::Params&, double warpedFrequency, const Rates&) noexcept;

/** 10 log10 of a power or a product of band powers, floored at -3000 dB. */
float powerToDb (double power) noexcept;

/** One band's response in dB at frequency f. */
float bandDb (const EQBand::Params&, float frequencyHz, const Rates&) noexcept;

/** What a curve sums: every band, or the bands acting on one channel of a channel mode. */
enum class Curve : int
{
    allBands = 0, // every band, whatever its channel mode
    mid = 1,      // Stereo and Mid bands: what mid content hears
    side = 2,
    left = 3, // Stereo and Left bands: what left content hears
    right = 4
};

inline constexpr int numCurves = 5;

/** True when a band of the given channel mode acts on the curve's channel. */
bool bandIsOn (Curve, int channelMode) noexcept;

/** The response of the active, unmuted bands on the curve at frequency f in dB, at their set
    gain or (with withDynamics) with each dynamic band's momentary reduction applied. */
float summedDb (const KyrelAudioProcessor&, float frequencyHz, bool withDynamics, Curve = Curve::allBands);
} // namespace EQResponse
