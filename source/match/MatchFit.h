#pragma once

#include "match/MatchProfile.h"

#include <vector>

// Fitting correction bells that bring a target's long-term spectrum towards a reference's.
// Pure functions: no lock, no thread, no state; callers pass copies of the profiles.
struct MatchFit
{
    static constexpr int numFittedBands = 16;
    static constexpr int maxDynamicBands = 3;

    enum class Method
    {
        classic, // fixed centres and Q, gains only, within 55 dB of each peak: today's bands
        precise  // free centres, Q and gains over the range the material supports
    };

    struct Settings
    {
        float amount = 100.0f;  // percent
        float smoothing = 0.5f; // octaves
        float limit = 9.0f;     // dB
        Method method = Method::classic;
    };

    struct Band
    {
        float frequency = 1000.0f;
        float gain = 0.0f;
        float q = 1.1f;
        bool dynamic = false;
        float threshold = -24.0f;
        float ratio = 2.0f;
        float attack = 15.0f;
        float release = 150.0f;
        float knee = 6.0f;
        float range = 0.0f;
    };

    struct Outcome
    {
        std::vector<Band> bands;
        juce::String error; // empty on success, else the text to show the user
    };

    /** The options as every reader must use them: non-finite values take their defaults, the
        rest is clamped to amount 0..100 %, smoothing 0.15..2 octaves, limit 1..18 dB; an
        unknown method is classic. */
    static Settings sanitised (Settings raw) noexcept;

    /** The fit the settings ask for. */
    static Outcome fit (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                        double processingRate);

    /** Sixteen bells at fixed log-spaced centres and Q, gains found by coordinate descent, over
        the points within 55 dB of each profile's peak; dynamic bands on the deepest
        intermittent cuts. */
    static Outcome classic (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                            double processingRate);

    /** Sixteen bells with free centre (ordered, at least 1/12 octave apart), Q (0.3..6) and gain,
        fitted jointly by bounded Levenberg-Marquardt from the classic bells over the points
        both profiles support (no codec cut, no noise floor); never worse than classic on its
        objective. Limit, dynamic bands and options as classic; bands sorted by frequency. */
    static Outcome precise (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                            double processingRate);

    /** The sum of squares the precise fit minimises, for the given 16 bells; negative when the
        profiles cannot be fitted. */
    static double preciseCost (const MatchProfile& reference, const MatchProfile& target, Settings settings,
                               double processingRate, const std::vector<Band>& bands);
};
