/*
 * Implements the match command, which fits the processor's match EQ so that a target recording
 * moves towards a reference. Options are validated first. The reference then comes either from a
 * saved .kyeqref file or from learning an audio file, and the target is learned after it. Both
 * profiles and the match settings are stored in processor.matchEQ under its lock. The processor is
 * prepared at the target's rate and channel count before applyMatchEQ runs, the active bands are
 * printed, and the optional render and state are written through AtomicFile and committed together
 * at the end.
 */
#include "CliCommands.h"
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "io/AtomicFile.h"
#include "match/OfflineLearner.h"

#include <iostream>

namespace kyrel::cli
{
namespace
{
// One numeric match option: its name without the dashes, the inclusive range it accepts and the
// value used when it is absent.
struct OptionRange
{
    const char* name;
    double low, high, fallback;
};

// The match options, refused rather than clamped when given out of range.
const OptionRange matchOptions[] = { { "amount", 0.0, 100.0, 100.0 },
                                     { "smoothing", 0.15, 2.0, 0.5 },
                                     { "limit", 1.0, 18.0, 9.0 } };

// Right-aligns text in a column of the given width, so the band table lines up under its header.
juce::String pad (const juce::String& text, int width)
{
    return text.paddedLeft (' ', width);
}

void printBands (KyrelAudioProcessor& processor)
{
    std::cout << "band  frequency    gain      Q  dynamic  threshold   range\n";
    // Only slots in use are listed, numbered from 1 for the user although slots count from 0.
    // Threshold and range print as '-' for bands that are not dynamic.
    for (int slot : processor.getActiveBandSlots())
    {
        const auto b = processor.getBandParams (slot);
        std::cout << pad (juce::String (slot + 1), 4) << pad (juce::String (b.frequency, 1) + " Hz", 11)
                  << pad (juce::String (b.gain, 2) + " dB", 11) << pad (juce::String (b.q, 3), 7)
                  << pad (b.dynamicEnabled ? "yes" : "no", 9)
                  << pad (b.dynamicEnabled ? juce::String (b.threshold, 2) + " dB" : juce::String ("-"), 11)
                  << pad (b.dynamicEnabled ? juce::String (b.range, 2) + " dB" : juce::String ("-"), 9) << "\n";
    }
}
} // namespace

int runMatch (const juce::StringArray& rawArgs)
{
    ParsedArgs args;
    if (auto error = parseArgs (rawArgs,
                                { "reference", "target", "amount", "smoothing", "limit", "fit", "start", "target-start",
                                  "save-state", "render" },
                                {}, args);
        error.isNotEmpty())
        return usageError (error);

    if (!args.positional.isEmpty())
        return usageError ("match takes no positional arguments, got '" + args.positional[0] + "'");
    if (!args.has ("reference") || !args.has ("target"))
        return usageError ("match needs --reference REF and --target TGT");

    // values[i] lines up with matchOptions[i], so the order amount, smoothing, limit must match
    // the order passed to sanitised below. For example, --smoothing 0.1 is refused because it is
    // below 0.15, and leaving the option out gives 0.5.
    double values[3] = {};
    for (size_t i = 0; i < std::size (matchOptions); ++i)
    {
        const auto& option = matchOptions[i];
        values[i] = option.fallback;
        if (args.has (option.name) &&
            (!parseNumber (args.get (option.name), values[i]) || values[i] < option.low || values[i] > option.high))
            return usageError ("--" + juce::String (option.name) + " must be a number from " +
                               juce::String (option.low) + " to " + juce::String (option.high));
    }

    const auto fit = args.has ("fit") ? args.get ("fit") : juce::String ("classic");
    if (fit != "classic" && fit != "precise")
        return usageError ("--fit must be classic or precise, not '" + fit + "'");

    double referenceStart = 0.0, targetStart = 0.0;
    juce::String startError;
    // Both start options share one error string. The reference start is checked first, and a bad
    // value stops before the target start is read.
    if (!readStartOption (args, "start", referenceStart, startError) ||
        !readStartOption (args, "target-start", targetStart, startError))
        return usageError (startError);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto referenceFile = cwd.getChildFile (args.get ("reference"));
    const auto targetFile = cwd.getChildFile (args.get ("target"));

    // Refuse outputs that cannot be written before spending time on the match.
    for (const char* output : { "save-state", "render" })
        if (args.has (output))
            if (auto error = checkOutputFile (cwd.getChildFile (args.get (output))); error.isNotEmpty())
                return fail (error);

    KyrelAudioProcessor processor;

    // A .kyeqref file is loaded as a ready profile, so --start has no effect on it. Any other file
    // is learned as audio from referenceStart.
    if (referenceFile.hasFileExtension (".kyeqref"))
    {
        if (const auto loaded = processor.loadMatchReference (referenceFile); loaded.failed())
            return fail (loaded.getErrorMessage());
    }
    else
    {
        juce::String error;
        const auto reference = AudioFileReader::open (referenceFile, error);
        if (reference == nullptr)
            return fail (error);
        MatchEQ::Profile profile;
        if (error = OfflineLearner().learn (*reference, MatchEQ::Capture::reference, referenceStart, profile);
            error.isNotEmpty())
            return fail (error);

        // The learned profile is stored under the match engine's lock, like the target profile and
        // settings below.
        const juce::ScopedLock sl (processor.matchEQ.lock);
        processor.matchEQ.referenceProfile = profile;
    }

    juce::String targetError;
    auto target = AudioFileReader::open (targetFile, targetError);
    if (target == nullptr)
        return fail (targetError);
    // Channels and rate are kept here because target is reopened for the render, and the processor
    // is laid out and prepared from these values.
    const auto targetChannels = target->getNumChannels();
    const auto targetRate = target->getSampleRate();
    MatchEQ::Profile targetProfile;
    if (targetError = OfflineLearner().learn (*target, MatchEQ::Capture::target, targetStart, targetProfile);
        targetError.isNotEmpty())
        return fail (targetError);

    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        processor.matchEQ.targetProfile = targetProfile;
        processor.matchEQ.settings =
            MatchEQ::sanitised ({ static_cast<float> (values[0]), static_cast<float> (values[1]),
                                  static_cast<float> (values[2]), MatchEQ::fitNamed (fit) });
    }

    // The bands are fitted for the rate the target plays at, with the channel layout it has.
    if (auto error = setChannelLayout (processor, targetChannels); error.isNotEmpty())
        return fail (error);
    // The host details and prepareToPlay use the same rate and 512-frame block that the render
    // below also uses.
    processor.setRateAndBufferSizeDetails (targetRate, 512);
    processor.prepareToPlay (targetRate, 512);

    // An empty result means the fit succeeded. The same string is passed to matchResultMessage for
    // the summary line.
    const auto result = processor.applyMatchEQ();
    if (result.isNotEmpty())
        return fail (result);

    printBands (processor);
    std::cout << processor.matchResultMessage (result) << std::endl;

    // Every output is written to its temporary file first and all are put in place only when
    // each has been written, so a failure leaves every file as it was (the target included,
    // should --render name it).
    AtomicFile renderOutput (cwd.getChildFile (args.get ("render")));
    AtomicFile stateOutput (cwd.getChildFile (args.get ("save-state")));

    if (args.has ("render"))
    {
        // The target is read again from its start, block by block.
        target = AudioFileReader::open (targetFile, targetError);
        if (target == nullptr)
            return fail (targetError);

        // The render is always 32-bit. renderOffline pulls blocks from the reopened target through
        // the lambda and hands each processed block to write, using the target's length for
        // progress.
        if (auto error = writeWav (renderOutput, targetChannels, targetRate, 32,
                                   [&] (const WavBlockWriter& write)
                                   {
                                       return renderOffline (
                                           processor, targetChannels, targetRate, 512,
                                           [&] (juce::AudioBuffer<float>& block, int numFrames, juce::String& readError)
                                           { return target->read (block, numFrames, readError); },
                                           write, target->getLength(), terminalProgress ("Rendering"));
                                   });
            error.isNotEmpty())
            return fail (error);
    }

    if (args.has ("save-state"))
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        // The state goes only to the temporary file here. It becomes visible under its name only
        // in the commit loop below.
        if (auto written = stateOutput.write (
                [&] (juce::OutputStream& out)
                {
                    return out.write (state.getData(), state.getSize()) ? juce::Result::ok()
                                                                        : juce::Result::fail ("cannot write the state");
                });
            written.failed())
            return fail (written.getErrorMessage());
    }

    // Commits only the outputs that were asked for, render first. If the render commit fails, the
    // state is never committed.
    for (auto* output : { &renderOutput, &stateOutput })
        if (args.has (output == &renderOutput ? "render" : "save-state"))
            if (auto moved = output->commit(); moved.failed())
                return fail (moved.getErrorMessage());

    return 0;
}
} // namespace kyrel::cli
