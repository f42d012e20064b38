/*
 * Converts between pixels and the plot's scales. The frequency axis spans 20 Hz to 20 kHz, a
 * factor of 1000, so x = left + width * log(f / 20) / log(1000); 632 Hz lands near the middle.
 * Spectrum y runs linearly from -72 to +12 dB, and response y runs linearly over ±rangeDb. Values
 * outside a scale clamp to its edge; NaN maps to the floor or to 0 dB.
 */
#include "ui/AnalyserPlot.h"

#include <juce_core/juce_core.h>

#include <cmath>

AnalyserPlot AnalyserPlot::forComponent (float w, float h, float rangeDb) noexcept
{
    // The margins are 28, 10, 38 and 22 px, each cut down to what the component has, so width and
    // height never go negative.
    const float left = juce::jmin (w, 28.0f);
    const float top = juce::jmin (h, 10.0f);
    return { left, top, (w - left) - juce::jmin (w - left, 38.0f), (h - top) - juce::jmin (h - top, 22.0f), rangeDb };
}

float AnalyserPlot::axisFrequency (float t) noexcept
{
    return minFrequency * std::pow (1000.0f, juce::jlimit (0.0f, 1.0f, t));
}

float AnalyserPlot::columnFrequency (int column, float plotWidth) noexcept
{
    return plotWidth > 0.0f ? axisFrequency (static_cast<float> (column) / plotWidth) : minFrequency;
}

int AnalyserPlot::lastColumn() const noexcept
{
    const int n = static_cast<int> (width);
    // A NaN or non-positive width gives -1.
    return n < 0 || !(width > 0.0f) ? -1 : n;
}

float AnalyserPlot::xForFrequency (float hz) const noexcept
{
    const float f = juce::jlimit (minFrequency, maxFrequency, hz);
    return left + width * std::log (f / minFrequency) / std::log (1000.0f);
}

float AnalyserPlot::frequencyAtX (float x) const noexcept
{
    // A plot without width has only its left edge.
    return width > 0.0f ? axisFrequency ((x - left) / width) : minFrequency;
}

float AnalyserPlot::spectrumY (float db) const noexcept
{
    const float level = std::isnan (db) ? floorDb : juce::jlimit (floorDb, ceilingDb, db);
    return bottom() - (level - floorDb) * height / (ceilingDb - floorDb);
}

float AnalyserPlot::responseY (float db) const noexcept
{
    const float level = std::isnan (db) ? 0.0f : juce::jlimit (-rangeDb, rangeDb, db);
    return bottom() - (level + rangeDb) * height / (2.0f * rangeDb);
}

// A zero or NaN height gives 0 dB instead of dividing by zero.
float AnalyserPlot::responseDbAtY (float y) const noexcept
{
    if (!(height > 0.0f))
        return 0.0f;

    return juce::jlimit (-rangeDb, rangeDb, (y - bottom()) * 2.0f * rangeDb / (top - bottom()) - rangeDb);
}

bool AnalyserPlot::contains (float x, float y) const noexcept
{
    return x >= left && x < right() && y >= top && y < bottom();
}
