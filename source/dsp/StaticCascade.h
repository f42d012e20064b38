#pragma once

#include <cstddef>

/** Lanes of a run of filter sections of settled, static stereo bands for the vector engine:
    lane 2b is section b's left filter, lane 2b + 1 its right filter, and the sections run one
    after another. The six coefficients and two memories are those of SVFilter; lanes past the
    run are never read back. */
struct StaticCascade
{
    // Two sections for each of 100 bands at most.
    static constexpr int maxSections = 200;
    // Room for the lanes of every section plus a whole group of the widest vectors.
    static constexpr int capacity = 2 * maxSections + 64;

    alignas (64) float a1[capacity];
    alignas (64) float a2[capacity];
    alignas (64) float a3[capacity];
    alignas (64) float m0[capacity];
    alignas (64) float m1[capacity];
    alignas (64) float m2[capacity];
    alignas (64) float ic1[capacity];
    alignas (64) float ic2[capacity];
    int numSections = 0;

    /** Runs the sections one after another over numSamples samples of L and R, in place. The
        arithmetic per sample is SVFilter::processSample's, in the same order, so the result is
        the scalar cascade's bit for bit. Never allocates. */
    void process (float* L, float* R, int numSamples) noexcept;

    /** Sets the lanes from numSections onward up as pass-through sections, as far as one group
        of the widest vectors reaches. */
    void padLanes() noexcept;

    /** The name of the instruction set the vector engine runs on in this process. */
    static const char* targetName() noexcept;
};
