#pragma once

/** A value that ramps linearly to its target over a set number of steps: the arithmetic of
    juce::SmoothedValue<float>'s linear ramp, step for step, with its state open so that the
    band chain can step many ramps together. */
struct LinearSmoother
{
    float currentValue = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0; // steps left to the target; 0 when settled (currentValue == target)
    int stepsToTarget = 0;

    /** Sets the ramp length and jumps to the target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = currentValue = newValue;
        countdown = 0;
    }

    /** Ramps from the current value to a new target. */
    void setTargetValue (float newValue) noexcept
    {
        if (newValue == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - currentValue) / static_cast<float> (countdown);
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return currentValue; }
    float getTargetValue() const noexcept { return target; }

    float getNextValue() noexcept
    {
        if (!isSmoothing())
            return target;

        --countdown;
        if (isSmoothing())
            currentValue += step;
        else
            currentValue = target;

        return currentValue;
    }

    /** The same as numSteps calls of getNextValue(). */
    void skip (int numSteps) noexcept
    {
        if (numSteps >= countdown)
        {
            setCurrentAndTargetValue (target);
            return;
        }

        for (int i = 0; i < numSteps; ++i)
            currentValue += step;
        countdown -= numSteps;
    }
};
