#pragma once

// Level detector and gain computer of a dynamic band: RMS follower with attack/release
// ballistics and a quadratic soft knee. The result is a non-negative reduction in dB.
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

    void processSample (float x) noexcept;
};
