/*
 * Checks ValueText's text handling in three ways. A table of text and unit pairs goes through
 * parse, which must either give the listed number or reject the text. Values are formatted with a
 * unit and sign choice and must read back through parse within rounding. Axis frequency labels are
 * compared as exact strings.
 */
#include "ui/ValueText.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// One parse check. The unit picks which suffixes and multipliers are accepted, and an empty
// expected value means parse must reject the text.
struct ParseCase
{
    const char* text;
    const char* unit;
    std::optional<double> expected;
};

// The same text can pass under one unit and fail under another. "2k" is 2000 under Hz but is
// rejected under dB, and "1.5 s" under ms reads as 1500. "1e400" is beyond the range of a double
// and must be rejected.
const ParseCase parseCases[] = {
    // Frequencies: plain, k/K multiplier, units, decimal comma, spaces.
    { "1000", "Hz", 1000.0 },
    { "1.2k", "Hz", 1200.0 },
    { "2k", "Hz", 2000.0 },
    { "2K", "Hz", 2000.0 },
    { "1.2 kHz", "Hz", 1200.0 },
    { "1.2khz", "Hz", 1200.0 },
    { "16.0 kHz", "Hz", 16000.0 },
    { "850 Hz", "Hz", 850.0 },
    { "1,5k", "Hz", 1500.0 },
    { "  440  ", "Hz", 440.0 },
    { ".5k", "Hz", 500.0 },
    // Gains and other decibels: signs, unit in any case.
    { "-3.5 dB", "dB", -3.5 },
    { "+6", "dB", 6.0 },
    { "4,25db", "dB", 4.25 },
    // Times read seconds too; ratios may carry ":1"; Q has no unit.
    { "15 ms", "ms", 15.0 },
    { "1.5 s", "ms", 1500.0 },
    { "1.50 s", "ms", 1500.0 },
    { "4:1", ":1", 4.0 },
    { "2.5", ":1", 2.5 },
    { "0,707", "", 0.707 },
    // Not values: left to the caller to keep the old value.
    { "abc", "Hz", std::nullopt },
    { "", "Hz", std::nullopt },
    { "k", "Hz", std::nullopt },
    { "-", "dB", std::nullopt },
    { "1.2.3", "Hz", std::nullopt },
    { "1,2,3", "Hz", std::nullopt },
    { "12 apples", "Hz", std::nullopt },
    { "3 Hz", "dB", std::nullopt },
    { "2k", "dB", std::nullopt },
    { "5 s", "dB", std::nullopt },
    { "1 000", "Hz", std::nullopt },
    { "1e400", "", std::nullopt },
};
} // namespace

TEST (ValueText, ParsesTheUsualFormsAndRejectsTheRest)
{
    for (const auto& c : parseCases)
    {
        SCOPED_TRACE (juce::String (c.text) + " [" + c.unit + "]");
        const auto parsed = ValueText::parse (c.text, c.unit);
        // ASSERT stops the test when acceptance is wrong, so *parsed below is never read from an
        // empty optional. It also means later cases are skipped.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value());
        if (c.expected)
        {
            EXPECT_NEAR (*parsed, *c.expected, 1e-9);
        }
    }
}

TEST (ValueText, FormatsWithUnitsAndReadsItsOwnTextBack)
{
    // Each tuple is value, unit, whether to show a plus sign, and the expected text. -0.04 dB
    // rounds to "0.0 dB" with no sign even when a plus is asked for, and 1500 ms switches to
    // seconds as "1.50 s".
    const std::tuple<double, const char*, bool, const char*> cases[] = {
        { 16000.0, "Hz", false, "16.0 kHz" }, { 1500.0, "Hz", false, "1.50 kHz" }, { 850.0, "Hz", false, "850 Hz" },
        { 45.5, "Hz", false, "45.5 Hz" },     { 3.5, "dB", true, "+3.5 dB" },      { 6.0, "dB", false, "6.0 dB" },
        { -0.04, "dB", true, "0.0 dB" },      { -24.0, "dB", true, "-24.0 dB" },   { 15.0, "ms", false, "15.0 ms" },
        { 1500.0, "ms", false, "1.50 s" },    { 0.1, "ms", false, "0.10 ms" },     { 2.0, ":1", false, "2.0:1" },
        { 0.707, "", false, "0.707" },
    };

    for (const auto& [value, unit, showPlus, text] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (ValueText::format (value, unit, showPlus), juce::String (text));
        const auto back = ValueText::parse (text, unit);
        ASSERT_TRUE (back.has_value());
        // Formatted text is rounded, so the tolerance is 1 % plus 0.05. That allows about 0.057
        // for 0.707 and 160.05 for 16000.
        EXPECT_NEAR (*back, value, std::abs (value) * 0.01 + 0.05);
    }
}

TEST (ValueText, AxisFrequenciesHaveNoTrailingZeros)
{
    // Axis labels drop trailing zeros, unlike format: 1000 gives "1 kHz" and 1500 gives "1.5 kHz".
    const std::pair<double, const char*> cases[] = {
        { 20.0, "20 Hz" }, { 500.0, "500 Hz" }, { 1000.0, "1 kHz" }, { 1500.0, "1.5 kHz" }, { 20000.0, "20 kHz" },
    };

    for (const auto& [hz, text] : cases)
        EXPECT_EQ (ValueText::axisFrequency (hz), juce::String (text));
}
