#pragma once

// The analyser's plot rectangle and its two vertical scales: a logarithmic 20 Hz to 20 kHz
// frequency axis, a fixed level scale for the spectra and a symmetric dB scale for the EQ
// response. Spectra, response curves, painting and node interaction all map through it.
struct AnalyserPlot
{
    static constexpr float minFrequency = 20.0f;
    static constexpr float maxFrequency = 20000.0f;
    static constexpr float floorDb = -72.0f;
    static constexpr float ceilingDb = 12.0f;

    float left, top, width, height, rangeDb;

    /** The plot inside the margins of a component w x h pixels, response scale +-rangeDb. */
    static AnalyserPlot forComponent (float w, float h, float rangeDb) noexcept;

    /** Frequency at position t (0..1, clamped) of the logarithmic axis. */
    static float axisFrequency (float t) noexcept;

    /** Frequency of column i for a plot `plotWidth` pixels wide: 20 x 1000^(i / width). */
    static float columnFrequency (int column, float plotWidth) noexcept;

    /** Number of columns (pixel positions 0..n) the curves are drawn at; -1 without width. */
    int lastColumn() const noexcept;

    float bottom() const noexcept { return top + height; }
    float right() const noexcept { return left + width; }
    float xForFrequency (float hz) const noexcept;
    float frequencyAtX (float x) const noexcept;
    float spectrumY (float db) const noexcept;
    float responseY (float db) const noexcept;
    float responseDbAtY (float y) const noexcept;
    bool contains (float x, float y) const noexcept;
};
