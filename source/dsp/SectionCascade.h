#pragma once

#include <climits>
#include <cstddef>

/** Lanes of a run of filter sections of stereo bands for the vector engine: lane 2b is section
    b's left filter, lane 2b + 1 its right filter, and the sections run one after another. The
    six coefficients and two memories are those of SVFilter; lanes past the run are never read
    back.

    A section's coefficients may change inside the block: from its first event sample on, and
    every 32 samples after, the event handler is called before the section takes that sample.
    It reads the lane's detector state and writes the lane's new coefficients (and detector
    state, when it had to be cleared). The detector of a lane is the envelope follower of
    DynamicDetector, fed with the larger magnitude of the pair's band-pass (or, where
    detectsOutput is 1, output) signals; it runs only when hasDetectors is set. */
struct SectionCascade
{
    // Two sections for each of 100 bands at most.
    static constexpr int maxSections = 200;
    // Room for the lanes of every section plus a whole group of the widest vectors.
    static constexpr int capacity = 2 * maxSections + 64;
    // The period of the coefficient events.
    static constexpr int eventInterval = 32;
    static constexpr int noEvent = INT_MAX;

    using EventHandler = void (*) (void* context, int section, int sample);

    alignas (64) float a1[capacity];
    alignas (64) float a2[capacity];
    alignas (64) float a3[capacity];
    alignas (64) float m0[capacity];
    alignas (64) float m1[capacity];
    alignas (64) float m2[capacity];
    alignas (64) float ic1[capacity];
    alignas (64) float ic2[capacity];

    // The detector lanes: EnvelopeFollower's constants and state, and 1 where the detector
    // follows the section's output rather than its band-pass.
    alignas (64) float rmsCoefficient[capacity];
    alignas (64) float rmsGain[capacity];
    alignas (64) float attackCoefficient[capacity];
    alignas (64) float attackGain[capacity];
    alignas (64) float releaseCoefficient[capacity];
    alignas (64) float releaseGain[capacity];
    alignas (64) float meanSquare[capacity];
    alignas (64) float envelope[capacity];
    alignas (64) float detectsOutput[capacity];

    // Per section: the first sample of the block at which its coefficients change, or noEvent.
    int firstEvent[maxSections + 64];
    // Per section: false for the second section of a band. A band's sections stay in one group
    // of vectors, so that a redesign reaches all of them at the same sample.
    bool startsBand[maxSections + 64];

    int numSections = 0;
    bool hasDetectors = false;
    EventHandler onEvent = nullptr;
    void* eventContext = nullptr;

    /** Runs the sections one after another over numSamples samples of L and R, in place. The
        arithmetic per sample is SVFilter::processSample's and the envelope follower's, in the
        same order, so the result is the scalar cascade's bit for bit. Never allocates. */
    void process (float* L, float* R, int numSamples) noexcept;

    /** Sets the lanes from numSections onward up as pass-through sections without events or
        detectors, as far as one group of the widest vectors reaches. */
    void padLanes() noexcept;

    /** The name of the instruction set the vector engine runs on in this process. */
    static const char* targetName() noexcept;
};
