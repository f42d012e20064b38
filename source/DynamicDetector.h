#pragma once

#include <cmath>

// Level detector and gain computer of a dynamic band: RMS follower with attack/release
// ballistics and a quadratic soft knee. The result is a non-negative reduction in dB.
//
// The per-sample work is split in two exact halves so that the band loop can skip what it does
// not read: feedEnvelope() updates the mean square and the envelope every sample, and
// updateReduction() turns the envelope into reductionDb only when the result is needed. The
// ballistics coefficients depend only on (time, rate) and are cached. processSample() runs both
// halves, so every caller sees the same numbers as the plain per-sample form.
struct DynamicDetector
{
    double sampleRate = 44100.0;
    float threshold = -24.0f;
    float ratio = 2.0f;
    float attack = 15.0f;
    float release = 150.0f;
    float knee = 6.0f;
    float rmsCoefficient = 0.0f;
    float meanSquare = 0.0f;
    float envelope = 0.0f;
    float reductionDb = 0.0f;

    /** Sets the running rate and the 3 ms mean-square smoother. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the mean square, the envelope and the result. */
    void reset() noexcept;

    /** Feeds one sample and updates meanSquare, envelope and reductionDb. */
    void processSample (float x) noexcept
    {
        feedEnvelope (x);
        updateReduction();
    }

    /** Copies a band's settings in. A reduction still owed for samples fed under the old
        settings is computed first, so that it is the one a later read sees. */
    void setParameters (float newThreshold, float newRatio, float newAttack, float newRelease, float newKnee) noexcept
    {
        updateReduction();
        threshold = newThreshold;
        ratio = newRatio;
        attack = newAttack;
        release = newRelease;
        knee = newKnee;
    }

    /** The per-sample half of the detector with its constants, for loops that feed many
        samples from locals: beginFeeding() hands it out, endFeeding() takes its state back. */
    struct EnvelopeFollower
    {
        float rmsCoefficient, rmsGain;         // gain = 1 - coefficient
        float attackCoefficient, attackGain;   // for a rising level
        float releaseCoefficient, releaseGain; // for a falling (or equal) level
        float meanSquare, envelope;

        void feed (float x) noexcept
        {
            meanSquare = rmsCoefficient * meanSquare + rmsGain * (x * x);
            const float rms = std::sqrt (meanSquare);
            const bool rising = rms > envelope;
            envelope = envelope * (rising ? attackCoefficient : releaseCoefficient) +
                       rms * (rising ? attackGain : releaseGain);
        }
    };

    EnvelopeFollower beginFeeding() noexcept
    {
        if (attack != cachedAttack || release != cachedRelease || sampleRate != cachedSampleRate)
            updateBallistics();

        return { rmsCoefficient,     1.0f - rmsCoefficient,     attackCoefficient, 1.0f - attackCoefficient,
                 releaseCoefficient, 1.0f - releaseCoefficient, meanSquare,        envelope };
    }

    /** Takes the state back after at least one sample was fed; reductionDb becomes due. */
    void endFeeding (const EnvelopeFollower& follower) noexcept
    {
        meanSquare = follower.meanSquare;
        envelope = follower.envelope;
        reductionDue = true;
    }

    /** Mean square and envelope for one sample; reductionDb becomes due. */
    void feedEnvelope (float x) noexcept
    {
        auto follower = beginFeeding();
        follower.feed (x);
        endFeeding (follower);
    }

    /** Brings reductionDb up to date with the envelope, if samples were fed since. */
    void updateReduction() noexcept
    {
        if (reductionDue)
        {
            reductionDb = computeReductionDb (envelope);
            reductionDue = false;
        }
    }

    /** The knee curve: dB of reduction for a given envelope under the current settings. */
    float computeReductionDb (float env) const noexcept;

    /** False when a memory holds NaN or infinity (after non-finite input). */
    bool stateIsFinite() const noexcept
    {
        return std::isfinite (meanSquare) && std::isfinite (envelope) && std::isfinite (reductionDb);
    }

    /** exp(-1 / (time x 0.001 x fs)) in float: the envelope's one-pole coefficient. */
    static float ballisticsCoefficient (float timeMs, float fs) noexcept
    {
        return std::exp (-1.0f / (timeMs * 0.001f * fs));
    }

private:
    void updateBallistics() noexcept;

    // Cache keys start as NaN so that the first sample always computes the coefficients.
    float cachedAttack = NAN, cachedRelease = NAN;
    double cachedSampleRate = NAN;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    bool reductionDue = false;
};
