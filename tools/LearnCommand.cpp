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

juce::String learnProfile (KyrelAudioProcessor& processor, MatchEQ::Capture kind, AudioFileReader& audio,
                           double startSeconds)
{
    auto& engine = processor.matchEQ;
    const int numChannels = std::min (audio.getNumChannels(), 2);
    const auto sampleRate = audio.getSampleRate();

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, feedChunk);
    processor.prepareToPlay (sampleRate, feedChunk);

    juce::String error;
    const auto first = std::round (std::min (startSeconds * sampleRate, 1.0e15));
    if (!audio.skip (static_cast<juce::int64> (first), error))
        return error;

    engine.startCapture (kind);

    // Feed until the engine stops by itself at 12 s; every block waits for room in the ring,
    // so none is dropped however fast the file is read.
    juce::AudioBuffer<float> block (audio.getNumChannels(), feedChunk);
    while (isCapturing (engine))
    {
        const auto n = audio.read (block, feedChunk, error);
        if (n < 0)
            return error;
        if (n == 0)
            break;

        const float* channels[2] = { block.getReadPointer (0), block.getReadPointer (numChannels - 1) };
        if (!engine.pushCaptureAudioWaiting (channels, numChannels, n, feedTimeoutMs))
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

    if (auto error = checkOutputFile (output); error.isNotEmpty())
        return fail (error);

    juce::String error;
    const auto audio = AudioFileReader::open (input, error);
    if (audio == nullptr)
        return fail (error);

    KyrelAudioProcessor processor;
    if (error = learnProfile (processor, MatchEQ::Capture::reference, *audio, start); error.isNotEmpty())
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
