#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kyrel_test
{
/** A processor prepared like a host would: the given layout, rate and block size. */
inline std::unique_ptr<KyrelAudioProcessor> makePreparedProcessor (double sampleRate = 48000.0, int blockSize = 512,
                                                                   int numChannels = 2)
{
    auto p = std::make_unique<KyrelAudioProcessor>();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

/** Sets a parameter's plain value the way a host or control would. */
inline void setParam (KyrelAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    if (param == nullptr)
        throw std::runtime_error ("unknown parameter " + id.toStdString());
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float plainValue (KyrelAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** A fresh folder for one test, deleted with everything in it afterwards. */
struct TempDir
{
    juce::File dir = juce::File::createTempFile ("kyrel-test");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

struct CliRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs the built kyrel-eq with the arguments, as a user would, and collects its exit code and
    what it wrote on the chosen streams (juce::ChildProcess::wantStdOut / wantStdErr). */
inline CliRun runCli (const juce::StringArray& args,
                      int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { KYREL_CLI_PATH };
    command.addArray (args);

    juce::ChildProcess process;
    CliRun run;
    if (!process.start (command, streams))
        return run;

    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
} // namespace kyrel_test
