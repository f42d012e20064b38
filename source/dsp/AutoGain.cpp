#include "dsp/AutoGain.h"

#include "BandParameters.h"
#include "BandResponse.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace AutoGain
{
namespace
{
enum Part
{
    stereo,
    mid,
    side,
    left,
    right,
    numParts
};

double bandDb (const EQBand::Params& band, double f, double fs)
{
    if (band.type == FilterType::Bell)
        return BandResponse::bellDb (f, band.frequency, band.gain, band.q, fs);

    return BandResponse::shelfOrPassDb (static_cast<int> (band.type), static_cast<int> (band.slope), f, band.frequency,
                                        band.gain, band.q, fs);
}

double power (double db)
{
    return std::pow (10.0, db / 10.0);
}
} // namespace

double pinkLoudnessChangeDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs)
{
    if (!(fs > 0.0) || !std::isfinite (fs))
        return 0.0;

    double sum = 0.0;

    for (int i = 0; i < numPoints; ++i)
    {
        const double f = 20.0 * std::pow (1000.0, (i + 0.5) / numPoints);
        double db[numParts] = {};

        for (size_t n = 0; n < numBands; ++n)
            if (bands[n].active && !muted[n])
                db[juce::jlimit (0, numParts - 1, static_cast<int> (bands[n].channelMode))] += bandDb (bands[n], f, fs);

        // Uncorrelated channels of equal power: mid and side each carry half of it, and so do
        // left and right.
        const double gain = power (db[stereo]) * 0.5 * (power (db[mid]) + power (db[side])) * 0.5 *
                            (power (db[left]) + power (db[right]));
        sum += gain;
    }

    const double change = 10.0 * std::log10 (sum / numPoints);
    return std::isfinite (change) ? change : 0.0;
}

float offsetDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs)
{
    return juce::jlimit (-limitDb, limitDb, static_cast<float> (-pinkLoudnessChangeDb (bands, muted, numBands, fs)));
}
} // namespace AutoGain
