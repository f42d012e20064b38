#include "dsp/BandChain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    startAtTargets = true;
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
enum SegmentMode
{
    modeStereo = static_cast<int> (ChannelMode::Stereo),
    modeMid = static_cast<int> (ChannelMode::Mid),
    modeSide = static_cast<int> (ChannelMode::Side),
    modeLeft = static_cast<int> (ChannelMode::Left),
    modeRight = static_cast<int> (ChannelMode::Right)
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

    const auto type = s.type;
    const auto slope = s.slope;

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

/** Hands the block's settings to the band's smoothers and detector. A band that starts afresh
    (prepared, switched on, reset) starts at its values; later changes ramp. Calling it again
    with the same settings changes nothing. */
void beginBand (BandState& band, const EQBand::Params& s) noexcept
{
    if (band.startAtTargets)
    {
        band.frequencySmoother.setCurrentAndTargetValue (s.frequency);
        band.qSmoother.setCurrentAndTargetValue (s.q);
        band.gainSmoother.setCurrentAndTargetValue (s.gain);
        band.startAtTargets = false;
    }
    else
    {
        band.frequencySmoother.setTargetValue (s.frequency);
        band.qSmoother.setTargetValue (s.q);
        band.gainSmoother.setTargetValue (s.gain);
    }

    band.detector.setParameters (s.threshold, s.ratio, s.attack, s.release, s.knee);
}

bool isSettledStatic (const BandState& band, const EQBand::Params& s) noexcept
{
    const auto& frequency = band.frequencySmoother;
    const auto& q = band.qSmoother;
    const auto& gain = band.gainSmoother;

    return !frequency.isSmoothing() && !q.isSmoothing() && !gain.isSmoothing() && !s.dynamicEnabled &&
           designMatches (band.lastDesign, frequency.getTargetValue(), gain.getTargetValue() - 0.0f, q.getTargetValue(),
                          s.type, s.slope) &&
           (s.channelMode != ChannelMode::Stereo || band.lastDesign.rightInSync);
}

/** A settled static band's redesigns over n samples would all write the coefficients the
    filters already have and publish an offset of 0: only the schedule moves on. */
void skipRedesigns (BandState& band, int n) noexcept
{
    bool redesigned = false;
    band.samplesSinceUpdate = advanceUpdateCounter (band.samplesSinceUpdate, n, redesigned);
    if (redesigned)
        band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
}

void recoverFromNonFinite (BandState& band) noexcept;

void runBand (BandState& band, const EQBand::Params& s, float* L, float* R, int numSamples, bool soloListening) noexcept
{
    auto& frequency = band.frequencySmoother;
    auto& q = band.qSmoother;
    auto& gain = band.gainSmoother;

    float qValues[coefficientUpdateInterval];

    for (int i = 0; i < numSamples;)
    {
        Segment seg {
            static_cast<int> (s.channelMode), L + i, R != nullptr ? R + i : nullptr, 0, soloListening, nullptr, 0.0f
        };
        const bool settled = !frequency.isSmoothing() && !q.isSmoothing() && !gain.isSmoothing();

        if (isSettledStatic (band, s))
        {
            // No longer than a redesign period, so that a memory gone non-finite is caught as
            // soon as for any other band.
            seg.length = std::min (numSamples - i, coefficientUpdateInterval);
            seg.q = q.getTargetValue();
            skipRedesigns (band, seg.length);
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
        recoverFromNonFinite (band);
        i += seg.length;
    }
}

/** Non-finite input or overflow leaves NaN or infinity in the memories, which would silence the
    band (or fill it with NaN) for good. Clears what went bad and designs the coefficients
    afresh. */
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

/** One or two state-variable sections and no one-pole: bells, shelves, 12 and 24 dB/oct passes. */
bool isSectionsOnly (const SlopeFilter& f) noexcept
{
    return (f.numStages == 1 || f.numStages == 2) && !f.useOnePole;
}

/** The sections the vector engine gives a band of these settings: one for bells, shelves and
    12 dB/oct passes, two for 24 dB/oct passes, none for passes with a one-pole. */
int vectorSections (const EQBand::Params& s) noexcept
{
    if (!isPassType (s.type) || s.slope == FilterSlope::Slope12)
        return 1;
    return s.slope == FilterSlope::Slope24 ? 2 : 0;
}

/** Writes a section's coefficients, and whether its band's detector listens to its output,
    into its lane of the cascade. */
void setLaneCoefficients (SectionCascade& c, int lane, const SVFilter& f, bool isPass) noexcept
{
    c.a1[lane] = f.a1;
    c.a2[lane] = f.a2;
    c.a3[lane] = f.a3;
    c.m0[lane] = f.m0;
    c.m1[lane] = f.m1;
    c.m2[lane] = f.m2;
    c.detectsOutput[lane] = isPass ? 1.0f : 0.0f;
}

/** Hands the detector the state its band's first section lanes reached in the cascade. */
void takeDetectorState (DynamicDetector& detector, const SectionCascade& c, int firstSection) noexcept
{
    auto follower = detector.beginFeeding();
    follower.meanSquare = c.meanSquare[2 * firstSection];
    follower.envelope = c.envelope[2 * firstSection];
    detector.endFeeding (follower);
}

/** Steps a band's smoothers over the samples from position to sample, as the scalar loop
    steps them once per sample. */
void stepSmoothers (BandState& band, int& position, int sample) noexcept
{
    auto& f = band.frequencySmoother;
    auto& q = band.qSmoother;
    auto& g = band.gainSmoother;

    if (sample > position)
        for (auto* smoother : { &f, &q, &g })
            if (smoother->isSmoothing())
                smoother->skip (sample - position);

    position = sample;
}

} // namespace
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

//==============================================================================
BandChain::BandChain() noexcept
{
    // A switch for the whole process, read once: the scalar loop is the reference.
    const char* scalar = std::getenv ("KYREL_SCALAR_ENGINE");
    vectorEngine = scalar == nullptr || scalar[0] == '\0' || scalar[0] == '0';

    // Lets the vector engine pick its instruction set now rather than on the audio thread.
    SectionCascade::targetName();
}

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
        const bool active = settings.params[n].active;
        const bool switchedOn = active && !wasActive[n];
        wasActive[n] = active;

        if (!active)
            continue;

        // A band switched on is a fresh band: clean memories, at its values from the start.
        if (bands[n].resetRequested.exchange (false) || switchedOn)
            bands[n].clearMemories();

        if (settings.mute[n] || (anySolo && !settings.solo[n]))
            continue;

        slotSettings[n] = settings.params[n];
        heardSlots[static_cast<size_t> (numHeardSlots++)] = static_cast<int> (n);
    }

    soloListening = anySolo;
}

bool BandChain::fitsCascade (size_t slot, bool twoChannels) const noexcept
{
    const auto& band = bands[slot];
    const auto& s = slotSettings[slot];

    if (!vectorEngine || !twoChannels || soloListening || s.channelMode != ChannelMode::Stereo)
        return false;

    if (!s.dynamicEnabled && isSettledStatic (band, s))
        return band.lastDesign.rightInSync && isSectionsOnly (band.mainFilter) && isSectionsOnly (band.rightFilter) &&
               band.mainFilter.numStages == band.rightFilter.numStages;

    // The band is redesigned inside the block: a dynamic band every 32 samples, another while
    // its controls ramp or its design is out of date. It fits when its sections now are those
    // its designs will have (or it is redesigned before its first sample). The detector of a
    // 24 dB/oct pass follows its second section, which the wavefront runs a sample behind the
    // first: dynamic bands are one section.
    const int sections = vectorSections (s);
    if (sections == 0 || (s.dynamicEnabled && sections != 1))
        return false;

    const bool designDue = band.samplesSinceUpdate >= coefficientUpdateInterval;
    const auto& main = band.mainFilter;
    const auto& right = band.rightFilter;
    return designDue || (isSectionsOnly (main) && isSectionsOnly (right) && main.numStages == sections &&
                         right.numStages == sections);
}

void BandChain::runCascade (int numBands, float* L, float* R, int numSamples) noexcept
{
    auto& c = cascade;
    int section = 0;
    bool anyDynamic = false;
    // The sample of the first redesign shared by every redesigned band, or -1 when there is
    // none, -2 when they differ.
    int sharedPhase = -1;

    for (int b = 0; b < numBands; ++b)
    {
        const auto slot = static_cast<size_t> (cascadeSlots[static_cast<size_t> (b)]);
        auto& band = bands[slot];
        const auto& s = slotSettings[slot];
        const bool dynamic = s.dynamicEnabled;
        const bool redesigned = dynamic || !isSettledStatic (band, s);
        anyDynamic = anyDynamic || dynamic;

        // Redesigns come when the band's counter reaches the period, then every period.
        const int firstEvent =
            redesigned ? std::max (0, coefficientUpdateInterval - band.samplesSinceUpdate) : SectionCascade::noEvent;
        if (redesigned)
            sharedPhase = sharedPhase == -1 || sharedPhase == firstEvent ? firstEvent : -2;

        const auto follower = band.detector.beginFeeding();
        // A redesigned band has its design's sections from its first redesign on, which may
        // come before its first sample.
        const int numStages = redesigned ? vectorSections (s) : band.mainFilter.numStages;
        cascadeRedesigned[static_cast<size_t> (b)] = redesigned;
        cascadeFirstSection[static_cast<size_t> (b)] = section;
        smootherPosition[slot] = 0;

        for (int stage = 0; stage < numStages; ++stage, ++section)
        {
            const SlopeFilter* sides[] = { &band.mainFilter, &band.rightFilter };
            sectionSlots[static_cast<size_t> (section)] = static_cast<int> (slot);
            sectionStages[static_cast<size_t> (section)] = stage;
            c.firstEvent[section] = firstEvent;
            c.startsBand[section] = stage == 0;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& f = sides[ch]->stages[stage];
                const int lane = 2 * section + ch;
                setLaneCoefficients (c, lane, f, sides[ch]->isPass);
                c.ic1[lane] = f.ic1eq;
                c.ic2[lane] = f.ic2eq;

                const bool detects = dynamic && stage == 0;
                c.rmsCoefficient[lane] = detects ? follower.rmsCoefficient : 0.0f;
                c.rmsGain[lane] = detects ? follower.rmsGain : 0.0f;
                c.attackCoefficient[lane] = detects ? follower.attackCoefficient : 0.0f;
                c.attackGain[lane] = detects ? follower.attackGain : 0.0f;
                c.releaseCoefficient[lane] = detects ? follower.releaseCoefficient : 0.0f;
                c.releaseGain[lane] = detects ? follower.releaseGain : 0.0f;
                c.meanSquare[lane] = detects ? follower.meanSquare : 0.0f;
                c.envelope[lane] = detects ? follower.envelope : 0.0f;
            }
        }
    }

    c.numSections = section;
    c.maxGroupSections = 0;
    c.hasDetectors = anyDynamic;
    c.onEvent = &BandChain::onCascadeEvent;
    c.eventContext = this;
    c.padLanes();

    if (sharedPhase >= 0)
    {
        // The common case: every redesign falls on the same samples. The cascade runs from one
        // to the next, and the redesigns between two runs are independent of each other, so
        // they overlap rather than stall the lanes one by one.
        for (int n = 0; n < section; ++n)
            c.firstEvent[n] = SectionCascade::noEvent;

        // The ramps step side by side; rampValue holds their values at the sample before
        // rampPosition.
        numRamps = 0;
        bool anyRamp = false;
        for (int b = 0; b < numBands; ++b)
            if (cascadeRedesigned[static_cast<size_t> (b)])
            {
                auto& band = bands[static_cast<size_t> (cascadeSlots[static_cast<size_t> (b)])];
                for (const auto* smoother : { &band.frequencySmoother, &band.qSmoother, &band.gainSmoother })
                {
                    const auto r = static_cast<size_t> (numRamps++);
                    rampValue[r] = smoother->currentValue;
                    rampStep[r] = smoother->step;
                    rampTarget[r] = smoother->target;
                    rampCountdown[r] = smoother->countdown;
                    anyRamp = anyRamp || smoother->isSmoothing();
                }
            }
        if (!anyRamp)
            numRamps = 0;

        // Runs of 32 samples: the wavefront's ramp in and out costs a step per section of a
        // group, so groups stay small (measured: 100 dynamic bells, a fifth faster than with
        // groups of 32 sections on AVX-512).
        c.maxGroupSections = 16;
        int from = 0, rampPosition = 0;
        for (int at = sharedPhase;; at += coefficientUpdateInterval)
        {
            const int to = std::min (at, numSamples);
            c.process (L + from, R + from, to - from);
            if (at >= numSamples)
                break;

            // The values the scalar loop's smoothers give at this sample.
            SectionCascade::stepRamps (rampValue.data(), rampStep.data(), rampTarget.data(), rampCountdown.data(),
                                       numRamps, at + 1 - rampPosition);
            rampPosition = at + 1;

            for (int b = 0, r = 0; b < numBands; ++b)
                if (cascadeRedesigned[static_cast<size_t> (b)])
                {
                    redesignBand (cascadeFirstSection[static_cast<size_t> (b)], at, true,
                                  numRamps > 0 ? rampValue.data() + r : nullptr);
                    r += 3;
                }
            from = at;
        }

        SectionCascade::stepRamps (rampValue.data(), rampStep.data(), rampTarget.data(), rampCountdown.data(), numRamps,
                                   numSamples - rampPosition);
        for (int b = 0, r = 0; b < numBands && numRamps > 0; ++b)
            if (cascadeRedesigned[static_cast<size_t> (b)])
            {
                const auto slot = static_cast<size_t> (cascadeSlots[static_cast<size_t> (b)]);
                auto& band = bands[slot];
                for (auto* smoother : { &band.frequencySmoother, &band.qSmoother, &band.gainSmoother })
                {
                    smoother->currentValue = rampValue[static_cast<size_t> (r)];
                    smoother->countdown = rampCountdown[static_cast<size_t> (r++)];
                }
                smootherPosition[slot] = numSamples;
            }
    }
    else
    {
        c.process (L, R, numSamples);
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto slot = static_cast<size_t> (cascadeSlots[static_cast<size_t> (b)]);
        auto& band = bands[slot];
        const int first = cascadeFirstSection[static_cast<size_t> (b)];
        const int end = b + 1 < numBands ? cascadeFirstSection[static_cast<size_t> (b + 1)] : c.numSections;

        for (int n = first; n < end; ++n)
        {
            SVFilter* sides[] = { &band.mainFilter.stages[n - first], &band.rightFilter.stages[n - first] };

            for (int ch = 0; ch < 2; ++ch)
            {
                sides[ch]->ic1eq = c.ic1[2 * n + ch];
                sides[ch]->ic2eq = c.ic2[2 * n + ch];
            }
        }

        if (cascadeRedesigned[static_cast<size_t> (b)])
        {
            // Smoothers, detector and counter as the scalar loop leaves them: the smoothers
            // stepped once per sample, the detector fed with its reduction due, the counter as
            // after the block's redesigns.
            stepSmoothers (band, smootherPosition[slot], numSamples);
            if (slotSettings[slot].dynamicEnabled)
                takeDetectorState (band.detector, c, first);
            bool redesigned = false;
            band.samplesSinceUpdate = advanceUpdateCounter (band.samplesSinceUpdate, numSamples, redesigned);
        }
        else
        {
            skipRedesigns (band, numSamples);
        }

        recoverFromNonFinite (band);
    }
}

/** A band's redesign at a sample of the block, as the scalar loop does it at the start of a
    segment: the smoothers' values at that sample, the detector state the section's lanes
    reached, the recovery that the scalar loop would have run at the end of the segment
    before, then the design. Writes the lanes of the band's first section, or of all of them;
    called for a later section, only writes its lanes. */
void BandChain::redesignBand (int firstSection, int sample, bool allSections, const float* rampValues) noexcept
{
    auto& c = cascade;
    const auto slot = static_cast<size_t> (sectionSlots[static_cast<size_t> (firstSection)]);
    const int stage = sectionStages[static_cast<size_t> (firstSection)];
    auto& band = bands[slot];
    const auto& s = slotSettings[slot];

    if (stage == 0)
    {
        float f, q, g;
        if (rampValues != nullptr)
        {
            f = rampValues[0];
            q = rampValues[1];
            g = rampValues[2];
        }
        else
        {
            auto& position = smootherPosition[slot];
            stepSmoothers (band, position, sample);
            f = band.frequencySmoother.getNextValue();
            q = band.qSmoother.getNextValue();
            g = band.gainSmoother.getNextValue();
            position = sample + 1;
        }

        if (s.dynamicEnabled)
        {
            if (sample > 0)
                takeDetectorState (band.detector, c, firstSection);

            if (!band.detector.stateIsFinite())
            {
                band.detector.reset();
                band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
                band.lastDesign.valid = false;
            }
        }

        updateCoefficients (band, s, f, g, q);
    }

    const int numStages = allSections ? band.mainFilter.numStages - stage : 1;
    const SlopeFilter* sides[] = { &band.mainFilter, &band.rightFilter };

    for (int k = 0; k < numStages; ++k)
    {
        const int lane = 2 * (firstSection + k);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& f = sides[ch]->stages[stage + k];
            setLaneCoefficients (c, lane + ch, f, sides[ch]->isPass);
            if (s.dynamicEnabled)
            {
                c.meanSquare[lane + ch] = band.detector.meanSquare;
                c.envelope[lane + ch] = band.detector.envelope;
            }
        }
    }
}

void BandChain::onCascadeEvent (void* chain, int section, int sample) noexcept
{
    static_cast<BandChain*> (chain)->redesignBand (section, sample, false, nullptr);
}

bool BandChain::process (float* L, float* R, int numSamples) noexcept
{
    if (numSamples <= 0 || L == nullptr || numHeardSlots == 0)
        return true;

    const bool twoChannels = R != nullptr;

    for (int h = 0; h < numHeardSlots;)
    {
        auto slot = static_cast<size_t> (heardSlots[static_cast<size_t> (h)]);
        beginBand (bands[slot], slotSettings[slot]);

        if (!fitsCascade (slot, twoChannels))
        {
            runBand (bands[slot], slotSettings[slot], L, R, numSamples, soloListening);
            ++h;
            continue;
        }

        // The longest run of bands from here that the vector engine can take.
        int count = 0;
        do
        {
            cascadeSlots[static_cast<size_t> (count++)] = static_cast<int> (slot);
            if (++h == numHeardSlots)
                break;
            slot = static_cast<size_t> (heardSlots[static_cast<size_t> (h)]);
            beginBand (bands[slot], slotSettings[slot]);
        } while (fitsCascade (slot, twoChannels));

        runCascade (count, L, R, numSamples);
    }

    // Overflow inside the chain never reaches the output.
    const bool finiteL = replaceNonFinite (L, numSamples);
    const bool finiteR = !twoChannels || replaceNonFinite (R, numSamples);
    return finiteL && finiteR;
}

bool BandChain::replaceNonFinite (float* x, int n) noexcept
{
    constexpr std::uint32_t exponent = 0x7f800000u;
    std::uint32_t bad = 0;

    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        bad |= static_cast<std::uint32_t> ((bits & exponent) == exponent);
    }

    if (bad == 0)
        return true;

    for (int i = 0; i < n; ++i)
        if (!std::isfinite (x[i]))
            x[i] = 0.0f;

    return false;
}

const char* BandChain::vectorTargetName() noexcept
{
    return SectionCascade::targetName();
}
