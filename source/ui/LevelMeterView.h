#pragma once

#include "dsp/LevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Input and output meters beside the analyser: per side a bar with the RMS level filled and the
// peak as a line, a peak-hold mark, and the held peak in dBFS underneath. The hold lasts
// holdSeconds and is cleared by a click. Reads the processor's meters on its own timer.
class LevelMeterView : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    static constexpr float minDb = -60.0f;
    static constexpr double holdSeconds = 2.0;

    LevelMeterView (const LevelMeter& input, const LevelMeter& output);
    ~LevelMeterView() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void timerCallback() override;

    /** Takes new readings as of `nowSeconds`: the held peak rises at once and, after the hold
        time, drops to the current peak. */
    void update (double nowSeconds);

    struct Side
    {
        const LevelMeter& meter;
        const char* caption;
        float peakDb = LevelMeter::floorDb;
        float rmsDb = LevelMeter::floorDb;
        float heldDb = LevelMeter::floorDb;
        double heldAt = 0.0;
    };

    Side sides[2];

    /** The held peak as the readout shows it: one decimal, "-inf" below the scale, "+0.3"
        above full scale. */
    static juce::String readout (float db);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterView)
};
