/*
 * Implements the response command, which prints the static summed EQ curve of a processor set up
 * from a state file and --set values at a chosen host rate. The processor is never prepared or fed
 * audio; only its rate is set. EQResponse::summedDb is then sampled at n log-spaced frequencies,
 * and the whole table is built in one string before it is written.
 */
#include "CliCommands.h"
#include "CliSupport.h"
#include "EQResponse.h"
#include "PluginProcessor.h"

#include <iostream>

namespace kyrel::cli
{
namespace
{
constexpr double defaultRate = 48000.0;
constexpr int defaultPoints = 256;
constexpr int maxPoints = 100000;
} // namespace

int runResponse (const juce::StringArray& args)
{
    ParsedArgs parsed;
    if (auto error = parseArgs (args, { "state", "set", "rate", "points", "channel" }, {}, parsed); error.isNotEmpty())
        return usageError (error);

    if (!parsed.positional.isEmpty())
        return usageError ("response takes no file names without an option, got '" + parsed.positional[0] + "'");

    double rate = defaultRate;
    if (parsed.has ("rate") && (!parseNumber (parsed.get ("rate"), rate) || rate < 8000.0 || rate > 384000.0))
        return usageError ("--rate must be a sample rate in Hz from 8000 to 384000, not '" + parsed.get ("rate") + "'");

    double points = defaultPoints;
    if (parsed.has ("points") && (!parseNumber (parsed.get ("points"), points) || points != std::floor (points) ||
                                  points < 2.0 || points > maxPoints))
        return usageError ("--points must be a whole number from 2 to " + juce::String (maxPoints) + ", not '" +
                           parsed.get ("points") + "'");

    // The analyser's channel curves: what content on one channel hears.
    static const char* const channels[] = { "all", "mid", "side", "left", "right" };
    const auto channel = parsed.get ("channel", "all");
    int curve = 0;
    // The search index doubles as the EQResponse::Curve value, so the order of channels must match
    // that enum. An unknown name runs the index to numCurves and is refused.
    while (curve < EQResponse::numCurves && channel != channels[curve])
        ++curve;
    if (curve == EQResponse::numCurves)
        return usageError ("--channel must be all, mid, side, left or right, not '" + channel + "'");

    KyrelAudioProcessor processor;

    if (auto error = applyStateAndSettings (processor, parsed); error.isNotEmpty())
        return fail (error);

    // The response depends on the host rate (and the oversampling parameter), not on playing.
    processor.setRateAndBufferSizeDetails (rate, 512);

    const int n = static_cast<int> (points);
    juce::String text;
    // About 24 bytes are reserved per line, which avoids repeated growth while the table is built.
    text.preallocateBytes (static_cast<size_t> (n) * 24);

    for (int i = 0; i < n; ++i)
    {
        // t runs from 0 to 1, so f = 20 · 1000^t spans 20 Hz to 20 kHz, and t = 0.5 gives about
        // 632 Hz. The minimum of 2 points keeps n - 1 from being zero.
        const auto t = static_cast<double> (i) / static_cast<double> (n - 1);
        const auto f = static_cast<float> (20.0 * std::pow (1000.0, t));
        text << juce::String (f, 3) << "\t"
             << juce::String (EQResponse::summedDb (processor, f, false, static_cast<EQResponse::Curve> (curve)), 4)
             << "\n";
    }

    std::cout << text;
    std::cout.flush();
    // The exit status reflects whether standard output accepted the text, so a write that fails is
    // reported rather than ignored.
    return std::cout.good() ? 0 : fail ("could not write the response to the standard output");
}
} // namespace kyrel::cli
