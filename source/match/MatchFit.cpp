#include "match/MatchFit.h"

#include "BandResponse.h"
#include "match/BoundedLeastSquares.h"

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
        checkGrid[k] = BandResponse::Bell::warp (
            20.0 * std::pow (checkTop / 20.0, k / static_cast<double> (numCheckPoints - 1)), fs);

    std::vector<BandResponse::Bell> scaled, scaledEngaged;
    auto peakAt = [&] (double s)
    {
        scaled.clear();
        scaledEngaged.clear();
        for (const auto& band : bands)
        {
            scaled.emplace_back (band.frequency, band.gain * s, band.q, fs);
            scaledEngaged.emplace_back (band.frequency, (band.gain - band.range) * s, band.q, fs);
        }

        double peak = 0.0;
        for (const double warped : checkGrid)
        {
            double sum = 0.0, engagedSum = 0.0;
            for (size_t n = 0; n < bands.size(); ++n)
            {
                sum += scaled[n].at (warped);
                if (engaged)
                    engagedSum += scaledEngaged[n].at (warped);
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
             clean (raw.limit, 9.0f, 1.0f, 18.0f), raw.method == Method::precise ? Method::precise : Method::classic };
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
    double f[numPoints], warped[numPoints];
    for (int j = 0; j < numPoints; ++j)
    {
        f[j] = MatchProfile::pointFrequency (j);
        warped[j] = BandResponse::Bell::warp (f[j], fs);
    }

    const auto fTop = static_cast<float> (std::min (0.9 * fMax, 16000.0));
    std::vector<Band> bands (MatchFit::numFittedBands);
    for (int n = 0; n < MatchFit::numFittedBands; ++n)
        bands[static_cast<size_t> (n)].frequency = static_cast<float> (30.0 * std::pow (fTop / 30.0, n / 15.0));

    auto responseAtPoints = [&] (const Band& band, double gain, double* out)
    {
        const BandResponse::Bell bell (band.frequency, gain, band.q, fs);
        for (int j = 0; j < numPoints; ++j)
            out[j] = f[j] >= 0.49 * fs ? 0.0 : bell.at (warped[j]);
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

namespace
{
//==============================================================================
// The precise fit

constexpr double edgeDropDb = 12.0;        // a cut's edge falls this far ...
constexpr int edgeSpanPoints = 2;          // ... within this many points (1/6 octave)
constexpr double lowestTopCutShare = 0.25; // a top cut starts above a quarter of the top frequency
constexpr double highestBottomCut = 250.0; // a bottom cut ends below 250 Hz
constexpr double floorMarginDb = 6.0;      // a floor counts up to this far above a profile's lowest level
constexpr int floorMinRun = 7;             // ... when at least this many neighbouring points lie there
constexpr double floorBelowPeakDb = 50.0;  // ... and it lies this far under the peak
constexpr double deepestUsefulDb = 100.0;  // never further below the profile's peak than this
constexpr double oneSidedCutWeight = 1.0;  // how firmly 0 dB is held where only one profile is cut
constexpr double minimumQ = 0.3, maximumQ = 6.0;
constexpr double minimumGapOctaves = 1.0 / 12.0;

enum class PointKind
{
    usable,
    cut,  // beyond a steep edge at the top or bottom: the material holds nothing there
    floor // the profile's noise floor, or too deep under its peak to mean anything
};

// What each point of one profile holds, from the profile alone.
//
// Cut: a lossy codec's low pass (or a steep high pass at the bottom) leaves an edge region with
// nothing in it. On S4's target the level is -72 dB at 15.2 kHz, then -98 dB at 16.1 kHz and
// -188 dB (digital silence) up to 20 kHz: a fall of 26 dB from one point to the next, and no
// recovery. Real content that fades does so gently: speech falls 3 to 5 dB per point (1/13
// octave) over its top octave, cymbals stay flat. So a point begins a cut when the level has
// fallen at least 12 dB below the loudest of the 2 points before it (72 dB per octave or more)
// and every point from there to the edge stays that far down. Cuts are looked for near the
// edges only (a top cut from a quarter of the top frequency, 5 kHz at 48 kHz; a bottom cut
// below 250 Hz), so a loud hum or bass line is never taken for the edge of a cut.
//
// Floor: a noise floor is flat, and deep. When at least 7 neighbouring points (half an octave)
// lie within 6 dB of the profile's lowest level, and that level is more than 50 dB under the
// profile's peak, the points within those 6 dB are floor: a difference measured there is noise
// against noise. Flat real content is not that deep (the metal track's cymbals hold at -70 dB,
// 40 dB under its peak), and content that keeps falling has no run at its lowest level (speech:
// 2 points within 6 dB of its lowest). Points more than 100 dB under the peak are floor too.
void classifyPoints (const MatchProfile& p, double fMax, PointKind* kind)
{
    int top = -1;
    for (int j = 0; j < numPoints && MatchProfile::pointFrequency (j) <= fMax; ++j)
        top = j;

    for (int j = 0; j < numPoints; ++j)
        kind[j] = j <= top ? PointKind::usable : PointKind::cut;

    if (top < 0)
        return;

    auto staysBelow = [&] (int from, int to, double level)
    {
        for (int i = from; i <= to; ++i)
            if (p.db[i] > level)
                return false;
        return true;
    };

    for (int j = top; j > 0 && MatchProfile::pointFrequency (j) >= lowestTopCutShare * fMax; --j)
    {
        const double before = *std::max_element (p.db + std::max (0, j - edgeSpanPoints), p.db + j);
        if (staysBelow (j, top, before - edgeDropDb))
            for (int i = j; i <= top; ++i)
                kind[i] = PointKind::cut;
    }

    for (int j = 0; j < top && MatchProfile::pointFrequency (j) < highestBottomCut; ++j)
    {
        const double after = *std::max_element (p.db + j + 1, p.db + std::min (top, j + edgeSpanPoints) + 1);
        if (staysBelow (0, j, after - edgeDropDb))
            for (int i = 0; i <= j; ++i)
                kind[i] = PointKind::cut;
    }

    double lowest = 0.0, peak = 0.0;
    bool any = false;
    for (int j = 0; j < numPoints; ++j)
    {
        if (kind[j] != PointKind::usable)
            continue;
        lowest = any ? std::min (lowest, p.db[j]) : p.db[j];
        peak = any ? std::max (peak, p.db[j]) : p.db[j];
        any = true;
    }

    int run = 0, longestRun = 0;
    for (int j = 0; j < numPoints; ++j)
    {
        run = kind[j] == PointKind::usable && p.db[j] < lowest + floorMarginDb ? run + 1 : 0;
        longestRun = std::max (longestRun, run);
    }

    const bool hasFloor = longestRun >= floorMinRun && lowest < peak - floorBelowPeakDb;

    for (int j = 0; j < numPoints; ++j)
        if (kind[j] == PointKind::usable &&
            ((hasFloor && p.db[j] < lowest + floorMarginDb) || p.db[j] < peak - deepestUsefulDb))
            kind[j] = PointKind::floor;
}

// How much each point counts in the fit. Usable in both: the correction curve, weight 1. Cut in
// one profile only: hold 0 dB (weight 1, like a usable point), so nothing the target lacks is
// boosted and nothing is cut because the reference lacks it. Cut in both: nothing to correct
// and nothing to boost, no say (weight 0). Floor: hold 0 dB (weight 1).
double pointWeight (PointKind reference, PointKind target) noexcept
{
    const bool referenceCut = reference == PointKind::cut, targetCut = target == PointKind::cut;

    if (referenceCut && targetCut)
        return 0.0;
    if (referenceCut || targetCut)
        return oneSidedCutWeight;
    return 1.0;
}

// The objective of the precise fit, in the parameters the solver moves: for each band its
// frequency as log2 (Hz), its Q as ln Q, and its gain in dB. The residual at each point below
// 0.49 fs is the summed bell curve minus the correction curve (0 where nothing is usable), times
// the point's weight.
struct BellCurveProblem
{
    std::vector<double> warped;   // Bell::warp of each point frequency
    std::vector<double> targetDb; // the correction curve at each point
    std::vector<double> weight;   // how much each point counts
    double fs = 48000.0;

    static constexpr int numBands = MatchFit::numFittedBands;

    int numResiduals() const noexcept { return static_cast<int> (warped.size()); }

    static Band bandAt (const std::vector<double>& x, int n)
    {
        Band band;
        band.frequency = static_cast<float> (std::exp2 (x[static_cast<size_t> (3 * n)]));
        band.q = static_cast<float> (std::exp (x[static_cast<size_t> (3 * n + 1)]));
        band.gain = static_cast<float> (x[static_cast<size_t> (3 * n + 2)]);
        return band;
    }

    static std::vector<double> parametersOf (const std::vector<Band>& bands)
    {
        std::vector<double> x;
        for (const auto& band : bands)
        {
            x.push_back (std::log2 (static_cast<double> (band.frequency)));
            x.push_back (std::log (static_cast<double> (band.q)));
            x.push_back (static_cast<double> (band.gain));
        }
        return x;
    }

    // Residuals and, when asked, their derivatives. The bell is BandResponse::Bell:
    // H = 10 log10 (N / M), N = D + (w A / Q)^2, M = D + (w / (A Q))^2, D = (1 - w^2)^2, with
    // w the warped frequency over the warped centre and A = 10^(G / 40).
    void evaluate (const std::vector<double>& x, double* residuals, double* jacobian) const
    {
        const int m = numResiduals();
        const int numParameters = 3 * numBands;
        constexpr double dbPerNeper = 10.0 / 2.302585092994046; // 10 / ln 10

        for (int i = 0; i < m; ++i)
            residuals[i] = 0.0;

        if (jacobian != nullptr)
            std::fill (jacobian, jacobian + m * numParameters, 0.0);

        for (int n = 0; n < numBands; ++n)
        {
            const double frequency = std::exp2 (x[static_cast<size_t> (3 * n)]);
            const double q = std::exp (x[static_cast<size_t> (3 * n + 1)]);
            const double gain = x[static_cast<size_t> (3 * n + 2)];
            const BandResponse::Bell bell (frequency, gain, q, fs);

            if (jacobian == nullptr)
            {
                for (int i = 0; i < m; ++i)
                    residuals[i] += bell.at (warped[static_cast<size_t> (i)]);
                continue;
            }

            // d ln(warped centre) / d log2 f, for the centre as the bell clamps it.
            const double clamped = std::clamp (frequency, 10.0, 0.49 * fs);
            const double omega = 2.0 * juce::MathConstants<double>::pi * clamped / fs;
            const double centreSlope = frequency == clamped ? omega * std::log (2.0) / std::sin (omega) : 0.0;
            const double warpedCentre = BandResponse::Bell::warp (clamped, fs);
            const double A = std::pow (10.0, gain / 40.0);
            const double a2 = (A / q) * (A / q), b2 = 1.0 / ((A * q) * (A * q));

            for (int i = 0; i < m; ++i)
            {
                residuals[i] += bell.at (warped[static_cast<size_t> (i)]);

                const double w = warped[static_cast<size_t> (i)] / warpedCentre;
                const double w2 = w * w;
                const double D = (1.0 - w2) * (1.0 - w2);
                const double N = D + w2 * a2, M = D + w2 * b2;
                const double dD = 4.0 * w2 * (1.0 - w2); // d D / d ln(centre)

                const double wi = weight[static_cast<size_t> (i)];
                double* row = jacobian + i * numParameters + 3 * n;
                row[0] = wi * dbPerNeper * ((dD - 2.0 * w2 * a2) / N - (dD - 2.0 * w2 * b2) / M) * centreSlope;
                row[1] = wi * dbPerNeper * (-2.0 * w2 * a2 / N + 2.0 * w2 * b2 / M);
                row[2] = wi * 0.5 * (w2 * a2 / N + w2 * b2 / M);
            }
        }

        for (int i = 0; i < m; ++i)
            residuals[i] = weight[static_cast<size_t> (i)] * (residuals[i] - targetDb[static_cast<size_t> (i)]);
    }

    double cost (const std::vector<Band>& bands) const
    {
        std::vector<double> r (warped.size());
        evaluate (parametersOf (bands), r.data(), nullptr);
        double sum = 0.0;
        for (const double v : r)
            sum += v * v;
        return sum;
    }
};

// The precise fit's curve and problem; false with an error when the material has too little.
bool preparePrecise (const MatchProfile& reference, const MatchProfile& target, const MatchFit::Settings& options,
                     double fs, BellCurveProblem& problem, double* c, double& lowUsable, double& highUsable,
                     juce::String& error)
{
    if (!profilesAreFinite (reference, target))
    {
        error = invalidProfile;
        return false;
    }

    const double fMax = topFrequency (reference, target, fs);
    PointKind referenceKind[numPoints], targetKind[numPoints];
    bool usable[numPoints];
    classifyPoints (reference, fMax, referenceKind);
    classifyPoints (target, fMax, targetKind);

    int used = 0;
    lowUsable = 0.0;
    highUsable = 0.0;
    for (int j = 0; j < numPoints; ++j)
    {
        usable[j] = referenceKind[j] == PointKind::usable && targetKind[j] == PointKind::usable;
        if (!usable[j])
            continue;
        const double f = MatchProfile::pointFrequency (j);
        lowUsable = used == 0 ? f : lowUsable;
        highUsable = f;
        ++used;
    }

    if (used < 8)
    {
        error = tooLittleContent;
        return false;
    }

    correctionCurve (reference, target, usable, used, options, c);

    problem.fs = fs;
    for (int j = 0; j < numPoints; ++j)
    {
        const double f = MatchProfile::pointFrequency (j);
        if (f >= 0.49 * fs)
            break;
        problem.warped.push_back (BandResponse::Bell::warp (f, fs));
        problem.targetDb.push_back (c[j]);
        problem.weight.push_back (usable[j] ? 1.0 : pointWeight (referenceKind[j], targetKind[j]));
    }

    return true;
}

// Bands ordered by frequency, at least minimumGap (log2) apart, within [low, high] (log2), Q
// and gain within their ranges; applied in place to solver parameters.
void projectBands (std::vector<double>& x, double low, double high, double gap, double limit)
{
    constexpr int n = MatchFit::numFittedBands;
    auto at = [&] (int band, int k) -> double& { return x[static_cast<size_t> (3 * band + k)]; };

    for (int b = 0; b < n; ++b)
    {
        at (b, 1) = std::clamp (at (b, 1), std::log (minimumQ), std::log (maximumQ));
        at (b, 2) = std::clamp (at (b, 2), -limit, limit);
        at (b, 0) = std::clamp (at (b, 0), low + b * gap, high - (n - 1 - b) * gap);
    }

    for (int b = 1; b < n; ++b)
        at (b, 0) = std::max (at (b, 0), at (b - 1, 0) + gap);
    for (int b = n - 2; b >= 0; --b)
        at (b, 0) = std::min (at (b, 0), at (b + 1, 0) - gap);
}
} // namespace

double MatchFit::preciseCost (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                              double processingRate, const std::vector<Band>& bands)
{
    BellCurveProblem problem;
    double c[numPoints], low, high;
    juce::String error;
    if (bands.size() != numFittedBands ||
        !preparePrecise (reference, target, sanitised (settings), processingRate, problem, c, low, high, error))
        return -1.0;

    return problem.cost (bands);
}

MatchFit::Outcome MatchFit::precise (const MatchProfile& reference, const MatchProfile& target, Settings rawSettings,
                                     double processingRate)
{
    const auto options = sanitised (rawSettings);
    const double fs = processingRate;
    const double limit = options.limit;

    BellCurveProblem problem;
    double c[numPoints], lowUsable, highUsable;
    if (juce::String error; !preparePrecise (reference, target, options, fs, problem, c, lowUsable, highUsable, error))
        return { {}, error };

    // Starts: the classic fit as it stands, and its fixed bells with gains descended on this
    // curve; the solver goes on from the better one, so it never ends worse than classic.
    const auto classicFit = classicStatic (reference, target, options, fs);
    const double fMax = topFrequency (reference, target, fs);
    const auto start = descendGains (c, fMax, limit, fs);

    std::vector<Band> best = start;
    double bestCost = problem.cost (start);
    if (classicFit.error.isEmpty())
        if (const double cost = problem.cost (classicFit.bands); cost <= bestCost)
        {
            best = classicFit.bands;
            bestCost = cost;
        }

    // Frequencies may range over the usable points and wherever the classic bells sit.
    const double low = std::log2 (std::max (20.0, std::min (lowUsable, 30.0)));
    const double high = std::log2 (std::max (highUsable, static_cast<double> (best.back().frequency)));
    const double gap = std::min (minimumGapOctaves, (high - low) / (numFittedBands - 1));

    BoundedLeastSquares::Problem solverProblem;
    solverProblem.numParameters = 3 * numFittedBands;
    solverProblem.numResiduals = problem.numResiduals();
    solverProblem.evaluate = [&problem] (const std::vector<double>& x, double* r, double* J)
    { problem.evaluate (x, r, J); };
    solverProblem.project = [=] (std::vector<double>& x) { projectBands (x, low, high, gap, limit); };

    const auto solution = BoundedLeastSquares::solve (solverProblem, BellCurveProblem::parametersOf (best),
                                                      BoundedLeastSquares::Options {});

    std::vector<Band> bands;
    for (int n = 0; n < numFittedBands; ++n)
        bands.push_back (BellCurveProblem::bandAt (solution.parameters, n));

    std::stable_sort (bands.begin(), bands.end(),
                      [] (const Band& a, const Band& b) { return a.frequency < b.frequency; });
    scaleToLimit (bands, limit, fs);

    // The limit may have scaled the fit down; classic's bells already keep it.
    if (classicFit.error.isEmpty() && problem.cost (classicFit.bands) < problem.cost (bands))
        bands = classicFit.bands;

    chooseDynamicBands (bands, target, options.amount, limit, fs);
    return { bands, {} };
}

MatchFit::Outcome MatchFit::fit (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                                 double processingRate)
{
    return settings.method == Method::precise ? precise (reference, target, settings, processingRate)
                                              : classic (reference, target, settings, processingRate);
}
