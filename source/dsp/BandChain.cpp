#include "dsp/BandChain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

void BandState::prepare (double bandRate) noexcept
{
    sampleRate = bandRate;
    detector.prepare (bandRate);

    // A 20 ms ramp; the constant is 0.02 in single precision, the product is formed in double.
    const auto rampSteps = static_cast<int> (std::floor (bandRate * static_cast<double> (0.02f)));
    frequencySmoother.reset (rampSteps);
    gainSmoother.reset (rampSteps);
    qSmoother.reset (rampSteps);

    clearMemories();
}

void BandState::clearMemories() noexcept
{
    mainFilter.reset();
    rightFilter.reset();
    detector.reset();
    dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
    samplesSinceUpdate = coefficientUpdateInterval;
    lastDesign.valid = false;
    lastDesign.rightInSync = false;
}

namespace
{
constexpr int coefficientUpdateInterval = BandState::coefficientUpdateInterval;

bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}
} // namespace

//==============================================================================
// The band loop. Every band works through its part of the block in segments during which its
// coefficients stay constant: the 32 samples between redesigns, or the rest of the block for a
// settled static band, whose redesigns would all write the coefficients it already has. The
// arithmetic per sample is exactly the plain per-sample form; only work whose result is already
// known is skipped. Filters and detector run from locals inside a segment, so that the compiler
// keeps their state in registers.
//
// GCC's straight-line vectoriser packs the two integrator updates of a section into one vector
// register; the shuffles that takes sit on the filter's feedback path and cost a quarter of the
// loop's speed (measured with bench/). The loop is bound by that path, so it stays scalar.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
namespace
{
// The segment loops switch on the mode as a plain int.
enum SegmentMode
{
    modeStereo = 0,
    modeMid = 1,
    modeSide = 2,
    modeLeft = 3,
    modeRight = 4
};

/** The redesign counter after n samples from s0, and whether a redesign fell among them. */
int advanceUpdateCounter (int s0, int n, bool& redesigned) noexcept
{
    const int first = s0 >= coefficientUpdateInterval ? 0 : coefficientUpdateInterval - s0;
    redesigned = first < n;
    return redesigned ? (n - first - 1) % coefficientUpdateInterval + 1 : s0 + n;
}

bool designMatches (const BandState::Design& last, float frequency, float gainDb, float q, FilterType type,
                    FilterSlope slope) noexcept
{
    return last.valid && sameBits (last.frequency, frequency) && sameBits (last.gainDb, gainDb) &&
           sameBits (last.q, q) && last.type == type && last.slope == slope;
}

void updateCoefficients (BandState& band, const EQBand::Params& s, float f, float g, float q) noexcept
{
    float offset = 0.0f;

    if (s.dynamicEnabled)
    {
        band.detector.updateReduction();
        offset = band.detector.reductionDb;
    }

    if (s.range > 0.0f)
        offset = std::min (offset, s.range);

    band.dynamicReductionDb.store (offset, std::memory_order_relaxed);

    const float gainDb = g - offset;
    auto& last = band.lastDesign;

    const auto type = static_cast<FilterType> (s.type);
    const auto slope = static_cast<FilterSlope> (s.slope);

    if (!designMatches (last, f, gainDb, q, type, slope))
    {
        // The prewarp depends on the frequency alone; dynamic bands mostly move only the gain.
        const float warped =
            last.valid && sameBits (last.frequency, f) ? last.warped : warpedFrequency (band.sampleRate, f);
        band.mainFilter.setCoefficientsWarped (warped, gainDb, q, type, slope);
        last = { f, gainDb, q, warped, type, slope, true, false };
    }

    if (s.channelMode == ::ChannelMode::Stereo && !last.rightInSync)
    {
        band.rightFilter.copyCoefficientsFrom (band.mainFilter);
        last.rightInSync = true;
    }
}

/** A band filter held in a local, of any structure. */
struct AnyStructure
{
    SlopeFilter filter;

    explicit AnyStructure (const SlopeFilter& f) noexcept
        : filter (f)
    {
    }
    void storeTo (SlopeFilter& f) const noexcept { f = filter; }
    float operator() (float x, float& d) noexcept { return filter.processSample (x, d); }
};

/** A band filter of a single state-variable section (bells, shelves, 12 dB/oct passes) held in
    a local: SlopeFilter::processSample for that structure, without its structure tests. */
template<bool IsPass>
struct OneSection
{
    SVFilter section;

    explicit OneSection (const SlopeFilter& f) noexcept
        : section (f.stages[0])
    {
    }
    void storeTo (SlopeFilter& f) const noexcept { f.stages[0] = section; }
    float operator() (float x, float& d) noexcept
    {
        float bp;
        const float y = section.processSample (x, bp);
        d = IsPass ? y : bp;
        return y;
    }
};

struct Segment
{
    int mode;
    float* L;
    float* R; // null with one channel
    int length;
    bool solo;
    const float* qValues; // the smoothed Q of each sample while it ramps, else null
    float q;              // the Q while it is settled
};

/** Runs a per-sample body over a segment; the body returns the detector signal's magnitude. */
template<typename Filter, bool Dynamic, bool UsesRight, typename Body>
void runSegment (BandState& band, int length, Body&& body) noexcept
{
    Filter main (band.mainFilter);
    Filter right (UsesRight ? band.rightFilter : band.mainFilter);
    auto follower = band.detector.beginFeeding();

    for (int j = 0; j < length; ++j)
    {
        const float level = body (j, main, right);

        if constexpr (Dynamic)
            follower.feed (level);
    }

    main.storeTo (band.mainFilter);
    if constexpr (UsesRight)
        right.storeTo (band.rightFilter);
    if constexpr (Dynamic)
        band.detector.endFeeding (follower);
}

/** Channel modes when no band is soloed. With one channel, R stands for L as an input and is
    never written. */
template<typename Filter, bool Dynamic>
void processModeSegment (BandState& band, const Segment& seg) noexcept
{
    float* const L = seg.L;
    float* const R = seg.R;
    const bool twoChannels = R != nullptr;

    switch (seg.mode)
    {
        case modeStereo:
            if (twoChannels)
                runSegment<Filter, Dynamic, true> (band, seg.length,
                                                   [=] (int j, Filter& main, Filter& right)
                                                   {
                                                       float dL, dR;
                                                       L[j] = main (L[j], dL);
                                                       R[j] = right (R[j], dR);
                                                       return std::max (std::abs (dL), std::abs (dR));
                                                   });
            else
                runSegment<Filter, Dynamic, true> (band, seg.length,
                                                   [=] (int j, Filter& main, Filter& right)
                                                   {
                                                       float dL, dR;
                                                       const float x = L[j];
                                                       L[j] = main (x, dL);
                                                       right (x, dR);
                                                       return std::max (std::abs (dL), std::abs (dR));
                                                   });
            break;

        case modeMid:
        case modeSide:
        {
            const bool side = seg.mode == modeSide;
            float* const Rin = twoChannels ? R : L;
            runSegment<Filter, Dynamic, false> (band, seg.length,
                                                [=] (int j, Filter& main, Filter&)
                                                {
                                                    float d;
                                                    float M = (L[j] + Rin[j]) * 0.5f;
                                                    float S = (L[j] - Rin[j]) * 0.5f;
                                                    if (side)
                                                        S = main (S, d);
                                                    else
                                                        M = main (M, d);
                                                    L[j] = M + S;
                                                    if (twoChannels)
                                                        R[j] = M - S;
                                                    return std::abs (d);
                                                });
            break;
        }

        case modeLeft:
        case modeRight:
        {
            // "Right" on a single channel has nothing to work on: no filter, no detector.
            float* const x = seg.mode == modeLeft ? L : R;
            if (x != nullptr)
                runSegment<Filter, Dynamic, false> (band, seg.length,
                                                    [=] (int j, Filter& main, Filter&)
                                                    {
                                                        float d;
                                                        x[j] = main (x[j], d);
                                                        return std::abs (d);
                                                    });
            break;
        }

        default:
            break;
    }
}

/** Solo listening: the band replaces the signal with its own region, normalised by its Q. */
template<typename Filter, bool Dynamic, bool SettledQ>
void processSoloSegment (BandState& band, const Segment& seg) noexcept
{
    const int mode = seg.mode;
    float* const L = seg.L;
    float* const R = seg.R;
    float* const Rin = R != nullptr ? R : L;
    const float* const qValues = seg.qValues;
    const float q = seg.q;

    runSegment<Filter, Dynamic, false> (band, seg.length,
                                        [=] (int j, Filter& main, Filter&)
                                        {
                                            float x;
                                            if (mode == modeRight)
                                                x = Rin[j];
                                            else if (mode == modeSide)
                                                x = (L[j] - Rin[j]) * 0.5f;
                                            else if (mode == modeMid)
                                                x = (L[j] + Rin[j]) * 0.5f;
                                            else
                                                x = L[j];

                                            float d;
                                            main (x, d);
                                            const float out = d / std::max (SettledQ ? q : qValues[j], 0.05f);
                                            L[j] = out;
                                            if (R != nullptr)
                                                R[j] = out;
                                            return std::abs (d);
                                        });
}

template<typename Filter, bool Dynamic>
void processSegmentWith (BandState& band, const Segment& seg) noexcept
{
    if (!seg.solo)
        processModeSegment<Filter, Dynamic> (band, seg);
    else if (seg.qValues == nullptr)
        processSoloSegment<Filter, Dynamic, true> (band, seg);
    else
        processSoloSegment<Filter, Dynamic, false> (band, seg);
}

template<typename Filter>
void processSegmentWith (BandState& band, bool dynamic, const Segment& seg) noexcept
{
    if (dynamic)
        processSegmentWith<Filter, true> (band, seg);
    else
        processSegmentWith<Filter, false> (band, seg);
}

void processSegment (BandState& band, bool dynamic, const Segment& seg) noexcept
{
    const auto& main = band.mainFilter;
    const auto& right = band.rightFilter;
    const bool usesRight = !seg.solo && seg.mode == modeStereo;
    const bool oneSection = main.numStages == 1 && !main.useOnePole &&
                            (!usesRight || (right.numStages == 1 && !right.useOnePole && right.isPass == main.isPass));

    if (oneSection && !main.isPass)
        processSegmentWith<OneSection<false>> (band, dynamic, seg);
    else if (oneSection)
        processSegmentWith<OneSection<true>> (band, dynamic, seg);
    else
        processSegmentWith<AnyStructure> (band, dynamic, seg);
}

void processBand (BandState& band, const EQBand::Params& s, float* L, float* R, int numSamples,
                  bool soloListening) noexcept
{
    auto& frequency = band.frequencySmoother;
    auto& q = band.qSmoother;
    auto& gain = band.gainSmoother;

    frequency.setTargetValue (s.frequency);
    q.setTargetValue (s.q);
    gain.setTargetValue (s.gain);
    band.detector.setParameters (s.threshold, s.ratio, s.attack, s.release, s.knee);

    float qValues[coefficientUpdateInterval];

    for (int i = 0; i < numSamples;)
    {
        Segment seg { static_cast<int> (s.channelMode), L + i, R != nullptr ? R + i : nullptr, 0, soloListening, nullptr, 0.0f };
        const bool settled = !frequency.isSmoothing() && !q.isSmoothing() && !gain.isSmoothing();

        if (settled && !s.dynamicEnabled &&
            designMatches (band.lastDesign, frequency.getTargetValue(), gain.getTargetValue() - 0.0f,
                           q.getTargetValue(), static_cast<FilterType> (s.type), static_cast<FilterSlope> (s.slope)) &&
            (s.channelMode != ::ChannelMode::Stereo || band.lastDesign.rightInSync))
        {
            // Every redesign left in the block would write the coefficients the filters
            // already have and publish an offset of 0.
            seg.length = numSamples - i;
            seg.q = q.getTargetValue();
            bool redesigned = false;
            band.samplesSinceUpdate = advanceUpdateCounter (band.samplesSinceUpdate, seg.length, redesigned);
            if (redesigned)
                band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
        }
        else
        {
            const float fNow = frequency.getNextValue();
            const float qNow = q.getNextValue();
            const float gNow = gain.getNextValue();

            if (band.samplesSinceUpdate >= coefficientUpdateInterval)
            {
                band.samplesSinceUpdate = 0;
                updateCoefficients (band, s, fNow, gNow, qNow);
            }

            seg.length = std::min (numSamples - i, coefficientUpdateInterval - band.samplesSinceUpdate);
            band.samplesSinceUpdate += seg.length;
            seg.q = qNow;

            // The smoothers step every sample; between designs only the Q is used (solo).
            if (!settled)
            {
                qValues[0] = qNow;
                for (int j = 1; j < seg.length; ++j)
                {
                    frequency.getNextValue();
                    qValues[j] = q.getNextValue();
                    gain.getNextValue();
                }
                seg.qValues = qValues;
            }
        }

        processSegment (band, s.dynamicEnabled, seg);
        i += seg.length;
    }
}

/** Non-finite input leaves NaN or infinity in the memories, which would silence the band (or
    fill it with NaN) for good. Clears what went bad and designs the coefficients afresh. */
void recoverFromNonFinite (BandState& band) noexcept
{
    bool cleared = false;

    if (!band.mainFilter.memoriesAreFinite())
    {
        band.mainFilter.reset();
        cleared = true;
    }

    if (!band.rightFilter.memoriesAreFinite())
    {
        band.rightFilter.reset();
        cleared = true;
    }

    if (!band.detector.stateIsFinite())
    {
        band.detector.reset();
        band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
        cleared = true;
    }

    if (cleared)
    {
        band.samplesSinceUpdate = coefficientUpdateInterval;
        band.lastDesign.valid = false;
    }
}
} // namespace
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

//==============================================================================
void BandChain::prepare (double bandRate) noexcept
{
    for (auto& band : bands)
        band.prepare (bandRate);
}

void BandChain::reset() noexcept
{
    for (auto& band : bands)
        band.clearMemories();
}

void BandChain::beginBlock (const Settings& settings) noexcept
{
    // Only an active slot's solo counts: a removed band or an empty slot with its switch left
    // on must not silence every other band.
    bool anySolo = false;
    for (size_t n = 0; n < numSlots; ++n)
        anySolo = anySolo || (settings.params[n].active && settings.solo[n]);

    numHeardSlots = 0;

    for (size_t n = 0; n < numSlots; ++n)
    {
        if (!settings.params[n].active)
            continue;

        if (bands[n].resetRequested.exchange (false))
            bands[n].clearMemories();

        if (settings.mute[n] || (anySolo && !settings.solo[n]))
            continue;

        slotSettings[n] = settings.params[n];
        heardSlots[static_cast<size_t> (numHeardSlots++)] = static_cast<int> (n);
    }

    soloListening = anySolo;
}

void BandChain::process (float* L, float* R, int numSamples) noexcept
{
    if (numSamples <= 0 || L == nullptr)
        return;

    for (int h = 0; h < numHeardSlots; ++h)
    {
        const auto n = static_cast<size_t> (heardSlots[static_cast<size_t> (h)]);
        processBand (bands[n], slotSettings[n], L, R, numSamples, soloListening);
        recoverFromNonFinite (bands[n]);
    }
}
