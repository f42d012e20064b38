// The vector engine for the filter sections of settled, static stereo bands: a skewed
// wavefront. Lane pair b of the cascade runs section b on sample t - b, so at every step all
// lanes are independent; a section's output reaches the next by a one-pair lane rotation. Left and
// right sit side by side, and up to four vectors advance together so that the filters'
// feedback latency overlaps. Compiled once per instruction set; the widest the CPU has runs.
#include "dsp/StaticCascade.h"

#include "BandFilters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/StaticCascade.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace kyrel_simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane is not enough for a stereo pair: the sections run one after another, per sample.
void ProcessCascade (StaticCascade& c, float* L, float* R, int n)
{
    for (int b = 0; b < c.numSections; ++b)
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
            float* x = ch == 0 ? L : R;
            float bp;
            for (int i = 0; i < n; ++i)
                x[i] = f.processSample (x[i], bp);
            c.ic1[lane] = f.ic1eq;
            c.ic2[lane] = f.ic2eq;
        }
}
#else
constexpr size_t maxVectorsPerGroup = 4;

/** Runs sections [first, first + numSections) of the cascade, V vectors wide, over the block. */
template<size_t V>
void runGroup (StaticCascade& c, int first, int numSections, float* L, float* R, int n)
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
    VI band[V];

    for (size_t k = 0; k < V; ++k)
    {
        const size_t o = base + k * N;
        a1[k] = hn::Load (d, c.a1 + o);
        a2[k] = hn::Load (d, c.a2 + o);
        a3[k] = hn::Load (d, c.a3 + o);
        m0[k] = hn::Load (d, c.m0 + o);
        m1[k] = hn::Load (d, c.m1 + o);
        m2[k] = hn::Load (d, c.m2 + o);
        s1[k] = hn::Load (d, c.ic1 + o);
        s2[k] = hn::Load (d, c.ic2 + o);
        y[k] = hn::Zero (d);
        band[k] = hn::Iota (di, static_cast<int64_t> (k * pairs));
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

            if constexpr (decltype (masked)::value)
            {
                // Only sections whose sample t - b lies inside the block move on.
                const auto inside =
                    hn::And (hn::Lt (band[k], hn::Set (di, t + 1)), hn::Gt (band[k], hn::Set (di, t - n)));
                const auto keep = hn::RebindMask (du, inside);
                s1[k] = hn::BitCast (d, hn::IfThenElse (keep, hn::BitCast (du, next1), hn::BitCast (du, s1[k])));
                s2[k] = hn::BitCast (d, hn::IfThenElse (keep, hn::BitCast (du, next2), hn::BitCast (du, s2[k])));
            }
            else
            {
                s1[k] = next1;
                s2[k] = next2;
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
        }
    };

    const std::integral_constant<bool, true> masked;
    const std::integral_constant<bool, false> unmasked;
    const int rampInEnd = std::min (last, n + last);

    for (int t = 0; t < rampInEnd; ++t)
        step (t, masked);

    for (int t = last; t < n; ++t)
    {
        step (t, unmasked);
        if ((t & 31) == 31)
            clearNonFinite();
    }

    for (int t = std::max (last, n); t < n + last; ++t)
        step (t, masked);

    clearNonFinite();

    for (size_t k = 0; k < V; ++k)
    {
        const size_t o = base + k * N;
        hn::Store (s1[k], d, c.ic1 + o);
        hn::Store (s2[k], d, c.ic2 + o);
    }
}

void ProcessCascade (StaticCascade& c, float* L, float* R, int n)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int> (hn::Lanes (d));
    const int groupSections = static_cast<int> (maxVectorsPerGroup) * N / 2;

    for (int first = 0; first < c.numSections; first += groupSections)
    {
        const int numSections = std::min (groupSections, c.numSections - first);
        switch ((2 * numSections + N - 1) / N)
        {
            case 1:
                runGroup<1> (c, first, numSections, L, R, n);
                break;
            case 2:
                runGroup<2> (c, first, numSections, L, R, n);
                break;
            case 3:
                runGroup<3> (c, first, numSections, L, R, n);
                break;
            default:
                runGroup<4> (c, first, numSections, L, R, n);
                break;
        }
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

void StaticCascade::process (float* L, float* R, int numSamples) noexcept
{
    if (numSections > 0 && numSamples > 0)
        HWY_DYNAMIC_DISPATCH (kyrel_simd::ProcessCascade) (*this, L, R, numSamples);
}

void StaticCascade::padLanes() noexcept
{
    const int end = std::min (capacity, 2 * numSections + 64);
    for (int i = 2 * numSections; i < end; ++i)
    {
        a1[i] = a2[i] = a3[i] = m1[i] = m2[i] = ic1[i] = ic2[i] = 0.0f;
        m0[i] = 1.0f;
    }
}

const char* StaticCascade::targetName() noexcept
{
    return hwy::TargetName (HWY_DYNAMIC_DISPATCH (kyrel_simd::CurrentTarget)());
}
#endif
