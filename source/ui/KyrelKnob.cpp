/*
 * Scales knob movement by Shift. Each drag event adds the pointer's real movement since the
 * previous event to a virtual pointer, times 0.1 while Shift is held, and the slider is handed
 * that virtual pointer. Releasing or pressing Shift mid-drag therefore never jumps the value.
 */
#include "KyrelKnob.h"

#include "ControlGestures.h"

KyrelKnob::KyrelKnob()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);

    // No modifier switches to velocity dragging: Shift means fine, and nothing else.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

void KyrelKnob::mouseDown (const juce::MouseEvent& e)
{
    // Both pointers restart at the press point, so scaling begins fresh with every drag.
    lastPointer = scaledPointer = e.position;
    juce::Slider::mouseDown (e);
}

void KyrelKnob::mouseDrag (const juce::MouseEvent& e)
{
    const float scale = ControlGestures::isFine (e.mods) ? ControlGestures::fineScale : 1.0f;
    scaledPointer += (e.position - lastPointer) * scale;
    lastPointer = e.position;
    juce::Slider::mouseDrag (e.withNewPosition (scaledPointer));
}

void KyrelKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto scaled = wheel;

    if (ControlGestures::isFine (e.mods))
    {
        scaled.deltaX *= ControlGestures::fineScale;
        scaled.deltaY *= ControlGestures::fineScale;
    }

    juce::Slider::mouseWheelMove (e, scaled);
}
