#pragma once

#include "BandResponse.h"
#include "MatchEQ.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

// Signals and reference filters for the match-EQ tests, made here so every test knows the
// exact answer it expects.
namespace match_test
{
/** Pink noise (Paul Kellet's refined filter on white noise), about -12 dBFS RMS, fixed seed. */
inline std::vector<float> pinkNoise (int numSamples, juce::int64 seed = 1234)
{
    juce::Random random (seed);
    std::vector<float> out (static_cast<size_t> (numSamples));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    for (auto& x : out)
    {
        const double white = random.nextDouble() * 2.0 - 1.0;
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        x = static_cast<float> (0.05 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362));
        b6 = white * 0.115926;
    }

    return out;
}

/** A biquad of the Audio EQ Cookbook (Robert Bristow-Johnson), direct form I, double precision. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Biquad fromCookbook (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    static Biquad peaking (double fs, double f0, double gainDb, double q)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const double alpha = std::sin (w0) / (2.0 * q), cw = std::cos (w0);
        return fromCookbook (1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A);
    }

    static Biquad lowShelf (double fs, double f0, double gainDb)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const double alpha = std::sin (w0) / 2.0 * std::sqrt (2.0), cw = std::cos (w0), sA = 2 * std::sqrt (A) * alpha;
        return fromCookbook (A * ((A + 1) - (A - 1) * cw + sA), 2 * A * ((A - 1) - (A + 1) * cw),
                             A * ((A + 1) - (A - 1) * cw - sA), (A + 1) + (A - 1) * cw + sA,
                             -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sA);
    }

    static Biquad highShelf (double fs, double f0, double gainDb)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const double alpha = std::sin (w0) / 2.0 * std::sqrt (2.0), cw = std::cos (w0), sA = 2 * std::sqrt (A) * alpha;
        return fromCookbook (A * ((A + 1) + (A - 1) * cw + sA), -2 * A * ((A - 1) + (A + 1) * cw),
                             A * ((A + 1) + (A - 1) * cw - sA), (A + 1) - (A - 1) * cw + sA,
                             2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sA);
    }

    double magnitudeDb (double f, double fs) const
    {
        const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
        const auto h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
        return 20.0 * std::log10 (std::abs (h));
    }

    std::vector<float> process (const std::vector<float>& in) const
    {
        std::vector<float> out (in.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const double x = in[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = static_cast<float> (y);
        }
        return out;
    }
};

/** Runs one capture of `kind` over the given channels through the engine's real thread,
    feeding without drops, and stops it as "Stop & Keep" does if it did not end by itself. */
inline void capture (MatchEQ& engine, MatchEQ::Capture kind, const std::vector<const float*>& channels, int numSamples)
{
    engine.startCapture (kind);
    engine.pushCaptureAudioWaiting (channels.data(), static_cast<int> (channels.size()), numSamples);
    engine.waitUntilAnalysed();

    const juce::ScopedLock sl (engine.lock);
    if (engine.captureKind != MatchEQ::Capture::none)
        engine.finishLocked();
}

inline void capture (MatchEQ& engine, MatchEQ::Capture kind, const std::vector<float>& mono)
{
    capture (engine, kind, { mono.data() }, static_cast<int> (mono.size()));
}

/** A valid profile with the given level curve (dB at each point frequency). */
inline MatchEQ::Profile makeProfile (const std::function<double (double)>& dbAt, double sampleRate = 48000.0,
                                     double seconds = 12.0)
{
    MatchEQ::Profile p;
    for (int j = 0; j < MatchEQ::numPoints; ++j)
        p.db[j] = dbAt (MatchEQ::pointFrequency (j));
    p.sampleRate = sampleRate;
    p.seconds = seconds;
    p.valid = true;
    return p;
}

/** Temporal statistics that make every band look intermittent (large r, loud, well counted). */
inline MatchEQ::TemporalStats intermittentEverywhere (double sampleRate = 48000.0, double seconds = 12.0)
{
    MatchEQ::TemporalStats t;
    for (int k = 0; k < MatchEQ::numTemporalBands; ++k)
    {
        t.m[k] = -30.0;
        t.r[k] = 8.0;
        t.n[k] = 5000.0;
    }
    t.sampleRate = sampleRate;
    t.seconds = seconds;
    t.valid = true;
    return t;
}

/** The summed bell response of fitted bands at f. */
inline double summedBellDb (const std::vector<MatchEQ::Band>& bands, double f, double fs)
{
    double sum = 0.0;
    for (const auto& b : bands)
        sum += BandResponse::bellDb (f, b.frequency, b.gain, b.q, fs);
    return sum;
}
} // namespace match_test
