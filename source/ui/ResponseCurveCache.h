#pragma once

#include "BandResponse.h"
#include "PluginProcessor.h"

#include <array>
#include <vector>

// The summed EQ response per plot column, static and with dynamic bands at their momentary
// gain. Each band's curve is kept until the band, the rates or the plot width change, so a
// tick with bands at rest is only additions.
class ResponseCurveCache
{
public:
    /** The rate the host runs at and the oversampling the bands run with. */
    struct Rates
    {
        double hostRate = 44100.0;
        int oversamplingIndex = 0;

        /** Rate of the band sections: the host rate times 2^oversamplingIndex. */
        double bandRate() const noexcept;
        bool operator== (const Rates& other) const noexcept;
    };

    /** The processor's rates; 44.1 kHz before it is prepared. */
    static Rates ratesOf (const KyrelAudioProcessor&) noexcept;

    /** One band's response in dB at frequency f. */
    static float bandDb (const EQBand::Params&, float frequencyHz, const Rates&);

    /** The sum over the active, unmuted bands at frequency f, at their set gain or (with
        withDynamics) with each dynamic band's momentary reduction applied. */
    static float summedDb (const KyrelAudioProcessor&, float frequencyHz, bool withDynamics);

    /** Brings both sums up to date for a plot `plotWidth` pixels wide (columns 0..lastColumn).
        With lastColumn < 0 only hasDynamicBands is updated. */
    void update (const KyrelAudioProcessor&, float plotWidth, int lastColumn);

    /** True when an active, unmuted band is dynamic: the dynamic sum is then drawn. */
    bool hasDynamicBands() const noexcept { return dynamicBands; }

    const std::vector<float>& staticSum() const noexcept { return staticColumns; }

    /** Empty unless hasDynamicBands(). */
    const std::vector<float>& dynamicSum() const noexcept { return dynamicColumns; }

private:
    /** One band's response per column, valid while its key and the column key hold. */
    struct BandCurve
    {
        float frequency = 0.0f, gain = 0.0f, q = 0.0f;
        int type = -1, slope = -1;
        bool valid = false;
        std::vector<float> staticDb;

        float dynamicGain = 0.0f;
        bool dynamicValid = false;
        std::vector<float> dynamicDb;
    };

    void fillBandCurve (const EQBand::Params&, std::vector<float>& db) const;

    std::array<BandCurve, KyrelAudioProcessor::numBandSlots> bandCurves;
    std::vector<float> columnFrequencies, staticColumns, dynamicColumns;
    std::vector<double> columnWarps;
    std::vector<BandResponse::UnitCirclePoint> columnPoints;
    float cachedPlotWidth = -1.0f;
    Rates cachedRates { 0.0, -1 };
    bool dynamicBands = false;
};
