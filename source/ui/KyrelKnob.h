#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary knob, dragged up/right to raise it. Shift held while dragging (or turning the
// wheel) moves it a tenth as far; the modifier may come and go during a drag without the knob
// jumping. A double-click returns it to the value set with setDoubleClickReturnValue.
class KyrelKnob : public juce::Slider
{
public:
    KyrelKnob();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    // The slider sees a pointer that moves by the scaled steps of the real one.
    juce::Point<float> lastPointer, scaledPointer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KyrelKnob)
};
