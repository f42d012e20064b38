#include "CliCommands.h"
#include "MatchLearning.h"
#include "PluginProcessor.h"

#include <iostream>

namespace kyrel::cli
{
namespace
{
struct OptionRange
{
    const char* name;
    double low, high, fallback;
};

// The match options, refused rather than clamped when given out of range.
const OptionRange matchOptions[] = { { "amount", 0.0, 100.0, 100.0 },
                                     { "smoothing", 0.15, 2.0, 0.5 },
                                     { "limit", 1.0, 18.0, 9.0 } };

juce::String pad (const juce::String& text, int width)
{
    return text.paddedLeft (' ', width);
}

void printBands (KyrelAudioProcessor& processor)
{
    std::cout << "band  frequency    gain      Q  dynamic  threshold   range\n";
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

    if (referenceFile.hasFileExtension (".kyeqref"))
    {
        if (const auto loaded = processor.loadMatchReference (referenceFile); loaded.failed())
            return fail (loaded.getErrorMessage());
    }
    else
    {
        AudioData reference;
        if (auto error = readAudioFile (referenceFile, reference); error.isNotEmpty())
            return fail (error);
        if (auto error = learnProfile (processor, MatchEQ::Capture::reference, reference, referenceStart);
            error.isNotEmpty())
            return fail (error);
    }

    AudioData target;
    if (auto error = readAudioFile (targetFile, target); error.isNotEmpty())
        return fail (error);
    if (auto error = learnProfile (processor, MatchEQ::Capture::target, target, targetStart); error.isNotEmpty())
        return fail (error);

    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        processor.matchEQ.settings =
            MatchEQ::sanitised ({ static_cast<float> (values[0]), static_cast<float> (values[1]),
                                  static_cast<float> (values[2]), MatchEQ::fitNamed (fit) });
    }

    // The bands are fitted for the rate the target plays at, with the channel layout it has.
    if (auto error = setChannelLayout (processor, target.samples.getNumChannels()); error.isNotEmpty())
        return fail (error);
    processor.setRateAndBufferSizeDetails (target.sampleRate, 512);
    processor.prepareToPlay (target.sampleRate, 512);

    const auto result = processor.applyMatchEQ();
    if (result.isNotEmpty())
        return fail (result);

    printBands (processor);
    std::cout << processor.matchResultMessage (result) << std::endl;

    juce::AudioBuffer<float> rendered;
    if (args.has ("render"))
    {
        rendered.makeCopyOf (target.samples);
        if (auto error = renderOffline (processor, rendered, target.sampleRate, 512, terminalProgress ("Rendering"));
            error.isNotEmpty())
            return fail (error);
    }

    // A failed command leaves no output: the state is written only once the rendering is, and
    // a rendering whose state could not be saved is taken back.
    const auto renderFile = cwd.getChildFile (args.get ("render"));
    if (args.has ("render"))
        if (auto error = writeWavFile (renderFile, rendered, target.sampleRate, 32); error.isNotEmpty())
            return fail (error);

    if (args.has ("save-state"))
        if (auto error = saveStateFile (processor, cwd.getChildFile (args.get ("save-state"))); error.isNotEmpty())
        {
            if (args.has ("render"))
                renderFile.deleteFile();
            return fail (error);
        }

    return 0;
}
} // namespace kyrel::cli
