// The vector engine for the filter sections of stereo bands: a skewed wavefront. Lane pair b of
// the cascade runs section b on sample t - b, so at every step all lanes are independent; a
// section's output reaches the next by a one-pair lane rotation. Left and right sit side by
// side, and up to four vectors advance together so that the filters' feedback latency overlaps.
// Dynamic bands' envelope followers run in their section's lanes. A coefficient change (a
// dynamic band's redesign every 32 samples) is an event at the step where its section reaches
// that sample: between events every lane runs the same loop. Compiled once per instruction set;
// the widest the CPU has runs.
#include "dsp/SectionCascade.h"

#include "BandFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/SectionCascade.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace kyrel_simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
/** The envelope follower of DynamicDetector on one lane. */
inline void feedDetector (SectionCascade& c, int lane, float level)
{
    float& ms = c.meanSquare[lane];
    float& env = c.envelope[lane];
    ms = c.rmsCoefficient[lane] * ms + c.rmsGain[lane] * (level * level);
    const float rms = std::sqrt (ms);
    const bool rising = rms > env;
    env = env * (rising ? c.attackCoefficient[lane] : c.releaseCoefficient[lane]) +
          rms * (rising ? c.attackGain[lane] : c.releaseGain[lane]);
}

inline bool isFinite (float x)
{
    return std::isfinite (x);
}

// One lane is not enough for a stereo pair: every section takes each sample in turn.
void ProcessCascade (SectionCascade& c, float* L, float* R, int n)
{
    int next[SectionCascade::maxSections];
    for (int b = 0; b < c.numSections; ++b)
        next[b] = c.firstEvent[b];

    for (int t = 0; t < n; ++t)
    {
        float x[2] = { L[t], R[t] };

        for (int b = 0; b < c.numSections; ++b)
        {
            if (next[b] == t)
            {
                c.onEvent (c.eventContext, b, t);
                next[b] = t + SectionCascade::eventInterval;
            }

            float d[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                const int lane = 2 * b + ch;
                SVFilter f;
                f.a1 = c.a1[lane];
                f.a2 = c.a2[lane];
                f.a3 = c.a3[lane];
                f.m0 = c.m0[lane];
                f.m1 = c.m1[lane];
                f.m2 = c.m2[lane];
                f.ic1eq = c.ic1[lane];
                f.ic2eq = c.ic2[lane];
                float bp;
                x[ch] = f.processSample (x[ch], bp);
                d[ch] = c.detectsOutput[lane] != 0.0f ? x[ch] : bp;
                c.ic1[lane] = f.ic1eq;
                c.ic2[lane] = f.ic2eq;
            }

            if (c.hasDetectors)
            {
                const float level = std::max (std::abs (d[0]), std::abs (d[1]));
                feedDetector (c, 2 * b, level);
                feedDetector (c, 2 * b + 1, level);
            }
        }

        L[t] = x[0];
        R[t] = x[1];

        // Lanes that went non-finite restart from zero, at the latest 32 samples later.
        if ((t & 31) == 31 || t == n - 1)
            for (int lane = 0; lane < 2 * c.numSections; ++lane)
                for (float* m : { c.ic1 + lane, c.ic2 + lane, c.meanSquare + lane, c.envelope + lane })
                    if (!isFinite (*m))
                        *m = 0.0f;
    }
}
#else
constexpr size_t maxVectorsPerGroup = 4;

/** Runs sections [first, first + numSections) of the cascade, V vectors wide, over the block;
    with Detectors, the lanes' envelope followers too. */
template<size_t V, bool Detectors>
void runGroup (SectionCascade& c, int first, int numSections, float* L, float* R, int n)
{
    const hn::ScalableTag<float> d;
    const hn::Repartition<uint64_t, decltype (d)> du;
    const hn::Repartition<int64_t, decltype (d)> di;
    using VF = hn::Vec<decltype (d)>;
    using VU = hn::Vec<decltype (du)>;
    using VI = hn::Vec<decltype (di)>;
    const size_t N = hn::Lanes (d);
    const size_t pairs = hn::Lanes (du);
    const size_t base = static_cast<size_t> (2 * first);

    VF a1[V], a2[V], a3[V], m0[V], m1[V], m2[V], s1[V], s2[V], y[V];
    VF rc[V], rg[V], ac[V], ag[V], lc[V], lg[V], ms[V], env[V], pass[V];
    VI band[V];

    auto loadCoefficients = [&]
    {
        for (size_t k = 0; k < V; ++k)
        {
            const size_t o = base + k * N;
            a1[k] = hn::Load (d, c.a1 + o);
            a2[k] = hn::Load (d, c.a2 + o);
            a3[k] = hn::Load (d, c.a3 + o);
            m0[k] = hn::Load (d, c.m0 + o);
            m1[k] = hn::Load (d, c.m1 + o);
            m2[k] = hn::Load (d, c.m2 + o);
            if constexpr (Detectors)
            {
                pass[k] = hn::Load (d, c.detectsOutput + o);
                ms[k] = hn::Load (d, c.meanSquare + o);
                env[k] = hn::Load (d, c.envelope + o);
            }
        }
    };

    loadCoefficients();

    for (size_t k = 0; k < V; ++k)
    {
        const size_t o = base + k * N;
        s1[k] = hn::Load (d, c.ic1 + o);
        s2[k] = hn::Load (d, c.ic2 + o);
        y[k] = hn::Zero (d);
        if constexpr (!Detectors)
            ms[k] = env[k] = pass[k] = hn::Zero (d);
        band[k] = hn::Iota (di, static_cast<int64_t> (k * pairs));
        if constexpr (Detectors)
        {
            rc[k] = hn::Load (d, c.rmsCoefficient + o);
            rg[k] = hn::Load (d, c.rmsGain + o);
            ac[k] = hn::Load (d, c.attackCoefficient + o);
            ag[k] = hn::Load (d, c.attackGain + o);
            lc[k] = hn::Load (d, c.releaseCoefficient + o);
            lg[k] = hn::Load (d, c.releaseGain + o);
        }
    }

    // Rotation up by one lane pair: the top pair of a vector moves to the bottom of the next.
    HWY_ALIGN int64_t rotation[hn::MaxLanes (du)];
    for (size_t j = 0; j < pairs; ++j)
        rotation[j] = static_cast<int64_t> ((j + pairs - 1) % pairs);
    const auto rotate = hn::SetTableIndices (du, rotation);
    const auto bottomPair = hn::FirstN (du, 1);

    const int last = numSections - 1;
    const size_t outVector = static_cast<size_t> (2 * last) / N;
    const size_t outPair = static_cast<size_t> (last) % pairs;
    HWY_ALIGN float out[hn::MaxLanes (d)];

    auto keepWhere = [&] (const auto& keep, VF next, VF previous)
    { return hn::BitCast (d, hn::IfThenElse (keep, hn::BitCast (du, next), hn::BitCast (du, previous))); };

    auto step = [&] (int t, auto masked)
    {
        std::uint64_t input = 0;
        if (t < n)
        {
            std::uint32_t l, r;
            std::memcpy (&l, L + t, sizeof (l));
            std::memcpy (&r, R + t, sizeof (r));
            input = (static_cast<std::uint64_t> (r) << 32) | l;
        }

        VF x[V];
        VU carry = hn::Set (du, input);
        for (size_t k = 0; k < V; ++k)
        {
            const VU rotated = hn::TableLookupLanes (hn::BitCast (du, y[k]), rotate);
            x[k] = hn::BitCast (d, hn::IfThenElse (bottomPair, carry, rotated));
            carry = rotated;
        }

        for (size_t k = 0; k < V; ++k)
        {
            // SVFilter::processSample, operation for operation.
            const VF u = hn::Sub (x[k], s2[k]);
            const VF bp = hn::Add (hn::Mul (a1[k], s1[k]), hn::Mul (a2[k], u));
            const VF lp = hn::Add (hn::Add (s2[k], hn::Mul (a2[k], s1[k])), hn::Mul (a3[k], u));
            const VF two = hn::Set (d, 2.0f);
            const VF next1 = hn::Sub (hn::Mul (two, bp), s1[k]);
            const VF next2 = hn::Sub (hn::Mul (two, lp), s2[k]);
            y[k] = hn::Add (hn::Add (hn::Mul (m0[k], x[k]), hn::Mul (m1[k], bp)), hn::Mul (m2[k], lp));

            VF nextMs = ms[k], nextEnv = env[k];
            if constexpr (Detectors)
            {
                // DynamicDetector::EnvelopeFollower::feed, operation for operation, on the larger
                // magnitude of the pair's detector signals.
                const VF signal = hn::Abs (hn::IfThenElse (hn::Ne (pass[k], hn::Zero (d)), y[k], bp));
                const VF level = hn::Max (signal, hn::Reverse2 (d, signal));
                nextMs = hn::Add (hn::Mul (rc[k], ms[k]), hn::Mul (rg[k], hn::Mul (level, level)));
                const VF rms = hn::Sqrt (nextMs);
                const auto rising = hn::Gt (rms, env[k]);
                nextEnv = hn::Add (hn::Mul (env[k], hn::IfThenElse (rising, ac[k], lc[k])),
                                   hn::Mul (rms, hn::IfThenElse (rising, ag[k], lg[k])));
            }

            if constexpr (decltype (masked)::value)
            {
                // Only sections whose sample t - b lies inside the block move on.
                const auto inside =
                    hn::And (hn::Lt (band[k], hn::Set (di, t + 1)), hn::Gt (band[k], hn::Set (di, t - n)));
                const auto keep = hn::RebindMask (du, inside);
                s1[k] = keepWhere (keep, next1, s1[k]);
                s2[k] = keepWhere (keep, next2, s2[k]);
                if constexpr (Detectors)
                {
                    ms[k] = keepWhere (keep, nextMs, ms[k]);
                    env[k] = keepWhere (keep, nextEnv, env[k]);
                }
            }
            else
            {
                s1[k] = next1;
                s2[k] = next2;
                if constexpr (Detectors)
                {
                    ms[k] = nextMs;
                    env[k] = nextEnv;
                }
            }
        }

        if (t >= last)
        {
            hn::Store (y[outVector], d, out);
            L[t - last] = out[2 * outPair];
            R[t - last] = out[2 * outPair + 1];
        }
    };

    // Non-finite input or overflow would leave the memories non-finite for good: lanes that
    // went bad restart from zero, at the latest 32 steps later.
    auto clearNonFinite = [&]
    {
        for (size_t k = 0; k < V; ++k)
        {
            s1[k] = hn::IfThenElseZero (hn::IsFinite (s1[k]), s1[k]);
            s2[k] = hn::IfThenElseZero (hn::IsFinite (s2[k]), s2[k]);
            if constexpr (Detectors)
            {
                ms[k] = hn::IfThenElseZero (hn::IsFinite (ms[k]), ms[k]);
                env[k] = hn::IfThenElseZero (hn::IsFinite (env[k]), env[k]);
            }
        }
    };

    const std::integral_constant<bool, true> masked;
    const std::integral_constant<bool, false> unmasked;

    // Steps [from, to): sections only take samples inside the block.
    auto runSteps = [&] (int from, int to)
    {
        int t = from;
        for (; t < std::min (to, last); ++t)
            step (t, masked);

        for (; t < std::min (to, n); ++t)
        {
            step (t, unmasked);
            if ((t & 31) == 31)
                clearNonFinite();
        }

        for (; t < to; ++t)
            step (t, masked);
    };

    // Section b takes sample s at step s + b: its events fall on those steps.
    constexpr int interval = SectionCascade::eventInterval;
    int eventStep[maxVectorsPerGroup * hn::MaxLanes (du)];
    int nextEvent = SectionCascade::noEvent;
    for (int b = 0; b < numSections; ++b)
    {
        const int sample = c.firstEvent[first + b];
        eventStep[b] = sample < n ? sample + b : SectionCascade::noEvent;
        nextEvent = std::min (nextEvent, eventStep[b]);
    }

    const int end = n + last;
    for (int t = 0; t < end;)
    {
        const int stop = std::min (end, nextEvent);
        runSteps (t, stop);
        t = stop;

        if (t != nextEvent)
            break;

        // The handler reads the lanes' detector state and may write every lane's coefficients
        // and detector state: spill, call, reload.
        clearNonFinite();
        for (size_t k = 0; k < V; ++k)
        {
            const size_t o = base + k * N;
            hn::Store (ms[k], d, c.meanSquare + o);
            hn::Store (env[k], d, c.envelope + o);
        }

        nextEvent = SectionCascade::noEvent;
        for (int b = 0; b < numSections; ++b)
        {
            if (eventStep[b] == t)
            {
                c.onEvent (c.eventContext, first + b, t - b);
                eventStep[b] = t - b + interval < n ? t + interval : SectionCascade::noEvent;
            }
            nextEvent = std::min (nextEvent, eventStep[b]);
        }

        loadCoefficients();
    }

    clearNonFinite();

    for (size_t k = 0; k < V; ++k)
    {
        const size_t o = base + k * N;
        hn::Store (s1[k], d, c.ic1 + o);
        hn::Store (s2[k], d, c.ic2 + o);
        if constexpr (Detectors)
        {
            hn::Store (ms[k], d, c.meanSquare + o);
            hn::Store (env[k], d, c.envelope + o);
        }
    }
}

template<bool Detectors>
void runGroupOf (size_t numVectors, SectionCascade& c, int first, int numSections, float* L, float* R, int n)
{
    switch (numVectors)
    {
        case 1:
            runGroup<1, Detectors> (c, first, numSections, L, R, n);
            break;
        case 2:
            runGroup<2, Detectors> (c, first, numSections, L, R, n);
            break;
        case 3:
            runGroup<3, Detectors> (c, first, numSections, L, R, n);
            break;
        default:
            runGroup<4, Detectors> (c, first, numSections, L, R, n);
            break;
    }
}

void ProcessCascade (SectionCascade& c, float* L, float* R, int n)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int> (hn::Lanes (d));
    const int groupSections = static_cast<int> (maxVectorsPerGroup) * N / 2;

    for (int first = 0, numSections = 0; first < c.numSections; first += numSections)
    {
        numSections = std::min (groupSections, c.numSections - first);
        if (first + numSections < c.numSections && !c.startsBand[first + numSections])
            --numSections;
        const auto numVectors = static_cast<size_t> ((2 * numSections + N - 1) / N);
        if (c.hasDetectors)
            runGroupOf<true> (numVectors, c, first, numSections, L, R, n);
        else
            runGroupOf<false> (numVectors, c, first, numSections, L, R, n);
    }
}

#endif

int64_t CurrentTarget()
{
    return HWY_TARGET;
}
} // namespace HWY_NAMESPACE
} // namespace kyrel_simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kyrel_simd
{
HWY_EXPORT (ProcessCascade);
HWY_EXPORT (CurrentTarget);
} // namespace kyrel_simd

void SectionCascade::process (float* L, float* R, int numSamples) noexcept
{
    if (numSections > 0 && numSamples > 0)
        HWY_DYNAMIC_DISPATCH (kyrel_simd::ProcessCascade) (*this, L, R, numSamples);
}

void SectionCascade::padLanes() noexcept
{
    const int end = std::min (capacity, 2 * numSections + 64);
    for (int i = 2 * numSections; i < end; ++i)
    {
        a1[i] = a2[i] = a3[i] = m1[i] = m2[i] = ic1[i] = ic2[i] = 0.0f;
        m0[i] = 1.0f;
        rmsCoefficient[i] = rmsGain[i] = attackCoefficient[i] = attackGain[i] = 0.0f;
        releaseCoefficient[i] = releaseGain[i] = meanSquare[i] = envelope[i] = detectsOutput[i] = 0.0f;
    }
    for (int b = numSections; b < std::min (maxSections + 64, numSections + 32); ++b)
    {
        firstEvent[b] = noEvent;
        startsBand[b] = true;
    }
}

const char* SectionCascade::targetName() noexcept
{
    return hwy::TargetName (HWY_DYNAMIC_DISPATCH (kyrel_simd::CurrentTarget)());
}
#endif
