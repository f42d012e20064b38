#pragma once

#include "EQResponse.h"
#include "PluginProcessor.h"

#include <array>
#include <vector>

// The summed EQ response per plot column, static and with dynamic bands at their momentary
// gain, from the band sections the audio runs (EQResponse). The whole-EQ curve is always
// built; when a band is not Stereo, so are the curves of the channels its mode splits the signal
// into (Mid and Side, or Left and Right). Each band's power response is kept until the band,
// the rates or the plot width change, so a tick with bands at rest is one product per column,
// band and curve and one logarithm per column and curve.
class ResponseCurveCache
{
public:
    using Curve = EQResponse::Curve;

    /** Brings the curves up to date for a plot `plotWidth` pixels wide (columns 0..lastColumn).
        With lastColumn < 0 only hasDynamicBands and the shown curves are updated. */
    void update (const KyrelAudioProcessor&, float plotWidth, int lastColumn);

    /** True when an active, unmuted band is dynamic: the dynamic sums are then drawn. */
    bool hasDynamicBands() const noexcept { return dynamicBands; }

    /** True for the channel curves to draw instead of the whole-EQ curve; none while every
        band is Stereo. */
    bool isChannelCurveShown (Curve curve) const noexcept { return shown[static_cast<size_t> (curve)]; }
    bool anyChannelCurveShown() const noexcept;

    const std::vector<float>& staticSum (Curve curve = Curve::allBands) const noexcept
    {
        return curves[static_cast<size_t> (curve)].staticDb;
    }

    /** Empty unless hasDynamicBands(). */
    const std::vector<float>& dynamicSum (Curve curve = Curve::allBands) const noexcept
    {
        return curves[static_cast<size_t> (curve)].dynamicDb;
    }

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
    /** One summed curve per column: products of band powers, then their levels. */
    struct SummedCurve
    {
        std::vector<double> staticProduct, dynamicProduct;
        std::vector<float> staticDb, dynamicDb;
    };

    std::vector<float> columnFrequencies;
    std::vector<double> columnWarps;
    std::array<SummedCurve, EQResponse::numCurves> curves;
    std::array<bool, EQResponse::numCurves> shown {};
    float cachedPlotWidth = -1.0f;
    EQResponse::Rates cachedRates { 0.0, -1 };
    bool dynamicBands = false;
};
