/*
 * Each build call zero-pads the block into the FFT buffer, windows and transforms it, and folds
 * the new magnitudes into the caller's peak-hold array. It then samples that array once per plot
 * column into the path. The magnitudes live with the caller and persist between calls, while the
 * builder holds only FFT scratch state.
 */
#include "ui/SpectrumPathBuilder.h"

#include <algorithm>
#include <cmath>

void SpectrumPathBuilder::build (const Block& block, Magnitudes& magnitudes, juce::Path& path, const AnalyserPlot& area,
                                 double sampleRate)
{
    // The buffer is twice fftSize, as the frequency-only transform needs. Zeroing it clears the
    // previous result beyond the copied block.
    std::fill (fftData.begin(), fftData.end(), 0.0f);
    std::copy (block.begin(), block.end(), fftData.begin());
    window.multiplyWithWindowingTable (fftData.data(), static_cast<size_t> (fftSize));
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    for (size_t k = 0; k < static_cast<size_t> (numBins); ++k)
    {
        // Scaling by 2 / fftSize turns a bin magnitude into an amplitude. The window, which is
        // built normalised, makes up for the Hann loss.
        const float m = fftData[k] * 2.0f / static_cast<float> (fftSize);

        // Infinite input would otherwise pin a bin at the top for good, since it never decays.
        if (magnitudes[k] < m && std::isfinite (m))
            magnitudes[k] = m;
        else
            magnitudes[k] *= decayPerBlock;
    }

    path.clear();
    const int n = area.lastColumn();

    if (n < 0)
        return;

    // Example: 4096 points at 48 kHz give about 0.0853 bins per Hz, so 1 kHz lies near bin 85.3.
    const double binsPerHz = fftSize / sampleRate;

    for (int i = 0; i <= n; ++i)
    {
        const double bHi = AnalyserPlot::axisFrequency ((static_cast<float> (i) + 0.5f) / area.width) * binsPerHz;
        const double bLo = AnalyserPlot::axisFrequency ((static_cast<float> (i) - 0.5f) / area.width) * binsPerHz;
        float value = 0.0f;

        // A column that spans a bin or more averages the rounded bins lo..hi. A narrower column,
        // in the bass, interpolates linearly at its centre.
        if (bHi - bLo >= 1.0)
        {
            const int lo = juce::jlimit (0, numBins - 1, juce::roundToInt (bLo));
            const int hi = juce::jlimit (0, numBins - 1, juce::roundToInt (bHi));
            float sum = 0.0f;

            for (int k = lo; k <= hi; ++k)
                sum += magnitudes[static_cast<size_t> (k)];

            value = sum / static_cast<float> (hi - lo + 1);
        }
        else
        {
            const double centre = juce::jlimit (0.0, static_cast<double> (numBins - 1), (bHi + bLo) / 2.0);
            const int j = static_cast<int> (centre);
            const float a = magnitudes[static_cast<size_t> (j)];
            // jmin keeps the upper neighbour at numBins - 1 when the centre sits on the last bin.
            const float b = magnitudes[static_cast<size_t> (juce::jmin (j, numBins - 2) + 1)];
            value = a + (b - a) * static_cast<float> (centre - j);
        }

        // Zero or negative values, and levels below the scale, are drawn at the floor.
        const float level =
            value > 0.0f ? juce::jmax (AnalyserPlot::floorDb, 20.0f * std::log10 (value)) : AnalyserPlot::floorDb;
        const float x = area.left + static_cast<float> (i);
        const float y = area.spectrumY (level);

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
}
