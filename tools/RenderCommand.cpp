/*
 * Implements the render command. It validates the block size and bit depth, then applies any saved
 * state and --set values to a fresh processor. The input is streamed through the processor into a
 * WAV written to a temporary AtomicFile. Writability is checked before any audio is read, and the
 * output replaces the destination only when both writing and commit succeed.
 */
#include "CliCommands.h"
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "io/AtomicFile.h"
#include "io/AudioFileReader.h"

#include <cmath>

namespace kyrel::cli
{
namespace
{
/** Parses a whole number within [low, high]. */
bool parseInteger (const juce::String& text, int low, int high, int& value)
{
    double number = 0.0;
    // Rejects text that is not a number, has a fractional part or lies outside the range. For a 1
    // to 65536 range, '24.5' and '70000' fail, while '512' gives 512.
    if (!parseNumber (text, number) || number != std::floor (number) || number < low || number > high)
        return false;

    value = static_cast<int> (number);
    return true;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

int runRender (const juce::StringArray& args)
{
    ParsedArgs parsed;
    if (auto error = parseArgs (args, { "state", "set", "block", "bits" }, {}, parsed); error.isNotEmpty())
        return usageError (error);

    if (parsed.positional.size() != 2)
        return usageError ("render needs an input and an output file");

    int blockSize = 512, bits = 32;
    // A missing option reads as its default text, so '512' and '32' pass through the same checks
    // as user input.
    if (!parseInteger (parsed.get ("block", "512"), 1, 65536, blockSize))
        return fail ("--block must be a whole number from 1 to 65536, not '" + parsed.get ("block") + "'");
    // The range 16 to 32 still admits values such as 17, so the second test narrows it to the
    // three supported depths.
    if (!parseInteger (parsed.get ("bits", "32"), 16, 32, bits) || (bits != 16 && bits != 24 && bits != 32))
        return fail ("--bits must be 16, 24 or 32, not '" + parsed.get ("bits") + "'");

    const auto input = fileFromArgument (parsed.positional[0]);
    const auto output = fileFromArgument (parsed.positional[1]);

    // Refuse an output that cannot be written before spending time on the rendering.
    if (auto error = checkOutputFile (output); error.isNotEmpty())
        return fail (error);

    juce::String error;
    const auto reader = AudioFileReader::open (input, error);
    if (reader == nullptr)
        return fail (error);

    KyrelAudioProcessor processor;

    if (error = applyStateAndSettings (processor, parsed); error.isNotEmpty())
        return fail (error);

    // Read, processed and written block by block, into a temporary file put in place at the end.
    AtomicFile out (output);
    error = writeWav (out, reader->getNumChannels(), reader->getSampleRate(), bits,
                      [&] (const WavBlockWriter& write)
                      {
                          return renderOffline (
                              processor, reader->getNumChannels(), reader->getSampleRate(), blockSize,
                              [&] (juce::AudioBuffer<float>& block, int numFrames, juce::String& readError)
                              { return reader->read (block, numFrames, readError); },
                              write, reader->getLength(), terminalProgress ("Rendering " + input.getFileName()));
                      });
    // Commit runs only when writing succeeded. A failed commit's message then becomes the error.
    if (error.isEmpty())
        error = out.commit().getErrorMessage();
    if (error.isNotEmpty())
        return fail (error);

    return 0;
}
} // namespace kyrel::cli
