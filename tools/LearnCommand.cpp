#include "CliCommands.h"
#include "MatchLearning.h"
#include "PluginProcessor.h"

#include <iostream>

namespace kyrel::cli
{
namespace
{
constexpr int feedChunk = MatchEQ::blockLength;
constexpr int feedTimeoutMs = 30000;

bool isCapturing (MatchEQ& engine)
{
    const juce::ScopedLock sl (engine.lock);
    return engine.captureKind != MatchEQ::Capture::none;
}
} // namespace

juce::String learnProfile (KyrelAudioProcessor& processor, MatchEQ::Capture kind, const AudioData& audio,
                           double startSeconds)
{
    auto& engine = processor.matchEQ;
    const int numChannels = std::min (audio.samples.getNumChannels(), 2);
    const int length = audio.samples.getNumSamples();

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (audio.sampleRate, feedChunk);
    processor.prepareToPlay (audio.sampleRate, feedChunk);

    const auto first = static_cast<int> (std::min<double> (length, std::round (startSeconds * audio.sampleRate)));
    engine.startCapture (kind);

    // Feed until the engine stops by itself at 12 s; every block waits for room in the ring,
    // so none is dropped however fast the file is read.
    for (int pos = first; pos < length && isCapturing (engine); pos += feedChunk)
    {
        const float* channels[2] = { audio.samples.getReadPointer (0) + pos,
                                     audio.samples.getReadPointer (numChannels - 1) + pos };
        if (!engine.pushCaptureAudioWaiting (channels, numChannels, std::min (feedChunk, length - pos), feedTimeoutMs))
            return "the analysis thread did not keep up";
    }

    if (!engine.waitUntilAnalysed (feedTimeoutMs))
        return "the analysis thread did not keep up";

    const juce::ScopedLock sl (engine.lock);
    if (engine.captureKind != MatchEQ::Capture::none)
        engine.finishLocked();

    const auto& profile = kind == MatchEQ::Capture::reference ? engine.referenceProfile : engine.targetProfile;
    return profile.valid ? juce::String() : engine.statusMessage;
}

bool readStartOption (const ParsedArgs& args, const juce::String& name, double& seconds, juce::String& error)
{
    seconds = 0.0;
    if (!args.has (name))
        return true;

    if (!parseNumber (args.get (name), seconds) || seconds < 0.0)
    {
        error = "--" + name + " needs a time in seconds of 0 or more, not '" + args.get (name) + "'";
        return false;
    }

    return true;
}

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

    const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[0]);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args.get ("out"));

    AudioData audio;
    if (auto error = readAudioFile (input, audio); error.isNotEmpty())
        return fail (error);

    KyrelAudioProcessor processor;
    if (auto error = learnProfile (processor, MatchEQ::Capture::reference, audio, start); error.isNotEmpty())
        return fail (error);

    MatchEQ::Profile reference;
    {
        const juce::ScopedLock sl (processor.matchEQ.lock);
        reference = processor.matchEQ.referenceProfile;
    }

    if (const auto written = reference.writeReferenceFile (output); written.failed())
        return fail (written.getErrorMessage());

    std::cout << "Learned " << juce::String (reference.seconds, 2) << " s at " << juce::String (reference.sampleRate)
              << " Hz from '" << input.getFullPathName() << "'\n"
              << MatchEQ::referenceSavedMessage << " -> " << output.getFullPathName() << std::endl;
    return 0;
}
} // namespace kyrel::cli
