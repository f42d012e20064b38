#include "CliCommands.h"
#include "CliSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "SpectrumAnalyzer.h"
#include "io/AudioFileReader.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kyrel::cli
{
namespace
{
constexpr double noiseSampleRate = 48000.0;
constexpr int noiseSeconds = 4;
constexpr int blockSize = 512;
constexpr int maxSide = 8192;

/** Stereo pink noise at about -18 dBFS RMS, the same on every run (Paul Kellet's economy
    pink filter over seeded white noise). */
AudioData pinkNoise()
{
    AudioData data;
    data.sampleRate = noiseSampleRate;
    data.samples.setSize (2, static_cast<int> (noiseSampleRate) * noiseSeconds);
    juce::Random random (20240611);

    for (int ch = 0; ch < data.samples.getNumChannels(); ++ch)
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        auto* out = data.samples.getWritePointer (ch);

        for (int i = 0; i < data.samples.getNumSamples(); ++i)
        {
            const float white = random.nextFloat() * 2.0f - 1.0f;
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            out[i] = 0.12f * (b0 + b1 + b2 + white * 0.1848f);
        }
    }

    return data;
}

juce::String parseSide (const ParsedArgs& parsed, const char* name, int fallback, int& side)
{
    if (!parsed.has (name))
    {
        side = fallback;
        return {};
    }

    double value = 0.0;
    if (!parseNumber (parsed.get (name), value) || value != std::floor (value) || value < 1.0 || value > maxSide)
        return juce::String ("--") + name + " must be a whole number of pixels from 1 to " + juce::String (maxSide) +
               ", not '" + parsed.get (name) + "'";

    side = static_cast<int> (value);
    return {};
}

/** Where the audio played through comes from: a file read block by block, so that a long file
    costs no more memory than a short one, or the built-in noise. */
struct AudioSource
{
    int numChannels = 0;
    double sampleRate = 0.0;
    BlockSource read;
};

/** Plays the audio through the processor like a host would, letting the analyser take each
    block the processor hands over, as its timer would while the audio plays. */
juce::String playThrough (KyrelAudioProcessor& processor, SpectrumAnalyzer& analyser, const AudioSource& audio)
{
    if (auto error = setChannelLayout (processor, audio.numChannels); error.isNotEmpty())
        return error;

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (audio.sampleRate, blockSize);
    processor.prepareToPlay (audio.sampleRate, blockSize);

    juce::AudioBuffer<float> block (audio.numChannels, blockSize);
    juce::MidiBuffer midi;

    for (;;)
    {
        block.setSize (audio.numChannels, blockSize, false, false, true);
        juce::String error;
        const int n = audio.read (block, blockSize, error);
        if (n < 0)
            return error;
        if (n == 0)
            break;

        block.setSize (audio.numChannels, n, false, false, true);
        processor.processBlock (block, midi);

        if (processor.analyserInputReady.load() || processor.analyserOutputReady.load())
            analyser.timerCallback();
    }

    return {};
}

juce::String snapshotAnalyser (KyrelAudioProcessor& processor, const AudioSource& audio, int width, int height,
                               juce::Image& image)
{
    SpectrumAnalyzer analyser (processor);
    analyser.stopTimer(); // no message loop runs here; the work is done explicitly
    analyser.setSize (width, height);

    if (auto error = playThrough (processor, analyser, audio); error.isNotEmpty())
        return error;

    analyser.timerCallback();
    image = analyser.createComponentSnapshot (analyser.getLocalBounds(), true, 1.0f);
    return {};
}

/** The whole window as the user sees it once every view has caught up with the processor. */
juce::String snapshotEditor (KyrelAudioProcessor& processor, const AudioSource& audio, int width, int height,
                             juce::Image& image)
{
    std::unique_ptr<KyrelAudioProcessorEditor> editor (
        dynamic_cast<KyrelAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    if (editor == nullptr)
        return "could not create the editor";

    // Bands switched on with --set are not selected the way a restored state selects them;
    // select the first, so the band panel shows it as after a restore.
    if (const auto active = processor.getActiveBandSlots(); processor.selectedBand.load() < 0 && !active.empty())
        processor.selectedBand.store (active.front());

    // No message loop runs here, so the views' timers are driven explicitly below.
    editor->setSize (width, height);
    auto error = playThrough (processor, editor->analyser, audio);

    if (error.isEmpty())
    {
        editor->timerCallback();
        editor->bandEditor.timerCallback();
        editor->matchPanel.timerCallback();
        editor->analyser.timerCallback();
        editor->meters.timerCallback();
        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    processor.editorBeingDeleted (editor.get());
    return error;
}
} // namespace

int runSnapshot (const juce::StringArray& args)
{
    ParsedArgs parsed;
    if (auto error = parseArgs (args, { "out", "state", "set", "audio", "width", "height", "component" }, {}, parsed);
        error.isNotEmpty())
        return usageError (error);

    if (!parsed.positional.isEmpty())
        return usageError ("snapshot takes no file names without an option, got '" + parsed.positional[0] + "'");
    if (parsed.get ("out").isEmpty())
        return usageError ("snapshot needs --out FILE.png");

    const auto component = parsed.get ("component", "analyser");
    if (component != "analyser" && component != "editor")
        return usageError ("--component must be 'analyser' or 'editor', not '" + component + "'");

    // By default each component is drawn at its size in the default window.
    const bool wholeEditor = component == "editor";
    int width = 0, height = 0;
    for (auto error : { parseSide (parsed, "width", wholeEditor ? 1080 : 979, width),
                        parseSide (parsed, "height", wholeEditor ? 654 : 217, height) })
        if (error.isNotEmpty())
            return usageError (error);

    KyrelAudioProcessor processor;

    if (auto error = applyStateAndSettings (processor, parsed); error.isNotEmpty())
        return fail (error);

    AudioData noise;
    std::unique_ptr<AudioFileReader> reader;
    AudioSource audio;
    if (parsed.has ("audio"))
    {
        juce::String error;
        reader =
            AudioFileReader::open (juce::File::getCurrentWorkingDirectory().getChildFile (parsed.get ("audio")), error);
        if (reader == nullptr)
            return fail (error);

        audio.numChannels = reader->getNumChannels();
        audio.sampleRate = reader->getSampleRate();
        audio.read = [&reader] (juce::AudioBuffer<float>& block, int numFrames, juce::String& readError)
        { return reader->read (block, numFrames, readError); };
    }
    else
    {
        noise = pinkNoise();
        audio.numChannels = noise.samples.getNumChannels();
        audio.sampleRate = noise.sampleRate;
        audio.read = [&noise, position = 0] (juce::AudioBuffer<float>& block, int numFrames, juce::String&) mutable
        {
            const int n = std::min (numFrames, noise.samples.getNumSamples() - position);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, noise.samples, ch, position, n);
            position += n;
            return n;
        };
    }

    juce::Image image;
    if (auto error = (wholeEditor ? snapshotEditor : snapshotAnalyser) (processor, audio, width, height, image);
        error.isNotEmpty())
        return fail (error);

    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
        return fail ("could not encode the picture as PNG");

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.get ("out"));
    if (auto error = writeFileAtomically (out, png.getMemoryBlock()); error.isNotEmpty())
        return fail (error);

    return 0;
}
} // namespace kyrel::cli
