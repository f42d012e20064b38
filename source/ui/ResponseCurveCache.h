#pragma once

#include "EQResponse.h"
#include "PluginProcessor.h"

#include <array>
#include <vector>

// The summed EQ response per plot column, static and with dynamic bands at their momentary
// gain, from the band sections the audio runs (EQResponse). Each
// band's power response is kept until the band, the rates or the plot width change, so a tick
// with bands at rest is one product per column and band and one logarithm per column.
class ResponseCurveCache
{
public:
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
        std::vector<float> staticPower;

        float dynamicGain = 0.0f;
        bool dynamicValid = false;
        std::vector<float> dynamicPower;
    };

    void fillBandCurve (const EQBand::Params&, std::vector<float>& power) const;

    std::array<BandCurve, KyrelAudioProcessor::numBandSlots> bandCurves;
    std::vector<float> columnFrequencies, staticColumns, dynamicColumns;
    std::vector<double> columnWarps, staticProduct, dynamicProduct;
    float cachedPlotWidth = -1.0f;
    EQResponse::Rates cachedRates { 0.0, -1 };
    bool dynamicBands = false;
};
