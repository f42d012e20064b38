#pragma once

// Band filter sections: a trapezoidal (zero-delay-feedback) state-variable filter after
// Andrew Simper (Cytomic, "Linear Trapezoidal Integrated SVF"), and a cascade of up to two
// such sections plus a one-pole section for 6 to 24 dB/oct passes.

enum class FilterType : int
{
    Bell = 0,
    LowShelf = 1,
    HighShelf = 2,
    HighPass = 3,
    LowPass = 4
};

enum class FilterSlope : int
{
    Slope6 = 0,
    Slope12 = 1,
    Slope18 = 2,
    Slope24 = 3
};

struct SVFilter
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;

    /** Designs the section; the integrator memories are kept. */
    void setCoefficients (double sampleRate, float frequency, float gainDb, float q, FilterType type) noexcept;

    void reset() noexcept { ic1eq = ic2eq = 0.0f; }
};

struct SlopeFilter
{
    SVFilter stages[2];
    float onePoleG = 0.0f;
    float onePoleState = 0.0f;
    bool onePoleHighPass = false;
    int numStages = 1;
    bool useOnePole = false;
    bool isPass = false;

    /** Sets the section structure and coefficients; the memories are kept. */
    void setCoefficients (double sampleRate, float frequency, float gainDb, float q, FilterType type,
                          FilterSlope slope) noexcept;

    /** Clears the memories of both sections and of the one-pole. */
    void reset() noexcept;
};
