#include "match/MatchFit.h"

#include "BandResponse.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numPoints = MatchProfile::numPoints;
constexpr double octavesPerPoint = 0.07847074239891406;
constexpr int numCheckPoints = 512;

using Band = MatchFit::Band;

// Index of the temporal band nearest to frequency f (bands are 1000^(1/47) apart from 20 Hz).
int nearestTemporalBand (double f) noexcept
{
    if (f < 20.0)
        return 0;

    const auto k = std::round (47.0 * std::log (std::min (f, 20000.0) / 20.0) / std::log (1000.0));
    return juce::jlimit (0, MatchProfile::numTemporalBands - 1, static_cast<int> (k));
}

// The highest frequency both profiles and the processing rate can speak for.
double topFrequency (const MatchProfile& reference, const MatchProfile& target, double fs) noexcept
{
    return std::min ({ 0.45 * fs, 0.45 * target.sampleRate, 0.45 * reference.sampleRate, 20000.0 });
}

// The factor (1, or bisected below it) by which every gain (and, when `engaged`, every range)
// must be scaled so the summed curve, and the fully engaged curve of dynamic bands, stays
// within +/- limit on a 512-point log grid up to 20 kHz.
double limitFactor (const std::vector<Band>& bands, bool engaged, double limit, double fs)
{
    const double checkTop = std::min (0.49 * fs, 20000.0);
    double checkGrid[numCheckPoints];
    for (int k = 0; k < numCheckPoints; ++k)
        checkGrid[k] = 20.0 * std::pow (checkTop / 20.0, k / static_cast<double> (numCheckPoints - 1));

    auto peakAt = [&] (double s)
    {
        double peak = 0.0;
        for (const double freq : checkGrid)
        {
            double sum = 0.0, engagedSum = 0.0;
            for (const auto& band : bands)
            {
                sum += BandResponse::bellDb (freq, band.frequency, band.gain * s, band.q, fs);
                if (engaged)
                    engagedSum += BandResponse::bellDb (freq, band.frequency, (band.gain - band.range) * s, band.q, fs);
            }
            peak = std::max ({ peak, std::abs (sum), std::abs (engagedSum) });
        }
        return peak;
    };

    if (peakAt (1.0) <= limit)
        return 1.0;

    double low = 0.0, high = 1.0;
    for (int i = 0; i < 17; ++i)
    {
        const double mid = 0.5 * (low + high);
        (peakAt (mid) <= limit ? low : high) = mid;
    }
    return low;
}

// Dynamic bands: the deepest cuts where the target's content comes and goes, at most three,
// at least 0.75 octave apart. Half of each cut becomes its range; the limit is checked again
// with the ranges fully engaged.
void chooseDynamicBands (std::vector<Band>& bands, const MatchProfile& target, double amount, double limit, double fs)
{
    const auto& temporal = target.temporal;

    if (!(amount > 0.0 && temporal.valid))
        return;

    struct Candidate
    {
        int32_t band;
        float depth;
        float frequency;
    };

    std::vector<Candidate> candidates;

    for (int n = 0; n < static_cast<int> (bands.size()); ++n)
    {
        const auto& band = bands[static_cast<size_t> (n)];
        const int k = nearestTemporalBand (band.frequency);

        if (band.gain <= -1.0f && band.frequency < 0.45 * target.sampleRate && temporal.n[k] >= 64.0 &&
            temporal.r[k] >= 5.0 && temporal.m[k] >= -65.0)
            candidates.push_back ({ n, std::abs (band.gain), band.frequency });
    }

    std::sort (candidates.begin(), candidates.end(),
               [] (const Candidate& a, const Candidate& b) { return a.depth > b.depth; });

    std::vector<float> chosenFrequencies;

    for (const auto& candidate : candidates)
    {
        if (static_cast<int> (chosenFrequencies.size()) == MatchFit::maxDynamicBands)
            break;

        const bool tooClose =
            std::any_of (chosenFrequencies.begin(), chosenFrequencies.end(),
                         [&] (float chosen) { return std::abs (std::log2 (candidate.frequency / chosen)) < 0.75; });
        if (tooClose)
            continue;

        chosenFrequencies.push_back (candidate.frequency);
        auto& band = bands[static_cast<size_t> (candidate.band)];
        const float cut = std::abs (band.gain);
        band.range = cut / 2.0f;
        band.gain = band.gain + cut / 2.0f;
        band.dynamic = true;
        band.ratio = 3.0f;
        band.attack = 15.0f;
        band.release = 150.0f;
        band.knee = 3.0f;
    }

    if (chosenFrequencies.empty())
        return;

    const double factor = limitFactor (bands, true, limit, fs);

    for (auto& band : bands)
    {
        band.gain = static_cast<float> (band.gain * factor);
        band.range = static_cast<float> (band.range * factor);

        if (band.dynamic && band.range < 0.01f)
        {
            band.dynamic = false;
            band.range = 0.0f;
        }
    }

    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& band = bands[i];
        if (!band.dynamic)
            continue;

        double before = 0.0;
        for (size_t n = 0; n < i; ++n)
            before += BandResponse::bellDb (band.frequency, bands[n].frequency, bands[n].gain, bands[n].q, fs);

        const int k = nearestTemporalBand (band.frequency);
        band.threshold = static_cast<float> (juce::jlimit (-60.0, 0.0, temporal.m[k] + 3.0 + before + 0.5 * band.gain));
    }
}
} // namespace

MatchFit::Settings MatchFit::sanitised (Settings raw) noexcept
{
    auto clean = [] (float v, float fallback, float lo, float hi)
    { return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback; };

    return { clean (raw.amount, 100.0f, 0.0f, 100.0f), clean (raw.smoothing, 0.5f, 0.15f, 2.0f),
             clean (raw.limit, 9.0f, 1.0f, 18.0f) };
}

namespace
{
// The correction curve: the level-free difference over the usable points, smoothed with a
// Gaussian whose full width at half maximum is the smoothing option (in octaves), clamped to
// +/- limit and scaled by the amount. Zero at the points that are not usable.
void correctionCurve (const MatchProfile& reference, const MatchProfile& target, const bool* usable, int used,
                      const MatchFit::Settings& options, double* c)
{
    const double limit = options.limit;
    const double amount = options.amount;
    double d[numPoints] = {};

    for (int j = 0; j < numPoints; ++j)
        if (usable[j])
            d[j] = reference.db[j] - target.db[j];

    double mu = 0.0;
    for (int j = 0; j < numPoints; ++j)
        mu += (usable[j] ? 1.0 : 0.0) * d[j];
    mu /= used;

    const double sigma = options.smoothing / 2.355;

    for (int j = 0; j < numPoints; ++j)
    {
        c[j] = 0.0;
        if (!usable[j])
            continue;

        double num = 0.0, den = 0.0;
        for (int i = 0; i < numPoints; ++i)
        {
            if (!usable[i])
                continue;

            const double x = (j - i) * octavesPerPoint / sigma;
            const double g = std::exp (-0.5 * x * x);
            num += g * (d[i] - mu);
            den += g;
        }

        if (den > 0.0)
            c[j] = juce::jlimit (-limit, limit, num / den) * amount / 100.0;
    }
}

// Sixteen bells of fixed frequency and Q, log-spaced from 30 Hz to 90 % of the top frequency
// (at most 16 kHz), gains by coordinate descent towards the curve c.
std::vector<Band> descendGains (const double* c, double fMax, double limit, double fs)
{
    double f[numPoints];
    for (int j = 0; j < numPoints; ++j)
        f[j] = MatchProfile::pointFrequency (j);

    const auto fTop = static_cast<float> (std::min (0.9 * fMax, 16000.0));
    std::vector<Band> bands (MatchFit::numFittedBands);
    for (int n = 0; n < MatchFit::numFittedBands; ++n)
        bands[static_cast<size_t> (n)].frequency = static_cast<float> (30.0 * std::pow (fTop / 30.0, n / 15.0));

    auto responseAtPoints = [&] (const Band& band, double gain, double* out)
    {
        for (int j = 0; j < numPoints; ++j)
            out[j] = f[j] >= 0.49 * fs ? 0.0 : BandResponse::bellDb (f[j], band.frequency, gain, band.q, fs);
    };

    double S[numPoints] = {}, X[numPoints], Y[numPoints], Z[numPoints];
    const double steps[] = { 3.0, 1.0, 0.25, 0.05 };

    for (const double step : steps)
    {
        for (int sweep = 0; sweep < 4; ++sweep)
        {
            for (auto& band : bands)
            {
                responseAtPoints (band, band.gain, Y);
                double bestError = 0.0;
                for (int j = 0; j < numPoints; ++j)
                {
                    X[j] = S[j] - Y[j];
                    bestError += (S[j] - c[j]) * (S[j] - c[j]);
                }

                const float start = band.gain;
                float chosen = start;
                double chosenResponse[numPoints];
                std::copy (std::begin (Y), std::end (Y), chosenResponse);

                for (const double delta : { -step, step })
                {
                    const auto trial = static_cast<float> (juce::jlimit (-limit, limit, start + delta));
                    responseAtPoints (band, trial, Z);

                    double error = 0.0;
                    for (int j = 0; j < numPoints; ++j)
                        error += (X[j] + Z[j] - c[j]) * (X[j] + Z[j] - c[j]);

                    if (error < bestError)
                    {
                        bestError = error;
                        chosen = trial;
                        std::copy (std::begin (Z), std::end (Z), chosenResponse);
                    }
                }

                band.gain = chosen;
                for (int j = 0; j < numPoints; ++j)
                    S[j] = X[j] + chosenResponse[j];
            }
        }
    }

    return bands;
}

void scaleToLimit (std::vector<Band>& bands, double limit, double fs)
{
    if (const double factor = limitFactor (bands, false, limit, fs); factor < 1.0)
        for (auto& band : bands)
            band.gain = static_cast<float> (band.gain * factor);
}

bool profilesAreFinite (const MatchProfile& reference, const MatchProfile& target) noexcept
{
    for (int j = 0; j < numPoints; ++j)
        if (!std::isfinite (reference.db[j]) || !std::isfinite (target.db[j]))
            return false;
    return true;
}

const char* const invalidProfile = "Invalid spectral profile.";
const char* const tooLittleContent = "Not enough shared frequency content. Learn a broader passage.";

// The classic fit up to its static bells (limit applied, no dynamics yet).
MatchFit::Outcome classicStatic (const MatchProfile& reference, const MatchProfile& target,
                                 const MatchFit::Settings& options, double fs)
{
    if (!profilesAreFinite (reference, target))
        return { {}, invalidProfile };

    const double pRef = *std::max_element (std::begin (reference.db), std::end (reference.db));
    const double pTgt = *std::max_element (std::begin (target.db), std::end (target.db));
    const double fMax = topFrequency (reference, target, fs);

    // Usable points: below the top frequency and within 55 dB of each profile's peak.
    bool usable[numPoints] = {};
    int used = 0;

    for (int j = 0; j < numPoints; ++j)
    {
        usable[j] =
            MatchProfile::pointFrequency (j) <= fMax && reference.db[j] > pRef - 55.0 && target.db[j] > pTgt - 55.0;
        used += usable[j] ? 1 : 0;
    }

    if (used < 8)
        return { {}, tooLittleContent };

    double c[numPoints];
    correctionCurve (reference, target, usable, used, options, c);

    auto bands = descendGains (c, fMax, options.limit, fs);
    scaleToLimit (bands, options.limit, fs);
    return { bands, {} };
}
} // namespace

MatchFit::Outcome MatchFit::classic (const MatchProfile& reference, const MatchProfile& target, Settings rawSettings,
                                     double processingRate)
{
    const auto options = sanitised (rawSettings);
    auto outcome = classicStatic (reference, target, options, processingRate);

    if (outcome.error.isEmpty())
        chooseDynamicBands (outcome.bands, target, options.amount, options.limit, processingRate);

    return outcome;
}

MatchFit::Outcome MatchFit::fit (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                                 double processingRate)
{
    return classic (reference, target, settings, processingRate);
}
