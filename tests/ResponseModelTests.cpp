#include "AnalyserTestSupport.h"
#include "EQResponse.h"
#include "SignalTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using kyrel_test::band;
using kyrel_test::makePreparedProcessor;
using kyrel_test::pi;
using kyrel_test::setBand;
using kyrel_test::setParam;

namespace
{
/** Bin-aligned tones from about 20 Hz to 20 kHz, measured together: each reads exactly over a
    window of windowLength samples once the processor has settled. The signal repeats every
    window, so one period and one sine table serve every measurement. */
class MultiToneMeter
{
public:
    static constexpr int windowLength = 8192;

    explicit MultiToneMeter (double sampleRate)
        : rate (sampleRate)
        , period (windowLength)
        , sineTable (windowLength)
    {
        const double binHz = rate / windowLength;
        std::mt19937 rng (11);
        std::uniform_int_distribution<int> phase (0, windowLength - 1);

        for (int j = 0; j < 48; ++j)
        {
            const int bin = juce::roundToInt (20.0 * std::pow (1000.0, j / 47.0) / binHz);
            if (bin >= 3 && (bins.empty() || bin > bins.back()) && bin * binHz <= 20000.0)
                bins.push_back (bin);
        }

        for (int i = 0; i < windowLength; ++i)
            sineTable[static_cast<size_t> (i)] = std::sin (2.0 * pi * i / windowLength);

        for (int bin : bins)
        {
            const int offset = phase (rng);
            for (int i = 0; i < windowLength; ++i)
                period[static_cast<size_t> (i)] += static_cast<float> (0.01 * sine ((bin * i + offset) % windowLength));
        }
    }

    double frequency (size_t j) const { return bins[j] * rate / windowLength; }
    size_t size() const { return bins.size(); }

    /** Runs the tones through the processor for settleSeconds, then returns each tone's
        amplitude over one window on the left output. */
    std::vector<double> measure (KyrelAudioProcessor& p, double settleSeconds)
    {
        const int settle = static_cast<int> (settleSeconds * rate);
        const int total = settle + windowLength;
        juce::AudioBuffer<float> signal (2, total);

        for (int i = 0; i < total; ++i)
        {
            const float x = period[static_cast<size_t> ((clock + i) % windowLength)];
            signal.setSample (0, i, x);
            signal.setSample (1, i, x);
        }

        clock = (clock + total) % windowLength;
        kyrel_test::processInBlocks (p, signal, 512);

        const float* y = signal.getReadPointer (0, settle);
        std::vector<double> amplitudes;

        for (int bin : bins)
        {
            double s = 0.0, c = 0.0;
            for (int i = 0; i < windowLength; ++i)
            {
                const int k = (bin * i) % windowLength;
                s += y[i] * sine (k);
                c += y[i] * sine ((k + windowLength / 4) % windowLength);
            }
            amplitudes.push_back (2.0 * std::sqrt (s * s + c * c) / windowLength);
        }

        return amplitudes;
    }

private:
    double sine (int index) const { return sineTable[static_cast<size_t> (index)]; }

    double rate;
    std::vector<float> period;
    std::vector<double> sineTable;
    std::vector<int> bins;
    int clock = 0;
};

struct Shape
{
    int type, slope;
    float gain;
};
} // namespace

// The drawn response of every type, slope and Q against what processBlock does to steady sines,
// at each oversampling factor and two host rates. The measurement is taken relative to the same
// processor with a flat band, so the resampler's own passband does not count: what is compared
// is the band's sections.
TEST (ResponseModel, DrawnResponseIsTheMeasuredSteadyStateResponse)
{
    const Shape shapes[] = { { 0, 1, 9.0f },  { 0, 1, -12.0f }, { 1, 1, 6.0f }, { 1, 1, -9.0f }, { 2, 1, 6.0f },
                             { 2, 1, -9.0f }, { 3, 0, 0.0f },   { 3, 1, 0.0f }, { 3, 2, 0.0f },  { 3, 3, 0.0f },
                             { 4, 0, 0.0f },  { 4, 1, 0.0f },   { 4, 2, 0.0f }, { 4, 3, 0.0f } };
    const float qs[] = { 0.1f, 0.707f, 3.0f, 10.0f };

    for (double rate : { 44100.0, 96000.0 })
        for (int oversampling : { 0, 1, 3 })
        {
            auto p = makePreparedProcessor (rate);
            setParam (*p, "oversampling", static_cast<float> (oversampling));
            MultiToneMeter meter (rate);

            setBand (*p, 0, band (0, 1000.0f, 0.0f, 1.0f));
            const auto flat = meter.measure (*p, 0.2);
            int caseIndex = 0;

            for (const auto& shape : shapes)
                for (float q : qs)
                {
                    // Low and high corners in turn: high ones show the band rate, low ones the
                    // long settling of narrow sections.
                    const float corner = (caseIndex++ % 2 == 0) ? 150.0f : 9000.0f;
                    const auto b = band (shape.type, corner, shape.gain, q, shape.slope);
                    setBand (*p, 0, b);
                    const auto measured = meter.measure (*p, 0.2);
                    const auto rates = EQResponse::ratesOf (*p);

                    for (size_t j = 0; j < meter.size(); ++j)
                    {
                        const auto f = static_cast<float> (meter.frequency (j));
                        const float drawn = EQResponse::bandDb (b, f, rates);
                        if (drawn < -60.0f)
                            continue;

                        const double actual = kyrel_test::toDb (measured[j] / flat[j]);
                        ASSERT_NEAR (drawn, actual, 0.1)
                            << "rate " << rate << " oversampling " << oversampling << " type " << shape.type
                            << " slope " << shape.slope << " gain " << shape.gain << " Q " << q << " corner " << corner
                            << " at " << f << " Hz";
                    }
                }
        }
}
