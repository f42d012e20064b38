/*
 * Shared plumbing for the kyrel-eq commands: it splits command lines into positionals, options and
 * flags, parses numbers and times, reads whole audio files into a buffer that grows as it decodes,
 * writes files and WAVs through AtomicFile's temporary-file-then-commit path, loads and saves
 * processor state, applies `--set` assignments and renders audio offline block by block with
 * latency compensation. Every fallible step reports an error text, empty on success, so each
 * command can chain steps and stop at the first non-empty one. applyStateAndSettings loads the
 * state before the settings, so `--set` values override the state file.
 */
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "SafeXml.h"
#include "io/AtomicFile.h"
#include "io/AudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kyrel::cli
{
//==============================================================================
juce::String ParsedArgs::get (const juce::String& name, const juce::String& fallback) const
{
    const auto it = options.find (name);
    // A name that is present but holds no values also yields the fallback, so indexing the last
    // element never reads an empty array.
    return it == options.end() || it->second.isEmpty() ? fallback : it->second[it->second.size() - 1];
}

juce::StringArray ParsedArgs::getAll (const juce::String& name) const
{
    const auto it = options.find (name);
    return it == options.end() ? juce::StringArray() : it->second;
}

juce::String parseArgs (const juce::StringArray& args, const juce::StringArray& valueOptions,
                        const juce::StringArray& flagOptions, ParsedArgs& out)
{
    // Reset first so a ParsedArgs reused across calls keeps nothing from an earlier parse.
    out = {};

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Anything not starting with "--", including "-3" and "-x", is positional, and so is a
        // bare "--"; it does not end option parsing, so a later "--name" is still read as an
        // option.
        if (!arg.startsWith ("--") || arg == "--")
        {
            out.positional.add (arg);
            continue;
        }

        auto name = arg.substring (2);
        juce::String value;
        bool hasInlineValue = false;

        // Split at the first '=' only, so the value may itself contain '=': "--set=gain=3" gives
        // name "set" and value "gain=3".
        if (name.containsChar ('='))
        {
            value = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Flags are looked up before value options; a repeated flag is stored once.
        if (flagOptions.contains (name))
        {
            if (hasInlineValue)
                return "option --" + name + " takes no value";
            out.flags.addIfNotAlreadyThere (name);
            continue;
        }

        if (!valueOptions.contains (name))
            return "unknown option '" + arg + "'";

        // The next argument is taken as the value whatever it looks like, so "--state --x" stores
        // "--x" as the state path rather than failing.
        if (!hasInlineValue)
        {
            if (i + 1 >= args.size())
                return "option --" + name + " needs a value";
            value = args[++i];
        }

        // Repeats append, which is what lets get return the last value and getAll every value in
        // order.
        out.options[name].add (value);
    }

    return {};
}

bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return false;

    char* end = nullptr;
    // strtod only sets errno on trouble, so it is cleared first or a stale ERANGE from elsewhere
    // would reject a good number.
    errno = 0;
    const double parsed = std::strtod (trimmed.c_str(), &end);

    // The whole trimmed text must be consumed ("1x" stops early), ERANGE rejects out-of-range text
    // such as "1e999", and isfinite rejects the "inf" and "nan" that strtod accepts.
    if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

bool readStartOption (const ParsedArgs& args, const juce::String& name, double& seconds, juce::String& error)
{
    seconds = 0.0;
    if (!args.has (name))
        return true;

    // parseNumber leaves seconds untouched on failure, so the 0 set above stays for unparsable
    // text.
    if (!parseNumber (args.get (name), seconds) || seconds < 0.0)
    {
        error = "--" + name + " needs a time in seconds of 0 or more, not '" + args.get (name) + "'";
        return false;
    }

    return true;
}

//==============================================================================
juce::String readAudioFile (const juce::File& file, AudioData& out)
{
    juce::String error;
    const auto reader = AudioFileReader::open (file, error);
    if (reader == nullptr)
        return error;

    const auto tooLong = "cannot read '" + file.getFullPathName() + "': the file is too long";
    // AudioBuffer sizes are int, so a length from the header beyond that is refused before any
    // decoding.
    if (reader->getLength() > std::numeric_limits<int>::max())
        return tooLong;

    // Grown as the audio is decoded, never sized from the header alone.
    const auto numChannels = reader->getNumChannels();
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> block (numChannels, chunk);
    // The output starts empty and only gets room for frames actually decoded.
    out.samples.setSize (numChannels, 0);
    out.sampleRate = reader->getSampleRate();
    juce::int64 total = 0;

    for (;;)
    {
        const auto n = reader->read (block, chunk, error);
        // A negative count is a read error with its text already in error; zero means the end of
        // the file.
        if (n < 0)
            return error;
        if (n == 0)
            break;
        if (total + n > std::numeric_limits<int>::max())
            return tooLong;

        const auto needed = static_cast<int> (total + n);
        // Capacity at least doubles so copying stays linear: with 65536-frame chunks the size goes
        // 65536, 131072, then 262144 (twice 131072 beats the 196608 needed), capped at the int
        // maximum; existing content is kept on each resize.
        if (out.samples.getNumSamples() < needed)
            out.samples.setSize (numChannels,
                                 static_cast<int> (std::min<juce::int64> (std::numeric_limits<int>::max(),
                                                                          std::max<juce::int64> (needed, 2 * total))),
                                 true, false, false);
        for (int ch = 0; ch < numChannels; ++ch)
            out.samples.copyFrom (ch, static_cast<int> (total), block, ch, 0, n);
        total += n;
    }

    // Trims the spare capacity so the buffer holds exactly the decoded frames.
    out.samples.setSize (numChannels, static_cast<int> (total), true, false, false);
    return {};
}

juce::String checkOutputFile (const juce::File& file)
{
    return AtomicFile::checkTarget (file).getErrorMessage();
}

juce::String writeFileAtomically (const juce::File& file,
                                  const std::function<juce::String (juce::OutputStream&)>& writeContent)
{
    // Adapts the string-returning writer to the Result that AtomicFile expects; a non-empty text
    // becomes a failure and the destination is left as it was.
    return AtomicFile::replace (file,
                                [&] (juce::OutputStream& out)
                                {
                                    const auto error = writeContent (out);
                                    return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
                                })
        .getErrorMessage();
}

juce::String writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data)
{
    return AtomicFile::replaceWithData (file, data.getData(), data.getSize()).getErrorMessage();
}

namespace
{
// Lets a format writer, which deletes the stream it is given, write into a stream owned elsewhere.
class UnownedOutputStream final : public juce::OutputStream
{
public:
    // Every call is forwarded to target, and destroying this wrapper does nothing to target, so
    // the writer can delete it while AtomicFile keeps its own stream.
    explicit UnownedOutputStream (juce::OutputStream& targetStream)
        : target (targetStream)
    {
    }

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

/** Writes integer samples quantised with the scale JUCE's readers divide by, 2^(bits - 1).
    JUCE's own float-to-integer path scales by 2^31 - 1 and then truncates, which took one step
    off every loud positive sample: a file read and written back at its own depth was not the
    same file. Out-of-range values clip; NaN becomes 0. scratch is reused from block to block. */
bool writeQuantised (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples, int numSamples,
                     int bitsPerSample, std::vector<std::vector<int>>& scratch)
{
    const auto numChannels = samples.getNumChannels();
    // For 16 bits: scale 32768, highest 32767, justify 16; x = 1.0 rounds to 32768 and clips to
    // 32767, x = -1.0 gives -32768, x = 0.5 gives 16384 stored as 16384 << 16.
    const double scale = static_cast<double> (1 << (bitsPerSample - 1));
    const auto highest = static_cast<double> ((1 << (bitsPerSample - 1)) - 1);
    const auto justify = 32 - bitsPerSample; // the writer takes left-justified 32-bit integers

    // The inner vectors keep their capacity between calls, so blocks of the same size allocate
    // nothing after the first.
    scratch.resize (static_cast<size_t> (numChannels));
    std::vector<const int*> pointers;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& out = scratch[static_cast<size_t> (ch)];
        out.resize (static_cast<size_t> (numSamples));
        const auto* in = samples.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const double x = in[i];
            const double q = std::isnan (x) ? 0.0 : std::clamp (std::round (x * scale), -scale, highest);
            // The shift goes through an unsigned value so negative samples are shifted without a
            // signed left shift.
            out[static_cast<size_t> (i)] =
                static_cast<int> (static_cast<juce::uint32> (static_cast<int> (q)) << justify);
        }

        pointers.push_back (out.data());
    }

    // AudioFormatWriter::write takes a null-terminated array of channel pointers.
    pointers.push_back (nullptr);
    return writer.write (pointers.data(), numSamples);
}
} // namespace

juce::String writeWav (AtomicFile& output, int numChannels, double sampleRate, int bitsPerSample,
                       const std::function<juce::String (const WavBlockWriter&)>& produce)
{
    // 16 and 24 bits go through writeQuantised below, 32 bits is written as float.
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
        return "unsupported bit depth " + juce::String (bitsPerSample) + " (use 16, 24 or 32)";

    const auto name = "'" + output.getTarget().getFullPathName() + "'";

    // Straight into the temporary file: a render can be far larger than memory (or than the
    // 4 GiB a memory stream can hold); the writer switches to RF64 beyond 4 GiB by itself.
    return output
        .write (
            [&] (juce::OutputStream& out)
            {
                juce::WavAudioFormat wav;
                // The writer is handed a fresh wrapper around AtomicFile's stream, so deleting its
                // stream leaves the temporary file's stream open for AtomicFile to finish.
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new UnownedOutputStream (out), sampleRate,
                                         static_cast<unsigned int> (numChannels), bitsPerSample, {}, 0));

                if (writer == nullptr)
                    return juce::Result::fail ("cannot encode WAV at " + juce::String (sampleRate) + " Hz, " +
                                               juce::String (numChannels) + " channels");

                std::vector<std::vector<int>> scratch;
                // writeBlock refers to the writer and scratch by reference, so it is only usable
                // while produce runs.
                const WavBlockWriter writeBlock = [&] (const juce::AudioBuffer<float>& block, int numSamples)
                {
                    jassert (block.getNumChannels() == numChannels && numSamples <= block.getNumSamples());
                    if (numSamples <= 0) // the writer would copy from a null buffer
                        return juce::String();

                    const bool written = bitsPerSample == 32
                                             ? writer->writeFromAudioSampleBuffer (block, 0, numSamples)
                                             : writeQuantised (*writer, block, numSamples, bitsPerSample, scratch);
                    return written ? juce::String() : "cannot write " + name;
                };

                const auto error = produce (writeBlock);
                // Done before the error check, so the header is completed even when produce
                // reported an error.
                writer.reset(); // completes the header
                return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
            })
        .getErrorMessage();
}

juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                           int bitsPerSample)
{
    AtomicFile output (file);
    if (auto error = writeWav (output, samples.getNumChannels(), sampleRate, bitsPerSample,
                               [&] (const WavBlockWriter& write) { return write (samples, samples.getNumSamples()); });
        error.isNotEmpty())
        return error;

    // Commit only after a complete write; on an earlier error the destination is left untouched.
    return output.commit().getErrorMessage();
}

//==============================================================================
juce::String loadStateFile (KyrelAudioProcessor& processor, const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";

    if (!file.existsAsFile())
        return "cannot read state " + name + ": no such file";

    // A device or a pipe may never end (/dev/zero): only plain files are states.
    struct stat info;
    // existsAsFile alone does not exclude devices and pipes, so the file type is checked with
    // stat.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return "cannot read state " + name + ": not a regular file";

    // Read at most one byte beyond the limit, so a file that grows while it is read cannot
    // make us read without end either.
    juce::MemoryBlock data;
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return "cannot read state " + name;
    // One byte beyond the limit lets the size check tell a file of exactly the limit from a larger
    // one.
    in.readIntoMemoryBlock (data, static_cast<ssize_t> (maxStateFileBytes) + 1);

    const auto size = data.getSize();
    if (size > maxStateFileBytes)
        return "cannot read state " + name + ": the file is larger than " +
               juce::String (maxStateFileBytes / (1024 * 1024)) + " MB";

    auto xml = SafeXml::fromBinary (data.getData(), static_cast<int> (size));
    // The root tag must match the parameter tree's type, ignoring case, before the blob reaches
    // the processor.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        return name + " is not a Kyrel EQ state file";

    // The raw blob is passed on, not the parsed XML, so the processor reads it as it reads a
    // host's saved state.
    processor.setStateInformation (data.getData(), static_cast<int> (size));
    return {};
}

juce::String saveStateFile (KyrelAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    // An empty blob is refused so no empty state file is written.
    if (data.isEmpty())
        return "the processor returned no state";

    return writeFileAtomically (file, data);
}

juce::String applyStateAndSettings (KyrelAudioProcessor& processor, const ParsedArgs& parsed)
{
    if (parsed.has ("state"))
        if (auto error =
                loadStateFile (processor, juce::File::getCurrentWorkingDirectory().getChildFile (parsed.get ("state")));
            error.isNotEmpty())
            return error;

    // Settings apply in command-line order, so a later --set of the same ID wins; on an error the
    // earlier settings stay applied.
    for (const auto& assignment : parsed.getAll ("set"))
        if (auto error = applyParameterSetting (processor, assignment); error.isNotEmpty())
            return error;

    return {};
}

juce::String applyParameterSetting (KyrelAudioProcessor& processor, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        return "expected ID=VALUE, got '" + assignment + "'";

    // Both sides are trimmed, so "gain = 3" works; the split is at the first '='.
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    // Parameters that are not RangedAudioParameters are reported as unknown, since the range is
    // needed below.
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));

    if (param == nullptr)
        return "unknown parameter '" + id + "' (kyrel-eq params lists them)";

    const auto& range = param->getNormalisableRange();
    double value = 0.0;

    // A choice name wins over an index; otherwise the text must be a whole number within the
    // choices: with three choices, "2" gives 2 while "2.5" and "3" are refused.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        const auto byName = choice->choices.indexOf (text, true);
        if (byName >= 0)
            value = byName;
        else if (!parseNumber (text, value) || value != std::floor (value) || value < 0 ||
                 value >= choice->choices.size())
            return "'" + text + "' is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") +
                   ", or 0 to " + juce::String (choice->choices.size() - 1) + ")";
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        // Matched ignoring case, so "ON" and "True" are accepted.
        const auto lower = text.toLowerCase();
        if (lower == "1" || lower == "on" || lower == "true")
            value = 1.0;
        else if (lower == "0" || lower == "off" || lower == "false")
            value = 0.0;
        else
            return "'" + text + "' is not a switch value for " + id + " (0/1, on/off, true/false)";
    }
    else
    {
        if (!parseNumber (text, value))
            return "'" + text + "' is not a number (parameter " + id + ")";

        // In the parameter's own precision: the limits are floats, and the text "0.1" that
        // `params` prints for a limit of 0.1f is a double slightly below it.
        const auto asFloat = static_cast<float> (value);
        // Written as a negated test so any value that fails either comparison is refused.
        if (!(asFloat >= range.start && asFloat <= range.end))
            return "value " + text + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) +
                   " for " + id;
    }

    // The gesture brackets the change so the host and listeners see one edit; convertTo0to1 maps
    // the value in parameter units, or the choice index, to the normalised range.
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (value)));
    param->endChangeGesture();
    return {};
}

//==============================================================================
juce::String setChannelLayout (KyrelAudioProcessor& processor, int numChannels)
{
    if (numChannels != 1 && numChannels != 2)
        return "only mono and stereo audio can be processed, not " + juce::String (numChannels) + " channels";

    // An input and an output bus of the same set; the processor may still refuse it.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (!processor.setBusesLayout (layout))
        return "the processor refused a " + set.getDescription() + " layout";

    return {};
}

juce::String renderOffline (KyrelAudioProcessor& processor, int numChannels, double sampleRate, int blockSize,
                            const BlockSource& source, const WavBlockWriter& sink, juce::int64 expectedLength,
                            const std::function<void (double)>& progress)
{
    // The 65536 ceiling bounds the single block buffer used below.
    if (blockSize < 1 || blockSize > 65536)
        return "block size must be 1 to 65536, not " + juce::String (blockSize);
    // Negated so a NaN rate fails the test too.
    if (!(sampleRate >= 1.0) || !std::isfinite (sampleRate))
        return "invalid sample rate " + juce::String (sampleRate);

    if (auto error = setChannelLayout (processor, numChannels); error.isNotEmpty())
        return error;

    // Non-realtime mode and the rate and block size are given before prepareToPlay.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    // A freshly prepared processor plays its bands at their values from the first sample.
    processor.prepareToPlay (sampleRate, blockSize);

    // The processor delays its output by the reported latency: run that many extra samples of
    // silence through it after the input and drop the same number from the start of the output.
    const int latency = std::max (0, processor.getLatencySamples());
    juce::int64 toDrop = latency, flushLeft = latency, inputDone = 0;
    bool inputEnded = false;

    // One block of memory whatever the length of the audio.
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    juce::String error;

    for (;;)
    {
        // Restores the full block length after an earlier block was shortened, without
        // reallocating, and clears it so a short read and the padding are silence.
        block.setSize (numChannels, blockSize, false, false, true);
        block.clear();

        int n = 0;
        if (!inputEnded)
        {
            n = source (block, blockSize, error);
            if (n < 0)
                return error;
            // A short read marks the end, which is why BlockSource may return fewer frames only at
            // the end.
            inputEnded = n < blockSize;
            inputDone += n;
        }

        int padding = 0;
        if (inputEnded)
        {
            // Example with blockSize 512, latency 100 and 1000 input frames: block 1 reads 512;
            // block 2 reads 488 plus 24 silent frames (flushLeft 76); block 3 is 76 silent frames,
            // so 1100 frames are processed.
            padding = static_cast<int> (std::min<juce::int64> (blockSize - n, flushLeft));
            flushLeft -= padding;
        }

        const int length = n + padding;
        // Only reached when the input ended exactly on a block boundary with nothing left to
        // flush, e.g. zero latency and a length that is a multiple of blockSize.
        if (length == 0)
            break;

        // Shrinks the block to the frames actually present so processBlock sees exactly that many.
        block.setSize (numChannels, length, true, false, true);
        processor.processBlock (block, midi);

        // Output sample k belongs to input sample k - latency.
        const auto dropped = static_cast<int> (std::min<juce::int64> (toDrop, length));
        toDrop -= dropped;
        if (dropped < length)
        {
            // memmove because source and destination overlap within the same channel.
            if (dropped > 0)
                for (int ch = 0; ch < numChannels; ++ch)
                    std::memmove (block.getWritePointer (ch), block.getReadPointer (ch, dropped),
                                  sizeof (float) * static_cast<size_t> (length - dropped));
            if (auto sinkError = sink (block, length - dropped); sinkError.isNotEmpty())
                return sinkError;
        }

        // Progress counts input frames read, so the flush blocks add nothing to it.
        if (progress && expectedLength > 0)
            progress (std::min (1.0, static_cast<double> (inputDone) / static_cast<double> (expectedLength)));

        if (inputEnded && flushLeft == 0)
            break;
    }

    if (progress)
        progress (1.0);

    processor.releaseResources();
    return {};
}

juce::String renderOffline (KyrelAudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate,
                            int blockSize, const std::function<void (double)>& progress)
{
    // In place: the output never runs ahead of the input read so far.
    const int length = audio.getNumSamples();
    int readPosition = 0, writePosition = 0;

    return renderOffline (
        processor, audio.getNumChannels(), sampleRate, blockSize,
        [&] (juce::AudioBuffer<float>& block, int numFrames, juce::String&)
        {
            // The last read returns fewer than numFrames, which is how the generic renderOffline
            // learns the input ended.
            const int n = std::min (numFrames, length - readPosition);
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, audio, ch, readPosition, n);
            readPosition += n;
            return n;
        },
        [&] (const juce::AudioBuffer<float>& block, int numSamples)
        {
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.copyFrom (ch, writePosition, block, ch, 0, numSamples);
            writePosition += numSamples;
            return juce::String();
        },
        length, progress);
}

std::function<void (double)> terminalProgress (const juce::String& what)
{
    // An empty function is returned so that callers' `if (progress)` checks skip drawing when
    // stderr is redirected.
    if (isatty (STDERR_FILENO) == 0)
        return {};

    // lastPercent starts at -1 so the first call always draws; later calls redraw only when the
    // whole percentage changes, "\r" overwrites the same line and 100% ends it with a newline.
    return [what, lastPercent = -1] (double fraction) mutable
    {
        const int percent = juce::jlimit (0, 100, static_cast<int> (fraction * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        std::cerr << "\r" << what << " " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    };
}

int fail (const juce::String& message)
{
    // std::endl flushes, so the message appears before the process exits with the returned code.
    std::cerr << "kyrel-eq: " << message << std::endl;
    return 1;
}
} // namespace kyrel::cli
