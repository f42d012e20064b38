#include "dsp/AutoGain.h"

#include "BandParameters.h"
#include "BandResponse.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace AutoGain
{
namespace
{
// The parts of a stereo signal a band can work on, in channel-mode order.
constexpr size_t stereo = 0, mid = 1, side = 2, left = 3, right = 4;
constexpr int numParts = 5;
} // namespace

double pinkLoudnessChangeDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs)
{
    if (!(fs > 0.0) || !std::isfinite (fs))
        return 0.0;

    std::array<double, numPoints> warps {};
    for (int i = 0; i < numPoints; ++i)
        warps[static_cast<size_t> (i)] = BandResponse::warp (20.0 * std::pow (1000.0, (i + 0.5) / numPoints), fs);

    // The power gain of each part of the signal at every point: the product of its bands'.
    std::array<std::array<double, numPoints>, numParts> parts;
    for (auto& part : parts)
        part.fill (1.0);

    for (size_t n = 0; n < numBands; ++n)
    {
        const auto& band = bands[n];
        if (!band.active || muted[n])
            continue;

        const BandResponse::Sections sections (band.type, band.slope, band.frequency, band.gain, band.q, fs);
        auto& part = parts[static_cast<size_t> (juce::jlimit (0, numParts - 1, static_cast<int> (band.channelMode)))];

        for (size_t i = 0; i < warps.size(); ++i)
            part[i] = std::max (1.0e-30, part[i] * sections.powerAt (warps[i]));
    }

    // Uncorrelated channels of equal power: mid and side each carry half of it, and so do
    // left and right.
    double sum = 0.0;
    for (size_t i = 0; i < warps.size(); ++i)
        sum += parts[stereo][i] * 0.5 * (parts[mid][i] + parts[side][i]) * 0.5 * (parts[left][i] + parts[right][i]);

    const double change = 10.0 * std::log10 (sum / numPoints);
    return std::isfinite (change) ? change : 0.0;
}

float offsetDb (const EQBand::Params* bands, const bool* muted, size_t numBands, double fs)
{
    return juce::jlimit (-limitDb, limitDb, static_cast<float> (-pinkLoudnessChangeDb (bands, muted, numBands, fs)));
}
} // namespace AutoGain
