#pragma once

#include "CliSupport.h"
#include "MatchEQ.h"
#include "io/AudioFileReader.h"

class KyrelAudioProcessor;

// Learning a profile from an audio file through the processor's own match engine and analysis
// thread, as the plug-in learns from live input: 12 s of non-silent audio from the start
// point, with the same auto stop; a file that ends earlier is kept as "Stop & Keep" would.
namespace kyrel::cli
{
/** Prepares the processor at the audio's rate, captures `kind` from startSeconds on and returns
    empty on success, else the engine's message (or the reason the feed failed). Reads the file
    only as far as the capture goes. */
juce::String learnProfile (KyrelAudioProcessor& processor, MatchEQ::Capture kind, AudioFileReader& audio,
                           double startSeconds);

/** Reads a "--name SECONDS" start option (default 0); false with an error for a bad value. */
bool readStartOption (const ParsedArgs& args, const juce::String& name, double& seconds, juce::String& error);
} // namespace kyrel::cli
