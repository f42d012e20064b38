/*
 * Builds the summed response curves in two passes over the active slots. The first pass finds
 * whether any band is dynamic and which channel curves are shown. The second multiplies each
 * unmuted band's cached power response into every curve its channel mode feeds, and the products
 * are then converted to decibels. Column frequencies and their warped values are recomputed only
 * when the plot width or the rates change, and such a change also invalidates every band cache. A
 * band cache is refilled only when its own frequency, gain, Q, type or slope differs.
 */
#include "ui/ResponseCurveCache.h"

#include "ui/AnalyserPlot.h"

#include <algorithm>
#include <cmath>

void ResponseCurveCache::fillBandCurve (const EQBand::Params& band, std::vector<float>& power) const
{
    // The per-frequency half is prepared once per column and the per-band half once per band.
    const BandResponse::Sections sections (band.type, band.slope, band.frequency, band.gain, band.q,
                                           cachedRates.bandRate());
    // The power vector is sized to columnWarps, so it matches the product vectors, which have one
    // entry per column.
    power.resize (columnWarps.size());

    for (size_t i = 0; i < power.size(); ++i)
        power[i] = static_cast<float> (sections.powerAt (columnWarps[i])); // as EQResponse::bandPower
}

bool ResponseCurveCache::anyChannelCurveShown() const noexcept
{
    // update only ever sets the Mid, Side, Left and Right entries, so this is true exactly when
    // some active, unmuted band uses one of those modes.
    return std::find (shown.begin(), shown.end(), true) != shown.end();
}

void ResponseCurveCache::update (const KyrelAudioProcessor& processor, float plotWidth, int lastColumn)
{
    // Both flags are rebuilt on every call, including calls with lastColumn < 0 that stop before
    // any curve work.
    dynamicBands = false;
    shown.fill (false);
    const auto slots = processor.getActiveBandSlots();

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        // Slots above 99 and muted bands are skipped by the same test in both passes, so the flags
        // and the sums agree on which bands count.
        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        dynamicBands =
            dynamicBands || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::dynamicEnabled]);

        // A Mid or Side band splits the picture into mid and side, a Left or Right band into
        // left and right.
        const int mode = juce::roundToInt (processor.bandRaw[i][BandParam::channelMode]->load());
        const bool midSide = mode == static_cast<int> (Curve::mid) || mode == static_cast<int> (Curve::side);
        const bool leftRight = mode == static_cast<int> (Curve::left) || mode == static_cast<int> (Curve::right);
        shown[static_cast<size_t> (Curve::mid)] = shown[static_cast<size_t> (Curve::mid)] || midSide;
        shown[static_cast<size_t> (Curve::side)] = shown[static_cast<size_t> (Curve::side)] || midSide;
        shown[static_cast<size_t> (Curve::left)] = shown[static_cast<size_t> (Curve::left)] || leftRight;
        shown[static_cast<size_t> (Curve::right)] = shown[static_cast<size_t> (Curve::right)] || leftRight;
    }

    // Returning here leaves the previous curves untouched.
    if (lastColumn < 0)
        return;

    const auto rates = EQResponse::ratesOf (processor);

    // Rates is compared only with ==, hence the negation. The initial width of -1 and rates of {0,
    // -1} force the column fill on the first call that has columns.
    if (plotWidth != cachedPlotWidth || !(rates == cachedRates))
    {
        cachedPlotWidth = plotWidth;
        cachedRates = rates;
        columnFrequencies.resize (static_cast<size_t> (lastColumn) + 1);
        columnWarps.resize (columnFrequencies.size());

        for (size_t i = 0; i < columnFrequencies.size(); ++i)
        {
            columnFrequencies[i] = AnalyserPlot::columnFrequency (static_cast<int> (i), plotWidth);
            columnWarps[i] = BandResponse::warp (columnFrequencies[i], rates.bandRate());
        }

        for (auto& curve : bandCurves)
            curve.valid = curve.dynamicValid = false;
    }

    const auto columns = columnFrequencies.size();

    for (size_t c = 0; c < curves.size(); ++c)
    {
        // Curves that are not built get empty products, so the multiply loops do nothing for them
        // and their dB vectors end up empty.
        const bool built = c == 0 || shown[c];
        // Products start at 1.0 because band powers combine by multiplication, the same as adding
        // their decibels.
        curves[c].staticProduct.assign (built ? columns : 0, 1.0);
        curves[c].dynamicProduct.assign (built && dynamicBands ? columns : 0, 1.0);
    }

    const auto multiply = [] (std::vector<double>& product, const std::vector<float>& power)
    {
        for (size_t i = 0; i < product.size(); ++i)
            product[i] *= static_cast<double> (power[i]);
    };

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        const auto band = processor.getBandParams (slot);
        auto& curve = bandCurves[i];

        // The key is compared exactly. Any change refills the static response and marks the
        // dynamic one stale, since it derives from the same band.
        if (!curve.valid || curve.frequency != band.frequency || curve.gain != band.gain || curve.q != band.q ||
            curve.type != static_cast<int> (band.type) || curve.slope != static_cast<int> (band.slope))
        {
            curve.frequency = band.frequency;
            curve.gain = band.gain;
            curve.q = band.q;
            curve.type = static_cast<int> (band.type);
            curve.slope = static_cast<int> (band.slope);
            fillBandCurve (band, curve.staticPower);
            curve.valid = true;
            curve.dynamicValid = false;
        }

        const std::vector<float>* dynamicPower = &curve.staticPower;

        if (dynamicBands)
        {
            auto reduced = band;

            // Example: a dynamic band at +6 dB with 2 dB of momentary reduction gives a reduced
            // band at +4 dB. Its dynamic response is then cached under the key 4.
            if (band.dynamicEnabled)
                reduced.gain -= processor.bands[i].dynamicReductionDb.load();

            // When there is no reduction, the dynamic sum reuses the static response, so the extra
            // fill is skipped.
            if (reduced.gain != band.gain)
            {
                if (!curve.dynamicValid || curve.dynamicGain != reduced.gain)
                {
                    fillBandCurve (reduced, curve.dynamicPower);
                    curve.dynamicGain = reduced.gain;
                    curve.dynamicValid = true;
                }

                dynamicPower = &curve.dynamicPower;
            }
        }

        // Empty products (curves not shown, dynamic sums without dynamic bands) take nothing.
        for (size_t c = 0; c < curves.size(); ++c)
        {
            // bandIsOn decides whether this band's channel mode feeds curve c.
            if (!EQResponse::bandIsOn (static_cast<Curve> (c), static_cast<int> (band.channelMode)))
                continue;

            multiply (curves[c].staticProduct, curve.staticPower);
            multiply (curves[c].dynamicProduct, *dynamicPower);
        }
    }

    const auto toDb = [] (std::vector<float>& db, const std::vector<double>& product)
    {
        db.resize (product.size());
        // Each column's power product becomes a level through EQResponse::powerToDb.
        std::transform (product.begin(), product.end(), db.begin(), EQResponse::powerToDb);
    };

    for (auto& c : curves)
    {
        toDb (c.staticDb, c.staticProduct);
        toDb (c.dynamicDb, c.dynamicProduct);
    }
}
