/*
 * Implements the learn command. It checks the arguments and resolves both paths against the
 * working directory. It then learns a reference profile from the input audio with OfflineLearner
 * and writes it as a reference file. The output is checked for writability before the audio is
 * opened or analysed, so a bad destination fails before any work is spent.
 */
#include "CliCommands.h"
#include "CliSupport.h"
#include "match/OfflineLearner.h"

#include <iostream>

namespace kyrel::cli
{
int runLearn (const juce::StringArray& rawArgs)
{
    ParsedArgs args;
    if (auto error = parseArgs (rawArgs, { "out", "start" }, {}, args); error.isNotEmpty())
        return usageError (error);

    if (args.positional.size() != 1)
        return usageError ("learn needs exactly one input file");
    if (!args.has ("out"))
        return usageError ("learn needs --out REF.kyeqref");

    double start = 0.0;
    if (juce::String error; !readStartOption (args, "start", start, error))
        return usageError (error);

    // Relative paths resolve against the working directory, while absolute paths are used as
    // given.
    const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[0]);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args.get ("out"));

    if (auto error = checkOutputFile (output); error.isNotEmpty())
        return fail (error);

    juce::String error;
    const auto audio = AudioFileReader::open (input, error);
    if (audio == nullptr)
        return fail (error);

    MatchEQ::Profile reference;
    // A non-empty string from learn is the failure message. The profile is written only when the
    // string is empty, and --start defaults to 0 seconds.
    if (error = OfflineLearner().learn (*audio, MatchEQ::Capture::reference, start, reference); error.isNotEmpty())
        return fail (error);

    if (const auto written = reference.writeReferenceFile (output); written.failed())
        return fail (written.getErrorMessage());

    std::cout << "Learned " << juce::String (reference.seconds, 2) << " s at " << juce::String (reference.sampleRate)
              << " Hz from '" << input.getFullPathName() << "'\n"
              << MatchEQ::referenceSavedMessage << " -> " << output.getFullPathName() << std::endl;
    return 0;
}
} // namespace kyrel::cli
