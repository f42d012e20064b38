#pragma once

#include "SpectrumAnalyzer.h"
#include "TestHelpers.h"

#include <cmath>
#include <vector>

// Shared set-up for the analyser tests: band settings, probe frequencies, the plot geometry a
// test expects, synthetic mouse events and path inspection.
namespace kyrel_test
{
inline EQBand::Params band (int type, float frequency, float gain, float q, int slope = 1)
{
    EQBand::Params p;
    p.active = true;
    p.type = static_cast<FilterType> (type);
    p.frequency = frequency;
    p.gain = gain;
    p.q = q;
    p.slope = static_cast<FilterSlope> (slope);
    return p;
}

/** Log-spaced probe frequencies across the display range. */
inline std::vector<float> probeFrequencies (int count = 61)
{
    std::vector<float> f;
    for (int i = 0; i < count; ++i)
        f.push_back (20.0f * std::pow (1000.0f, static_cast<float> (i) / static_cast<float> (count - 1)));
    return f;
}

/** Activates a slot with the given band settings through the parameters. */
inline void setBand (KyrelAudioProcessor& p, int slot, const EQBand::Params& b, bool dynamic = false)
{
    const auto s = juce::String (slot);
    setParam (p, "active" + s, 1.0f);
    setParam (p, "filterType" + s, static_cast<float> (b.type));
    setParam (p, "filterSlope" + s, static_cast<float> (b.slope));
    setParam (p, "frequency" + s, b.frequency);
    setParam (p, "gain" + s, b.gain);
    setParam (p, "q" + s, b.q);
    setParam (p, "dynamicEnabled" + s, dynamic ? 1.0f : 0.0f);
}

/** The analyser's plot as a test expects it for a component of w x h pixels. */
struct ExpectedPlot
{
    float w, h, rangeDb = 24.0f;

    float left() const { return std::min (w, 28.0f); }
    float width() const { return (w - left()) - std::min (w - left(), 38.0f); }
    float top() const { return std::min (h, 10.0f); }
    float height() const { return (h - top()) - std::min (h - top(), 22.0f); }
    float bottom() const { return top() + height(); }
    float x (float hz) const { return left() + width() * std::log (hz / 20.0f) / std::log (1000.0f); }
    float responseY (float db) const
    {
        const float c = std::max (-rangeDb, std::min (rangeDb, db));
        return bottom() - (c + rangeDb) * height() / (2.0f * rangeDb);
    }
    float spectrumY (float db) const
    {
        const float c = std::max (-72.0f, std::min (12.0f, db));
        return bottom() - (c + 72.0f) * height() / 84.0f;
    }
};

inline std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        points.emplace_back (it.x1, it.y1);
    return points;
}

inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods = {},
                                    int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &c, &c, now, position, now, clicks, false);
}
} // namespace kyrel_test
