#include "CliSupport.h"
#include "PluginProcessor.h"
#include "SafeXml.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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
    out = {};

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (!arg.startsWith ("--") || arg == "--")
        {
            out.positional.add (arg);
            continue;
        }

        auto name = arg.substring (2);
        juce::String value;
        bool hasInlineValue = false;

        if (name.containsChar ('='))
        {
            value = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        if (flagOptions.contains (name))
        {
            if (hasInlineValue)
                return "option --" + name + " takes no value";
            out.flags.addIfNotAlreadyThere (name);
            continue;
        }

        if (!valueOptions.contains (name))
            return "unknown option '" + arg + "'";

        if (!hasInlineValue)
        {
            if (i + 1 >= args.size())
                return "option --" + name + " needs a value";
            value = args[++i];
        }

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
    errno = 0;
    const double parsed = std::strtod (trimmed.c_str(), &end);

    if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

//==============================================================================
namespace
{
// A FLAC frame holds at most 65535 samples per channel and takes at least 12 bytes, even for
// a constant signal, so no FLAC file decodes to more than about 5500 frames per byte.
constexpr juce::int64 maxFlacFramesPerByte = 8192;

/** Checks the reader's sample count against what the file can hold, before anything is
    allocated for it. Uncompressed files are measured exactly: JUCE maps the claimed data range
    and clips it to the file. A WAV written as a stream has no room left for its size and says
    0xFFFFFFFF bytes; it is read as far as the file goes. Returns an error or empty. */
juce::String checkClaimedLength (juce::AudioFormatManager& formats, juce::AudioFormatReader& reader,
                                 const juce::File& file)
{
    // Counts outside 32 bits are refused by the caller as too long, before any mapping.
    const auto claimed = reader.lengthInSamples;
    if (claimed <= 0 || claimed > juce::int64 { 0xFFFFFFFF })
        return {};

    juce::AudioFormat* format = nullptr;
    for (auto* candidate : formats)
        if (candidate->getFormatName() == reader.getFormatName())
            format = candidate;

    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (
        format == nullptr ? nullptr : format->createMemoryMappedReader (file));

    if (mapped == nullptr) // compressed: bounded by the densest coding the format has
    {
        if (claimed / maxFlacFramesPerByte <= file.getSize())
            return {};

        return "its header claims " + juce::String (claimed) + " samples per channel, more than a file of " +
               juce::String (file.getSize()) + " bytes can hold";
    }

    const auto held = mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : juce::int64 { 0 };
    if (held >= claimed)
        return {};

    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels * reader.bitsPerSample / 8);
    const bool streamedWav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr && bytesPerFrame > 0 &&
                             claimed == juce::int64 { 0xFFFFFFFF } / bytesPerFrame;
    if (streamedWav)
    {
        reader.lengthInSamples = held;
        return {};
    }

    return "its header claims " + juce::String (claimed) + " samples per channel, but the file holds only " +
           juce::String (held);
}
} // namespace

juce::String readAudioFile (const juce::File& file, AudioData& out)
{
    const auto name = "'" + file.getFullPathName() + "'";

    if (file.isDirectory())
        return "cannot read " + name + ": it is a folder";
    if (!file.existsAsFile())
        return "cannot read " + name + ": no such file";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return "cannot read " + name + ": not a WAV, AIFF or FLAC file, or it is damaged";

    if (reader->numChannels == 0 || !(reader->sampleRate > 0.0) || !std::isfinite (reader->sampleRate))
        return "cannot read " + name + ": no audio channels or no sample rate";

    // The buffer below is sized from the header's sample count: never trust more than the
    // file can hold.
    if (auto error = checkClaimedLength (formats, *reader, file); error.isNotEmpty())
        return "cannot read " + name + ": " + error;

    if (reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return "cannot read " + name + ": the file is too long";

    const auto numChannels = static_cast<int> (reader->numChannels);
    const auto length = static_cast<int> (reader->lengthInSamples);
    out.samples.setSize (numChannels, length);
    out.samples.clear();
    out.sampleRate = reader->sampleRate;

    if (length > 0 && !reader->read (&out.samples, 0, length, 0, true, true))
        return "cannot read " + name + ": read error";

    return {};
}

juce::String checkOutputFile (const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";

    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";
    if (!file.getParentDirectory().isDirectory())
        return "cannot write " + name + ": the folder does not exist";

    return {};
}

juce::String writeFileAtomically (const juce::File& file,
                                  const std::function<juce::String (juce::OutputStream&)>& writeContent)
{
    const auto name = "'" + file.getFullPathName() + "'";

    if (auto error = checkOutputFile (file); error.isNotEmpty())
        return error;

    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream stream (temp.getFile());
        if (!stream.openedOk())
            return "cannot write " + name;

        if (auto error = writeContent (stream); error.isNotEmpty())
            return error;

        stream.flush();
        if (stream.getStatus().failed())
            return "cannot write " + name + ": " + stream.getStatus().getErrorMessage();
    }

    if (!temp.overwriteTargetFileWithTemporary())
        return "cannot write " + name;

    return {};
}

juce::String writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data)
{
    return writeFileAtomically (file,
                                [&] (juce::OutputStream& out)
                                {
                                    return out.write (data.getData(), data.getSize())
                                               ? juce::String()
                                               : "cannot write '" + file.getFullPathName() + "'";
                                });
}

namespace
{
// Lets a format writer, which deletes the stream it is given, write into a stream owned elsewhere.
class UnownedOutputStream final : public juce::OutputStream
{
public:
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
    same file. Out-of-range values clip; NaN becomes 0. */
bool writeQuantised (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples, int bitsPerSample)
{
    const auto numChannels = samples.getNumChannels();
    const auto numSamples = samples.getNumSamples();
    const double scale = static_cast<double> (1 << (bitsPerSample - 1));
    const auto highest = static_cast<double> ((1 << (bitsPerSample - 1)) - 1);
    const auto justify = 32 - bitsPerSample; // the writer takes left-justified 32-bit integers

    std::vector<std::vector<int>> channels (static_cast<size_t> (numChannels),
                                            std::vector<int> (static_cast<size_t> (numSamples)));
    std::vector<const int*> pointers;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& out = channels[static_cast<size_t> (ch)];
        const auto* in = samples.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const double x = in[i];
            const double q = std::isnan (x) ? 0.0 : std::clamp (std::round (x * scale), -scale, highest);
            out[static_cast<size_t> (i)] =
                static_cast<int> (static_cast<juce::uint32> (static_cast<int> (q)) << justify);
        }

        pointers.push_back (out.data());
    }

    pointers.push_back (nullptr);
    return writer.write (pointers.data(), numSamples);
}
} // namespace

juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                           int bitsPerSample)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
        return "unsupported bit depth " + juce::String (bitsPerSample) + " (use 16, 24 or 32)";

    // Straight into the temporary file: a render can be far larger than memory (or than the
    // 4 GiB a memory stream can hold); the writer switches to RF64 beyond 4 GiB by itself.
    return writeFileAtomically (file,
                                [&] (juce::OutputStream& out) -> juce::String
                                {
                                    juce::WavAudioFormat wav;
                                    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                                        new UnownedOutputStream (out), sampleRate,
                                        static_cast<unsigned int> (samples.getNumChannels()), bitsPerSample, {}, 0));

                                    if (writer == nullptr)
                                        return "cannot encode WAV at " + juce::String (sampleRate) + " Hz, " +
                                               juce::String (samples.getNumChannels()) + " channels";

                                    const bool written =
                                        bitsPerSample == 32
                                            ? writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples())
                                            : writeQuantised (*writer, samples, bitsPerSample);
                                    writer.reset(); // completes the header

                                    return written ? juce::String() : "cannot write '" + file.getFullPathName() + "'";
                                });
}

//==============================================================================
juce::String loadStateFile (KyrelAudioProcessor& processor, const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";

    if (!file.existsAsFile())
        return "cannot read state " + name + ": no such file";

    // A device or a pipe may never end (/dev/zero): only plain files are states.
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return "cannot read state " + name + ": not a regular file";

    // Read at most one byte beyond the limit, so a file that grows while it is read cannot
    // make us read without end either.
    juce::MemoryBlock data;
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return "cannot read state " + name;
    in.readIntoMemoryBlock (data, static_cast<ssize_t> (maxStateFileBytes) + 1);

    const auto size = data.getSize();
    if (size > maxStateFileBytes)
        return "cannot read state " + name + ": the file is larger than " +
               juce::String (maxStateFileBytes / (1024 * 1024)) + " MB";

    auto xml = SafeXml::fromBinary (data.getData(), static_cast<int> (size));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        return name + " is not a Kyrel EQ state file";

    processor.setStateInformation (data.getData(), static_cast<int> (size));
    return {};
}

juce::String saveStateFile (KyrelAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    if (data.isEmpty())
        return "the processor returned no state";

    return writeFileAtomically (file, data);
}

juce::String applyParameterSetting (KyrelAudioProcessor& processor, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        return "expected ID=VALUE, got '" + assignment + "'";

    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (id));

    if (param == nullptr)
        return "unknown parameter '" + id + "' (kyrel-eq params lists them)";

    const auto& range = param->getNormalisableRange();
    double value = 0.0;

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

        if (value < range.start || value > range.end)
            return "value " + text + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) +
                   " for " + id;
    }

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

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (!processor.setBusesLayout (layout))
        return "the processor refused a " + set.getDescription() + " layout";

    return {};
}

juce::String renderOffline (KyrelAudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate,
                            int blockSize, const std::function<void (double)>& progress)
{
    if (blockSize < 1 || blockSize > 65536)
        return "block size must be 1 to 65536, not " + juce::String (blockSize);
    if (!(sampleRate >= 1.0) || !std::isfinite (sampleRate))
        return "invalid sample rate " + juce::String (sampleRate);

    if (auto error = setChannelLayout (processor, audio.getNumChannels()); error.isNotEmpty())
        return error;

    const int numChannels = audio.getNumChannels();
    const int length = audio.getNumSamples();

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    // A freshly prepared processor plays its bands at their values from the first sample.
    processor.prepareToPlay (sampleRate, blockSize);

    // The processor delays its output by the reported latency: run that many extra samples of
    // silence through it and drop the same number from the start of the output.
    const int latency = std::max (0, processor.getLatencySamples());
    const juce::int64 total = static_cast<juce::int64> (length) + latency;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::AudioBuffer<float> result (numChannels, length);
    juce::MidiBuffer midi;

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, total - start));
        block.setSize (numChannels, n, false, false, true);
        block.clear();

        const int inputAvailable = static_cast<int> (std::clamp<juce::int64> (length - start, 0, n));
        for (int ch = 0; ch < numChannels; ++ch)
            if (inputAvailable > 0)
                block.copyFrom (ch, 0, audio, ch, static_cast<int> (start), inputAvailable);

        processor.processBlock (block, midi);

        // Output sample (start + i) belongs to input sample (start + i - latency).
        const juce::int64 firstOut = std::max<juce::int64> (start, latency);
        const juce::int64 endOut = std::min<juce::int64> (start + n, total);
        if (endOut > firstOut)
            for (int ch = 0; ch < numChannels; ++ch)
                result.copyFrom (ch, static_cast<int> (firstOut - latency), block, ch,
                                 static_cast<int> (firstOut - start), static_cast<int> (endOut - firstOut));

        if (progress)
            progress (static_cast<double> (std::min (start + n, total)) /
                      static_cast<double> (std::max<juce::int64> (total, 1)));
    }

    processor.releaseResources();
    audio.makeCopyOf (result);
    return {};
}

std::function<void (double)> terminalProgress (const juce::String& what)
{
    if (isatty (STDERR_FILENO) == 0)
        return {};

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
    std::cerr << "kyrel-eq: " << message << std::endl;
    return 1;
}
} // namespace kyrel::cli
