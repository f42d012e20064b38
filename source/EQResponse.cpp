/*
 * Computes the EQ's static magnitude response as power ratios. Each band's filter sections are
 * built at the band rate (host rate times the oversampling factor) and evaluated at a pre-warped
 * frequency, then converted to dB. summedDb warps the frequency once and multiplies the powers of
 * the active, unmuted bands that act on the chosen curve. With withDynamics, it first lowers each
 * dynamic band's gain by its current reduction.
 */
#include "EQResponse.h"

#include <algorithm>
#include <cmath>

namespace EQResponse
{
double Rates::bandRate() const noexcept
{
    // With oversamplingIndex 0 to 3 the factor is 1, 2, 4 or 8; for example, 48000 Hz at index 2
    // gives 192000 Hz.
    return hostRate * static_cast<double> (1 << oversamplingIndex);
}

bool Rates::operator== (const Rates& other) const noexcept
{
    return hostRate == other.hostRate && oversamplingIndex == other.oversamplingIndex;
}

Rates ratesOf (const KyrelAudioProcessor& processor) noexcept
{
    const double rate = processor.getSampleRate();
    // A rate of zero or below (the processor not yet prepared) falls back to 44100. The raw
    // oversampling value is rounded and clamped to 0..3 so the shift in bandRate stays small, e.g.
    // 2.6 becomes 3.
    return { rate > 0.0 ? rate : 44100.0, juce::jlimit (0, 3, juce::roundToInt (processor.oversamplingRaw->load())) };
}

float bandPower (const EQBand::Params& band, double warpedFrequency, const Rates& rates) noexcept
{
    // The sections are rebuilt from the band's settings on every call; nothing is cached here.
    const BandResponse::Sections sections (band.type, band.slope, band.frequency, band.gain, band.q, rates.bandRate());
    return static_cast<float> (sections.powerAt (warpedFrequency));
}

float powerToDb (double power) noexcept
{
    // Flooring at 1e-300 keeps log10 finite for zero power, giving at worst -3000 dB.
    return static_cast<float> (10.0 * std::log10 (std::max (power, 1e-300)));
}

float bandDb (const EQBand::Params& band, float frequencyHz, const Rates& rates) noexcept
{
    return powerToDb (bandPower (band, BandResponse::warp (frequencyHz, rates.bandRate()), rates));
}

bool bandIsOn (Curve curve, int channelMode) noexcept
{
    // Channel mode 0 counts on every curve; any other mode counts on allBands and on the curve
    // with the same number, e.g. mode 2 only on side.
    return curve == Curve::allBands || channelMode == 0 || channelMode == static_cast<int> (curve);
}

float summedDb (const KyrelAudioProcessor& processor, float frequencyHz, bool withDynamics, Curve curve)
{
    // Products in slot order and in the precision the analyser's cached columns use, so both
    // give the same values.
    const auto rates = ratesOf (processor);
    // All bands share the same rates, so the warp is computed once outside the loop.
    const double warped = BandResponse::warp (frequencyHz, rates.bandRate());
    double product = 1.0;

    for (int slot : processor.getActiveBandSlots())
    {
        const auto i = static_cast<size_t> (slot);

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        auto band = processor.getBandParams (slot);

        if (!bandIsOn (curve, static_cast<int> (band.channelMode)))
            continue;

        if (withDynamics && band.dynamicEnabled)
            band.gain -= processor.bands[i].dynamicReductionDb.load();

        // Multiplying powers is adding their dB values, so the product is converted to dB only
        // once at the end.
        product *= static_cast<double> (bandPower (band, warped, rates));
    }

    return powerToDb (product);
}
} // namespace EQResponse
