/*
 * Parses and formats parameter values with per-unit rules. parse trims the text, reads a leading
 * number with readNumber, and then accepts only the unit spellings its branch lists, failing on
 * any leftover. format picks its decimals by magnitude for each unit. axisFrequency strips
 * trailing zeros.
 */
#include "ValueText.h"

#include <cmath>

namespace
{
/** Reads the number at the start of `text` (sign, digits, at most one '.' or ','); returns the
    characters read, 0 when there is no digit. */
int readNumber (const juce::String& text, double& value)
{
    juce::String digits;
    int i = 0;
    const int length = text.length();

    // A sign is accepted only as the first character.
    if (i < length && (text[i] == '+' || text[i] == '-'))
        digits << juce::String::charToString (text[i++]);

    bool anyDigit = false, separator = false;

    for (; i < length; ++i)
    {
        const auto c = text[i];

        if (c >= '0' && c <= '9')
        {
            digits << juce::String::charToString (c);
            anyDigit = true;
        }
        else if ((c == '.' || c == ',') && !separator)
        {
            // A comma is stored as '.' so that getDoubleValue reads it. A second separator ends
            // the number.
            digits << ".";
            separator = true;
        }
        else
        {
            break;
        }
    }

    // A bare sign or separator, such as "-" or ".", counts as no number, so parse rejects it.
    if (!anyDigit)
        return 0;

    value = digits.getDoubleValue();
    // The count includes the sign: "-3,5 dB" returns 4 with a value of -3.5.
    return i;
}

juce::String trimmedDecimals (double value, int decimals)
{
    auto text = juce::String (value, decimals);

    // Zeros are trimmed only after a decimal point, so 1.50 becomes "1.5" and 20.00 becomes "20",
    // while "100" keeps its zeros.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text;
}
} // namespace

std::optional<double> ValueText::parse (const juce::String& text, const juce::String& unit)
{
    double value = 0.0;
    const auto trimmed = text.trim();
    const int consumed = readNumber (trimmed, value);

    if (consumed == 0)
        return std::nullopt;

    auto rest = trimmed.substring (consumed).trim().toLowerCase();
    const auto unitLower = unit.toLowerCase();

    if (unitLower == "hz")
    {
        // "2 kHz" leaves "khz", which gives 2000 and then "hz", which is cleared. "1.2k" gives
        // 1200 with nothing left over.
        if (rest.startsWithChar ('k'))
        {
            value *= 1000.0;
            rest = rest.substring (1).trim();
        }

        if (rest == "hz")
            rest = {};
    }
    else if (unitLower == "ms")
    {
        if (rest == "s" || rest == "sec")
        {
            value *= 1000.0;
            rest = {};
        }
        else if (rest == "ms")
        {
            rest = {};
        }
    }
    else if (unitLower == ":1")
    {
        if (rest == ":1" || rest == ": 1")
            rest = {};
    }
    else if (unitLower.isNotEmpty() && rest == unitLower)
    {
        rest = {};
    }

    // Leftover text such as "3 dBx" rejects the input, and so does a number too long to be finite.
    if (rest.isNotEmpty() || !std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::String ValueText::format (double value, const juce::String& unit, bool showPlus)
{
    if (unit == "Hz")
    {
        // Thresholds by example: 12345 gives "12.3 kHz", 1234 gives "1.23 kHz", 850.4 gives "850
        // Hz" and 42.5 gives "42.5 Hz".
        if (value >= 10000.0)
            return juce::String (value / 1000.0, 1) + " kHz";
        if (value >= 1000.0)
            return juce::String (value / 1000.0, 2) + " kHz";
        if (value >= 100.0)
            return juce::String (juce::roundToInt (value)) + " Hz";
        return juce::String (value, 1) + " Hz";
    }

    if (unit == "dB")
    {
        // -0.04 rounds to "-0.0"; a value that shows as zero shows without a sign.
        const auto rounded = std::round (value * 10.0) / 10.0;
        const auto text = juce::String (rounded == 0.0 ? 0.0 : rounded, 1) + " dB";
        // The plus sign goes only on values that still round above zero.
        return showPlus && rounded > 0.0 ? "+" + text : text;
    }

    if (unit == "ms")
    {
        if (value >= 1000.0)
            return juce::String (value / 1000.0, 2) + " s";
        if (value >= 100.0)
            return juce::String (juce::roundToInt (value)) + " ms";
        if (value >= 10.0)
            return juce::String (value, 1) + " ms";
        return juce::String (value, 2) + " ms";
    }

    if (unit == ":1")
        return juce::String (value, 1) + ":1";

    // With no known unit, the decimals shrink as the value grows: 12.34 gives "12.3", 0.7071 gives
    // "0.707".
    const int decimals = value >= 10.0 ? 1 : (value >= 1.0 ? 2 : 3);
    return juce::String (value, decimals) + (unit.isEmpty() ? juce::String() : " " + unit);
}

juce::String ValueText::axisFrequency (double hz)
{
    // Example: 1500 gives "1.5 kHz" and 50 gives "50 Hz".
    return hz >= 1000.0 ? trimmedDecimals (hz / 1000.0, 2) + " kHz" : trimmedDecimals (hz, 1) + " Hz";
}
