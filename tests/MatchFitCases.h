/*
 * Builds the shared list of classic-fit inputs as synthetic level curves, so tests can run
 * MatchFit::fit on exact profiles without capturing audio. Each FitCase pairs a reference and a
 * target profile, made by makeProfile from a function of frequency in dB, with fit settings and
 * the rate the fit runs at; bump and pink are the building blocks of those curves. The bit-for-bit
 * test matches fitCases() by position and name against its expected table, so a case must not be
 * reordered or renamed without updating that table.
 */
#pragma once

#include "MatchTestHelpers.h"

#include <cmath>

// Profile pairs that exercise every path of the classic fit: plain tilts and bumps, options at
// their edges, a limit that forces scaling, lower rates, a codec's cut, too little content, and
// intermittent targets that take dynamic bands.
namespace match_test
{
// One fit input: a name for tracing, the two profiles, the settings, and the processing rate
// passed to MatchFit::fit.
struct FitCase
{
    const char* name;
    MatchEQ::Profile reference, target;
    MatchEQ::Settings settings;
    double processingRate;
};

// A Gaussian over octaves: the full db at centre, about 0.61 x db one width away, and about 0.14 x
// db two widths away.
inline double bump (double f, double centre, double db, double widthOctaves)
{
    const double x = std::log2 (f / centre) / widthOctaves;
    return db * std::exp (-0.5 * x * x);
}

// -20 dB at 20 Hz, falling 3 dB per octave, so about -50 dB at 20 kHz.
inline double pink (double f)
{
    return -20.0 - 3.0 * std::log2 (f / 20.0);
}

inline std::vector<FitCase> fitCases()
{
    std::vector<FitCase> cases;
    const auto reference = makeProfile (pink);
    // A low-shelf shape that is -6 dB far below 150 Hz, -3 dB at 150 Hz and fades above, plus an 8
    // dB bump at 3 kHz half an octave wide.
    const auto shelfAndBell = makeProfile (
        [] (double f) { return pink (f) - 6.0 / (1.0 + std::pow (f / 150.0, 2.0)) + bump (f, 3000.0, 8.0, 0.5); });

    // {} keeps the default settings.
    cases.push_back ({ "shelf and bell", reference, shelfAndBell, {}, 48000.0 });
    cases.push_back ({ "options at their edges", reference, shelfAndBell, { 37.0f, 2.0f, 18.0f }, 96000.0 });
    cases.push_back ({ "narrow smoothing at 8x", reference, shelfAndBell, { 100.0f, 0.15f, 1.0f }, 384000.0 });

    cases.push_back (
        { "limit forces scaling",
          reference,
          makeProfile ([] (double f) { return pink (f) + bump (f, 100.0, -20.0, 0.7) + bump (f, 5000.0, 18.0, 0.4); }),
          { 100.0f, 0.5f, 3.0f },
          44100.0 });

    cases.push_back ({ "reference at 22.05 kHz",
                       makeProfile (pink, 22050.0, 10.0),
                       makeProfile ([] (double f) { return pink (f) + bump (f, 700.0, 5.0, 1.0); }),
                       {},
                       48000.0 });

    // A 60 dB drop above 15.5 kHz, and below the next line, statistics that mark every point
    // intermittent at 44.1 kHz.
    auto cut = makeProfile (
        [] (double f)
        { return pink (f) + bump (f, 800.0, 4.0, 0.6) + bump (f, 6000.0, -5.0, 0.5) - (f > 15500.0 ? 60.0 : 0.0); },
        44100.0);
    cut.temporal = intermittentEverywhere (44100.0);
    cases.push_back ({ "codec cut, intermittent", makeProfile (pink, 44100.0), cut, {}, 44100.0 });

    auto speech = makeProfile (
        [] (double f) { return -25.0 + bump (f, 400.0, 10.0, 1.2) - 12.0 * std::max (0.0, std::log2 (f / 1000.0)); });
    auto speechEq = makeProfile (
        [] (double f)
        {
            // The speech curve plus a 6 dB bump at 500 Hz and a high dip that is -4 dB at 3.5 kHz
            // and nears -8 dB above it.
            return -25.0 + bump (f, 400.0, 10.0, 1.2) - 12.0 * std::max (0.0, std::log2 (f / 1000.0)) +
                   bump (f, 500.0, 6.0, 0.8) - 8.0 / (1.0 + std::pow (3500.0 / f, 2.0));
        });
    speechEq.temporal = intermittentEverywhere();
    cases.push_back ({ "speech, intermittent", speech, speechEq, { 80.0f, 0.35f, 12.0f }, 48000.0 });

    auto deepCuts = makeProfile (
        [] (double f)
        { return pink (f) + bump (f, 120.0, 9.0, 0.3) + bump (f, 900.0, 7.0, 0.3) + bump (f, 4000.0, 10.0, 0.3); });
    deepCuts.temporal = intermittentEverywhere();
    cases.push_back ({ "three deep intermittent bumps", reference, deepCuts, {}, 48000.0 });

    // The reference holds -10 dB only within 0.2 octave of 1 kHz and -120 dB everywhere else, the
    // one case the fit must reject with an error.
    cases.push_back ({ "too little shared content",
                       makeProfile ([] (double f) { return std::abs (std::log2 (f / 1000.0)) < 0.2 ? -10.0 : -120.0; }),
                       reference,
                       {},
                       48000.0 });
    return cases;
}
} // namespace match_test
