// `kyrel-eq render` end to end, through the built binary.
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "SignalTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

using kyrel_test::TempDir;

namespace
{
/** Runs kyrel-eq and collects its exit code and its stderr alone. */
kyrel_test::CliRun runCli (const juce::StringArray& args)
{
    // Only stderr is captured, so the error and progress checks below never see stdout.
    return kyrel_test::runCli (args, juce::ChildProcess::wantStdErr);
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    const auto error = kyrel::cli::writeWavFile (file, audio, sampleRate, bits);
    // An ASSERT in a void helper returns only from the helper, but the failure is still recorded
    // for the test.
    ASSERT_TRUE (error.isEmpty()) << error;
}

kyrel::cli::AudioData readAudio (const juce::File& file)
{
    kyrel::cli::AudioData data;
    const auto error = kyrel::cli::readAudioFile (file, data);
    // EXPECT rather than ASSERT, so the helper still returns, possibly with empty data.
    EXPECT_TRUE (error.isEmpty()) << error;
    return data;
}

/** Noise lowpassed to a quarter of the rate (a windowed sinc), like programme material. */
juce::AudioBuffer<float> bandLimitedNoise (int numChannels, int numSamples, int seed)
{
    // The seeded generator makes the noise the same on every run.
    juce::Random rng (seed);
    // The 81 extra samples give the 81-tap filter 40 samples of history before the first output
    // and 40 of lookahead after the last.
    std::vector<float> white (static_cast<size_t> (numSamples + 81));
    for (auto& v : white)
        v = rng.nextFloat() - 0.5f;

    juce::AudioBuffer<float> out (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        double acc = 0.0;
        for (int k = -40; k <= 40; ++k)
        {
            const double x = k;
            // Ideal lowpass at a quarter of the rate, with 0.5 as the limit at k = 0. It is shaped
            // by a Blackman window over the 81 taps.
            const double sinc = k == 0 ? 0.5 : std::sin (kyrel_test::pi * 0.5 * x) / (kyrel_test::pi * x);
            const double w =
                0.42 + 0.5 * std::cos (kyrel_test::pi * x / 41.0) + 0.08 * std::cos (2.0 * kyrel_test::pi * x / 41.0);
            acc += sinc * w * white[static_cast<size_t> (i + 40 + k)];
        }
        for (int ch = 0; ch < numChannels; ++ch)
            out.setSample (ch, i, static_cast<float> (acc * (ch == 0 ? 1.0 : -0.7)));
    }
    return out;
}

/** The lag (output relative to input) in -range..range with the largest cross-correlation. */
int correlationPeakLag (const float* input, const float* output, int numSamples, int range)
{
    int best = 0;
    double bestValue = -1.0;
    for (int lag = -range; lag <= range; ++lag)
    {
        double acc = 0.0;
        // Starting at range and stopping range early keeps i + lag inside the buffer for every lag
        // tried.
        for (int i = range; i < numSamples - range; ++i)
            acc += static_cast<double> (input[i]) * output[i + lag];
        if (acc > bestValue)
        {
            bestValue = acc;
            best = lag;
        }
    }
    return best;
}
} // namespace

// With no band the output is the input: bit for bit in 32-bit float (integer samples are exact
// in float), and again at the input's own integer depth. Channels, rate and length are kept.
TEST (RenderCommand, RoundTripWithoutBandsIsIdentical)
{
    TempDir tmp;
    for (int channels : { 1, 2 })
        for (int depth : { 16, 24 })
        {
            // A length of 44223 is not a multiple of the 300-sample block, so the last block is
            // partial. The seed is the channel count.
            auto audio = bandLimitedNoise (channels, 44100 + 123, channels);
            audio.applyGain (1.9f); // loud: many samples above half scale
            writeWav (tmp / "in.wav", audio, 44100.0, depth);
            const auto input = readAudio (tmp / "in.wav");

            // The output is checked as 32-bit float and again at the input's own depth.
            for (int bits : { 32, depth })
            {
                SCOPED_TRACE (juce::String (channels) + " channel(s), " + juce::String (depth) + " bits in, " +
                              juce::String (bits) + " out");
                const auto run =
                    runCli ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(),
                              "--bits", juce::String (bits), "--block", "300" });
                ASSERT_EQ (run.exitCode, 0) << run.output;
                EXPECT_TRUE (run.output.isEmpty()) << run.output; // no progress without a terminal

                std::unique_ptr<juce::AudioFormatReader> reader (
                    juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (tmp / "out.wav"), true));
                ASSERT_NE (reader, nullptr);
                EXPECT_EQ (reader->bitsPerSample, static_cast<unsigned int> (bits));
                EXPECT_EQ (reader->usesFloatingPointData, bits == 32);
                reader.reset();

                const auto output = readAudio (tmp / "out.wav");
                EXPECT_EQ (output.sampleRate, 44100.0);
                ASSERT_EQ (output.samples.getNumChannels(), channels);
                ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());
                for (int ch = 0; ch < channels; ++ch)
                    EXPECT_EQ (std::memcmp (output.samples.getReadPointer (ch), input.samples.getReadPointer (ch),
                                            sizeof (float) * static_cast<size_t> (input.samples.getNumSamples())),
                               0);
            }
        }
}

// With oversampling the resampler delays the audio; the rendered file is compensated, so it
// lines up with the input: the cross-correlation peaks at lag 0 for every factor.
TEST (RenderCommand, OversampledRenderLinesUpWithTheInput)
{
    TempDir tmp;
    const auto audio = bandLimitedNoise (2, 48000, 5);
    writeWav (tmp / "in.wav", audio, 48000.0, 32);

    // "3" selects the choice by index rather than by name.
    for (const char* factor : { "2x", "4x", "3" })
    {
        const auto run = runCli ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(),
                                   "--set", juce::String ("oversampling=") + factor });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto output = readAudio (tmp / "out.wav");
        ASSERT_EQ (output.samples.getNumSamples(), 48000);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (correlationPeakLag (audio.getReadPointer (ch), output.samples.getReadPointer (ch), 48000, 16), 0)
                << factor << " channel " << ch;
    }
}

// --set takes plain values and choices by index or name; --state takes a saved state file.
TEST (RenderCommand, SettingsAndStateFilesShapeTheSound)
{
    TempDir tmp;
    const double fs = 48000.0;
    // A one-second mono 1 kHz tone at amplitude 0.25.
    const auto tone = kyrel_test::sineBuffer (1000.0, fs, 48000, { 0.25f });
    writeWav (tmp / "tone.wav", tone, fs, 32);

    auto gainOf = [&] (const juce::File& out)
    {
        const auto data = readAudio (out);
        // Only the second half is measured, after the 20 ms smoothing ramp and filter onset.
        // Dividing by the input amplitude gives linear gain.
        return kyrel_test::toneAmplitude (data.samples.getReadPointer (0) + 24000, 24000, 1000.0, fs) / 0.25;
    };

    auto run = runCli ({ "render", (tmp / "tone.wav").getFullPathName(), (tmp / "set.wav").getFullPathName(), "--set",
                         "active0=1", "--set", "frequency0=1000", "--set", "gain0=6", "--set", "filterType0=Bell" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NEAR (kyrel_test::toDb (gainOf (tmp / "set.wav")), 6.0, 0.01);

    KyrelAudioProcessor saved;
    for (const char* assignment : { "active3=1", "frequency3=1000", "gain3=-9", "filterType3=0", "q3=2" })
        ASSERT_TRUE (kyrel::cli::applyParameterSetting (saved, assignment).isEmpty());
    // The state file is saved by an in-process processor, not by the CLI.
    ASSERT_TRUE (kyrel::cli::saveStateFile (saved, tmp / "preset.state").isEmpty());

    run = runCli ({ "render", (tmp / "tone.wav").getFullPathName(), (tmp / "state.wav").getFullPathName(), "--state",
                    (tmp / "preset.state").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NEAR (kyrel_test::toDb (gainOf (tmp / "state.wav")), -9.0, 0.01);

    // --set applies after the state.
    run = runCli ({ "render", (tmp / "tone.wav").getFullPathName(), (tmp / "both.wav").getFullPathName(), "--state",
                    (tmp / "preset.state").getFullPathName(), "--set", "gain3=3" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A result of 3 dB rather than -9 shows the --set value won over the state.
    EXPECT_NEAR (kyrel_test::toDb (gainOf (tmp / "both.wav")), 3.0, 0.01);
}

// Every kind of bad input prints one line on stderr, exits non-zero and leaves nothing behind.
TEST (RenderCommand, BadInputFailsWithOneLineAndNoOutput)
{
    TempDir tmp;
    const auto tone = kyrel_test::sineBuffer (1000.0, 48000.0, 4800, { 0.25f, 0.25f });
    writeWav (tmp / "in.wav", tone, 48000.0, 16);
    (tmp / "text.wav").replaceWithText ("this is not audio\n");
    (tmp / "garbage.state").replaceWithText ("<nope/>");
    (tmp / "folder").createDirectory();
    // A silent three-channel file, which render must refuse.
    juce::AudioBuffer<float> three (3, 100);
    three.clear();
    writeWav (tmp / "three.wav", three, 48000.0, 16);

    const auto in = (tmp / "in.wav").getFullPathName();
    const auto out = (tmp / "out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* mentions;
    };
    // Each case gives the arguments after "render" and a substring its stderr must contain.
    const Case cases[] = {
        { "missing input", { (tmp / "absent.wav").getFullPathName(), out }, "no such file" },
        { "input is a folder", { (tmp / "folder").getFullPathName(), out }, "folder" },
        { "unsupported format", { (tmp / "text.wav").getFullPathName(), out }, "not a WAV" },
        { "three channels", { (tmp / "three.wav").getFullPathName(), out }, "3 channels" },
        { "unknown parameter", { in, out, "--set", "wobble0=1" }, "unknown parameter" },
        { "value not a number", { in, out, "--set", "gain0=loud" }, "not a number" },
        { "choice unknown", { in, out, "--set", "filterType0=Notch" }, "not a choice" },
        { "value out of range", { in, out, "--set", "gain0=99" }, "outside" },
        { "not an assignment", { in, out, "--set", "gain0" }, "ID=VALUE" },
        { "bad state file", { in, out, "--state", (tmp / "garbage.state").getFullPathName() }, "state" },
        { "missing state file", { in, out, "--state", (tmp / "absent.state").getFullPathName() }, "no such file" },
        { "output folder missing", { in, (tmp / "nowhere/out.wav").getFullPathName() }, "folder does not exist" },
        { "output is a folder", { in, (tmp / "folder").getFullPathName() }, "folder" },
        { "bad bit depth", { in, out, "--bits", "12" }, "--bits" },
        { "bad block size", { in, out, "--block", "0" }, "--block" },
        { "block size not a number", { in, out, "--block", "big" }, "--block" },
    };

    // A recursive count of every file and folder. It must stay unchanged after each case, so a
    // failed render leaves no partial or temporary file behind.
    const auto before = tmp.dir.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    for (const auto& c : cases)
    {
        juce::StringArray args { "render" };
        args.addArray (c.args);
        const auto run = runCli (args);

        EXPECT_NE (run.exitCode, 0) << c.what;
        // trimEnd drops the final newline so it does not count as a second line.
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << c.what << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << c.what << ": " << run.output;
        EXPECT_FALSE ((tmp / "out.wav").exists()) << c.what;
        EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before) << c.what;
    }

    // Wrong usage is a usage error (status 2) rather than a failed render.
    EXPECT_EQ (runCli ({ "render", in }).exitCode, 2);
    // An unknown option.
    EXPECT_EQ (runCli ({ "render", in, out, "--bogus" }).exitCode, 2);
    EXPECT_FALSE ((tmp / "out.wav").exists());
}
