#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>

class KyrelAudioProcessor;

namespace kyrel
{
class AtomicFile;
}

// Shared plumbing of the kyrel-eq commands. Every operation that can fail returns an error
// text (empty on success) that the command prints as one line before exiting non-zero.
namespace kyrel::cli
{
//==============================================================================
/** A command's arguments split into positionals and options. */
struct ParsedArgs
{
    juce::StringArray positional;
    std::map<juce::String, juce::StringArray> options; // option name without "--" -> its values, in order
    juce::StringArray flags;                           // value-less options that were given

    bool has (const juce::String& name) const { return options.count (name) > 0 || flags.contains (name); }

    /** The last value given for an option, or fallback. */
    juce::String get (const juce::String& name, const juce::String& fallback = {}) const;

    /** Every value given for a repeatable option, in order. */
    juce::StringArray getAll (const juce::String& name) const;
};

/** Splits args into positionals and options. Options are "--name VALUE" or "--name=VALUE" for
    the names in valueOptions and plain "--name" for those in flagOptions. Returns an error for
    an unknown option or a missing value; the caller turns it into a usage error. */
juce::String parseArgs (const juce::StringArray& args, const juce::StringArray& valueOptions,
                        const juce::StringArray& flagOptions, ParsedArgs& out);

/** Parses a whole string as a finite number; false for anything else ("", "1x", "nan"). */
bool parseNumber (const juce::String& text, double& value);

/** Reads a "--name SECONDS" start option (default 0); false with an error for a bad value. */
bool readStartOption (const ParsedArgs& args, const juce::String& name, double& seconds, juce::String& error);

//==============================================================================
struct AudioData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads a WAV, AIFF or FLAC file completely, with the checks of AudioFileReader::open
    (io/AudioFileReader.h). Commands that can work block by block use AudioFileReader instead. */
juce::String readAudioFile (const juce::File& file, AudioData& out);

/** Appends the first numSamples samples of a block to a file being written; returns an error
    or empty. */
using WavBlockWriter = std::function<juce::String (const juce::AudioBuffer<float>& block, int numSamples)>;

/** Writes a WAV of 16 or 24-bit integer or 32-bit float samples into output's temporary file,
    block by block as produce hands them over; output.commit() then puts it in place. */
juce::String writeWav (AtomicFile& output, int numChannels, double sampleRate, int bitsPerSample,
                       const std::function<juce::String (const WavBlockWriter&)>& produce);

/** Writes a WAV file from a buffer, all or nothing. */
juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                           int bitsPerSample);

/** Replaces a file's content with data, all or nothing (temporary file, then move). */
juce::String writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data);

/** The same for content written by writeContent into the temporary file's stream; a non-empty
    error from it leaves the destination untouched. */
juce::String writeFileAtomically (const juce::File& file,
                                  const std::function<juce::String (juce::OutputStream&)>& writeContent);

/** The checks a command makes on an output path before it spends time on the work: refuses a
    path that exists and is not a regular file (a folder, a device, a pipe), and a file whose
    folder does not exist or cannot be written. */
juce::String checkOutputFile (const juce::File& file);

//==============================================================================
/** The largest state file read; real states are around 100 KB. */
constexpr size_t maxStateFileBytes = 16 * 1024 * 1024;

/** Restores a state file as the standalone app's "Save current state..." writes it (the
    processor's state blob). Refuses files that are not a Kyrel EQ state, files that are not
    regular files and files larger than maxStateFileBytes. */
juce::String loadStateFile (KyrelAudioProcessor& processor, const juce::File& file);

/** Writes the processor's state blob to a file the standalone app's "Load a saved state..." reads. */
juce::String saveStateFile (KyrelAudioProcessor& processor, const juce::File& file);

/** Applies "ID=VALUE": a plain value in the parameter's units, a choice by index or by name
    (ignoring case), a switch as 0/1, on/off or true/false. Values outside the parameter's range
    are refused rather than silently clamped. */
juce::String applyParameterSetting (KyrelAudioProcessor& processor, const juce::String& assignment);

/** The settings every processing command takes: `--state FILE` (relative to the working folder)
    first, then each `--set ID=VALUE` in order. Returns the first error, or an empty string. */
juce::String applyStateAndSettings (KyrelAudioProcessor& processor, const ParsedArgs& parsed);

//==============================================================================
/** Gives the processor a mono or stereo layout to match numChannels; other counts are refused. */
juce::String setChannelLayout (KyrelAudioProcessor& processor, int numChannels);

/** Fills the first numFrames samples of block with the next input frames; returns how many,
    fewer only at the end of the input, or -1 with error. */
using BlockSource = std::function<int (juce::AudioBuffer<float>& block, int numFrames, juce::String& error)>;

/** Runs audio from source through the processor offline at sampleRate in blocks of blockSize
    and hands the result to sink, block by block: memory stays at one block whatever the length.
    The processor's reported latency is compensated, so the result lines up sample for sample
    with the input and has the same length. progress receives the fraction done (0..1) of
    expectedLength input frames. */
juce::String renderOffline (KyrelAudioProcessor& processor, int numChannels, double sampleRate, int blockSize,
                            const BlockSource& source, const WavBlockWriter& sink, juce::int64 expectedLength,
                            const std::function<void (double)>& progress = {});

/** The same for audio in memory, rendered in place. */
juce::String renderOffline (KyrelAudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate,
                            int blockSize, const std::function<void (double)>& progress = {});

/** A progress callback that draws a percentage on stderr when stderr is a terminal, else nothing. */
std::function<void (double)> terminalProgress (const juce::String& what);

/** Prints "kyrel-eq: message" on stderr and returns 1, the exit code of a failed command. */
int fail (const juce::String& message);
} // namespace kyrel::cli
