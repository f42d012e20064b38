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

/** Passes shape the spectrum by their corner and slope alone: their gain does nothing. */
constexpr bool isPassType (FilterType type) noexcept
{
    return type == FilterType::HighPass || type == FilterType::LowPass;
}

/** Bilinear prewarp g = tan(pi f / fs), with f floored at 10 Hz and capped at 0.98 x Nyquist. */
float warpedFrequency (double sampleRate, float frequency) noexcept;

struct SVFilter
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;

    /** Designs the section; the integrator memories are kept. */
    void setCoefficients (double sampleRate, float frequency, float gainDb, float q, FilterType type) noexcept;

    /** The same design from the prewarped frequency g = warpedFrequency (sampleRate, frequency). */
    void setCoefficientsWarped (float g, float gainDb, float q, FilterType type) noexcept;

    /** One sample through the section; bp receives the band-pass signal. */
    float processSample (float x, float& bp) noexcept
    {
        const float u = x - ic2eq;
        bp = a1 * ic1eq + a2 * u;
        const float lp = ic2eq + a2 * ic1eq + a3 * u;
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;
        return m0 * x + m1 * bp + m2 * lp;
    }

    void reset() noexcept { ic1eq = ic2eq = 0.0f; }

    /** Copies the six coefficients, leaving this section's memories alone. */
    void copyCoefficientsFrom (const SVFilter& other) noexcept
    {
        a1 = other.a1;
        a2 = other.a2;
        a3 = other.a3;
        m0 = other.m0;
        m1 = other.m1;
        m2 = other.m2;
    }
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

    /** The same design from the prewarped frequency g = warpedFrequency (sampleRate, frequency). */
    void setCoefficientsWarped (float g, float gainDb, float q, FilterType type, FilterSlope slope) noexcept;

    /** One sample through the cascade: first section, one-pole, second section. Returns the
        output; d receives the detector signal (the first section's band-pass for bells and
        shelves, the output for passes). */
    float processSample (float x, float& d) noexcept
    {
        float y = x;
        d = 0.0f;

        if (numStages >= 1)
            y = stages[0].processSample (y, d);

        if (useOnePole)
        {
            const float s = (y - onePoleState) * onePoleG;
            const float low = s + onePoleState;
            onePoleState = low + s;
            y = onePoleHighPass ? y - low : low;
        }

        if (numStages >= 2)
        {
            float unused;
            y = stages[1].processSample (y, unused);
        }

        if (isPass)
            d = y;

        return y;
    }

    /** Clears the memories of both sections and of the one-pole. */
    void reset() noexcept;

    /** Takes over another filter's structure and coefficients, keeping this filter's memories:
        the result is the same as designing this filter with the other's arguments. */
    void copyCoefficientsFrom (const SlopeFilter& other) noexcept;

    /** False when a memory holds NaN or infinity (after non-finite input). */
    bool memoriesAreFinite() const noexcept;
};
