#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The one convention for mouse gestures on knobs and on the analyser's nodes.
namespace ControlGestures
{
/** Fine adjustment: Shift held while dragging or turning the wheel. */
inline bool isFine (const juce::ModifierKeys& mods) noexcept
{
    return mods.isShiftDown();
}

/** How much a fine movement moves compared with a plain one. */
inline constexpr float fineScale = 0.1f;

/** The sentence every knob's tooltip ends with. */
inline constexpr const char* knobHint =
    "Drag to change, Shift-drag for fine steps, double-click for the default; click the value to type one.";

/** The sentence the analyser's tooltip ends with. */
inline constexpr const char* nodeHint =
    "Double-click to add a band. Drag a node (Shift: fine), wheel for Q (Shift: fine), right-click for its menu, "
    "Delete removes the selected band.";
} // namespace ControlGestures
