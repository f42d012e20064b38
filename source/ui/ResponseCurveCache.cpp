#include "ui/ResponseCurveCache.h"

#include "ui/AnalyserPlot.h"

double ResponseCurveCache::Rates::bandRate() const noexcept
{
    return hostRate * static_cast<double> (1 << oversamplingIndex);
}

bool ResponseCurveCache::Rates::operator== (const Rates& other) const noexcept
{
    return hostRate == other.hostRate && oversamplingIndex == other.oversamplingIndex;
}

ResponseCurveCache::Rates ResponseCurveCache::ratesOf (const KyrelAudioProcessor& processor) noexcept
{
    const double rate = processor.getSampleRate();
    return { rate > 0.0 ? rate : 44100.0, juce::jlimit (0, 3, juce::roundToInt (processor.oversamplingRaw->load())) };
}

float ResponseCurveCache::bandDb (const EQBand::Params& band, float frequencyHz, const Rates& rates)
{
    // Bells run inside the oversampler; shelves and passes are drawn at the host rate.
    if (band.type == FilterType::Bell)
        return static_cast<float> (
            BandResponse::bellDb (frequencyHz, band.frequency, band.gain, band.q, rates.bandRate()));

    return static_cast<float> (BandResponse::shelfOrPassDb (static_cast<int> (band.type), static_cast<int> (band.slope), frequencyHz, band.frequency,
                                                            band.gain, band.q, rates.hostRate));
}

float ResponseCurveCache::summedDb (const KyrelAudioProcessor& processor, float frequencyHz, bool withDynamics)
{
    const auto rates = ratesOf (processor);
    float total = 0.0f;

    for (int slot : processor.getActiveBandSlots())
    {
        const auto i = static_cast<size_t> (slot);

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        auto band = processor.getBandParams (slot);

        if (withDynamics && band.dynamicEnabled)
            band.gain -= processor.bands[i].dynamicReductionDb.load();

        total += bandDb (band, frequencyHz, rates);
    }

    return total;
}

void ResponseCurveCache::fillBandCurve (const EQBand::Params& band, std::vector<float>& db) const
{
    // The same shapes as bandDb, with the per-frequency half prepared once per column and the
    // per-band half once per band.
    db.resize (columnFrequencies.size());

    if (band.type == FilterType::Bell)
    {
        const BandResponse::Bell bell (band.frequency, band.gain, band.q, cachedRates.bandRate());

        for (size_t i = 0; i < db.size(); ++i)
            db[i] = static_cast<float> (bell.at (columnWarps[i]));
    }
    else
    {
        const BandResponse::Cookbook section (static_cast<int> (band.type), static_cast<int> (band.slope), band.frequency, band.gain, band.q,
                                              cachedRates.hostRate);

        for (size_t i = 0; i < db.size(); ++i)
            db[i] = static_cast<float> (section.at (columnPoints[i]));
    }
}

void ResponseCurveCache::update (const KyrelAudioProcessor& processor, float plotWidth, int lastColumn)
{
    dynamicBands = false;
    const auto slots = processor.getActiveBandSlots();

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        if (KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::dynamicEnabled]))
        {
            dynamicBands = true;
            break;
        }
    }

    if (lastColumn < 0)
        return;

    // The sums are only additions, in the same order as the uncached sums.
    const auto rates = ratesOf (processor);

    if (plotWidth != cachedPlotWidth || !(rates == cachedRates))
    {
        cachedPlotWidth = plotWidth;
        cachedRates = rates;
        columnFrequencies.resize (static_cast<size_t> (lastColumn) + 1);
        columnWarps.resize (columnFrequencies.size());
        columnPoints.resize (columnFrequencies.size());

        for (size_t i = 0; i < columnFrequencies.size(); ++i)
        {
            columnFrequencies[i] = AnalyserPlot::columnFrequency (static_cast<int> (i), plotWidth);
            columnWarps[i] = BandResponse::Bell::warp (columnFrequencies[i], rates.bandRate());
            columnPoints[i] = BandResponse::Cookbook::point (columnFrequencies[i], rates.hostRate);
        }

        for (auto& curve : bandCurves)
            curve.valid = curve.dynamicValid = false;
    }

    staticColumns.assign (columnFrequencies.size(), 0.0f);
    dynamicColumns.assign (dynamicBands ? columnFrequencies.size() : 0, 0.0f);

    const auto addTo = [] (std::vector<float>& sum, const std::vector<float>& db)
    {
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += db[i];
    };

    for (int slot : slots)
    {
        const auto i = static_cast<size_t> (slot);

        if (slot > 99 || KyrelAudioProcessor::isSwitchOn (processor.bandRaw[i][BandParam::mute]))
            continue;

        const auto band = processor.getBandParams (slot);
        auto& curve = bandCurves[i];

        if (!curve.valid || curve.frequency != band.frequency || curve.gain != band.gain || curve.q != band.q ||
            curve.type != static_cast<int> (band.type) || curve.slope != static_cast<int> (band.slope))
        {
            curve.frequency = band.frequency;
            curve.gain = band.gain;
            curve.q = band.q;
            curve.type = static_cast<int> (band.type);
            curve.slope = static_cast<int> (band.slope);
            fillBandCurve (band, curve.staticDb);
            curve.valid = true;
            curve.dynamicValid = false;
        }

        addTo (staticColumns, curve.staticDb);

        if (!dynamicBands)
            continue;

        auto reduced = band;

        if (band.dynamicEnabled)
            reduced.gain -= processor.bands[i].dynamicReductionDb.load();

        if (reduced.gain == band.gain)
        {
            addTo (dynamicColumns, curve.staticDb);
            continue;
        }

        if (!curve.dynamicValid || curve.dynamicGain != reduced.gain)
        {
            fillBandCurve (reduced, curve.dynamicDb);
            curve.dynamicGain = reduced.gain;
            curve.dynamicValid = true;
        }

        addTo (dynamicColumns, curve.dynamicDb);
    }
}
