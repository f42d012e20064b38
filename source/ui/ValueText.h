#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How the panels show a parameter's value and read one typed by the user, for every value box.
// The unit is the parameter's label: "Hz", "dB", "ms", ":1" or none.
namespace ValueText
{
/** Reads typed text: a number with an optional sign and a decimal point or comma, then
    optionally the unit. Frequencies take a k/K multiplier ("1.2k", "2 kHz"), times also read
    seconds ("1.5 s"), ratios "4:1". Empty when the text is anything else (or not finite). */
std::optional<double> parse (const juce::String& text, const juce::String& unit);

/** The value as a value box shows it: "16.0 kHz", "850 Hz", "-3.5 dB", "15.0 ms", "2.0:1",
    "0.707"; with showPlus, positive decibels carry a sign ("+3.5 dB", for gains). */
juce::String format (double value, const juce::String& unit, bool showPlus = false);

/** An axis label for a frequency: "50 Hz", "1.5 kHz", "20 kHz" (no trailing zeros). */
juce::String axisFrequency (double hz);
} // namespace ValueText
