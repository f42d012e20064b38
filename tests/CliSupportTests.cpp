/*
 * Checks the command-line support layer: splitting arguments into positionals, valued options and
 * flags, strict number parsing, and ID=VALUE parameter assignments against a KyrelAudioProcessor,
 * including choice names and switch words. It also covers WAV writing and audio reading, saving
 * and loading state files, and offline rendering through the processor. Each test builds its own
 * processor or TempDir, so nothing carries over between tests. Every call reports failure as a
 * string, with an empty string meaning success, and the tests match a fragment of that message
 * rather than its whole text.
 */
#include "CliSupport.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace kyrel::cli;

using kyrel_test::TempDir;

// Options may be written as '--name value' or '--name=value' and may repeat. The two lists given
// to parseArgs name the valued options and the flags, and every argument without a leading dash
// stays positional, in its original order.
TEST (CliArgs, SplitsPositionalsValuesAndFlags)
{
    ParsedArgs parsed;
    const auto error =
        parseArgs ({ "in.wav", "--set", "gain0=3", "--block=256", "out.wav", "--set", "active0=1", "--quiet" },
                   { "set", "block" }, { "quiet" }, parsed);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (parsed.positional, juce::StringArray ({ "in.wav", "out.wav" }));
    // getAll keeps every occurrence of a repeated option, in the order given.
    EXPECT_EQ (parsed.getAll ("set"), juce::StringArray ({ "gain0=3", "active0=1" }));
    EXPECT_EQ (parsed.get ("block"), "256");
    EXPECT_TRUE (parsed.has ("quiet"));
    EXPECT_FALSE (parsed.has ("state"));
    // get falls back to the supplied default when the option was never given.
    EXPECT_EQ (parsed.get ("state", "none"), "none");
}

TEST (CliArgs, RejectsUnknownOptionsAndMissingValues)
{
    // Each case pairs an argument list with a fragment of the expected error: an option in neither
    // list, a valued option with nothing after it, and a flag written with '=value'.
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "--bogus" }, "unknown option" },
        { { "in.wav", "--set" }, "needs a value" },
        { { "--quiet=1" }, "takes no value" },
    };

    for (const auto& [args, expected] : cases)
    {
        ParsedArgs parsed;
        // Only 'set' takes a value and only 'quiet' is a flag here; the joined arguments are
        // printed on failure to show which case broke.
        EXPECT_TRUE (parseArgs (args, { "set" }, { "quiet" }, parsed).contains (expected)) << args.joinIntoString (" ");
    }
}

TEST (CliArgs, ParseNumberAcceptsOnlyWholeFiniteNumbers)
{
    // Surrounding spaces and exponent notation are accepted. Trailing text, NaN, infinities, a
    // value too large for a double such as 1e999, and a comma decimal separator are all refused.
    const std::pair<const char*, bool> cases[] = { { "1", true },    { "-3.5", true }, { " 2e3 ", true },
                                                   { "", false },    { "1x", false },  { "abc", false },
                                                   { "nan", false }, { "inf", false }, { "1e999", false },
                                                   { "3,5", false } };
    for (const auto& [text, ok] : cases)
    {
        double v = 0;
        EXPECT_EQ (parseNumber (text, v), ok) << text;
    }

    double v = 0;
    // This case also checks the parsed value, 2 x 10^3 = 2000, not only that it was accepted.
    ASSERT_TRUE (parseNumber (" 2e3 ", v));
    EXPECT_EQ (v, 2000.0);
}

// Spaces around '=' are allowed, a choice can be given by index or by name, and a switch accepts
// 1, on or true and also off. Both 'high pass' here and 'High Pass' further down are accepted as
// the same choice.
TEST (CliSetOption, AcceptsPlainValuesChoicesAndSwitches)
{
    KyrelAudioProcessor p;
    const std::tuple<const char*, const char*, float> cases[] = {
        { "frequency0=1000", "frequency0", 1000.0f },
        { "gain0=6", "gain0", 6.0f },
        { "gain1 = -3.5", "gain1", -3.5f },
        { "filterType0=1", "filterType0", 1.0f },
        { "filterType1=high pass", "filterType1", 3.0f },
        { "filterSlope0=24 dB/oct", "filterSlope0", 3.0f },
        { "oversampling=8x", "oversampling", 3.0f },
        { "channelMode2=Side", "channelMode2", 2.0f },
        { "active0=1", "active0", 1.0f },
        { "mute0=on", "mute0", 1.0f },
        { "bypass=true", "bypass", 1.0f },
        { "bypass=off", "bypass", 0.0f },
    };

    for (const auto& [assignment, id, expected] : cases)
    {
        const auto error = applyParameterSetting (p, assignment);
        EXPECT_TRUE (error.isEmpty()) << assignment << ": " << error;
        // The plain value read back must match within 1e-4.
        EXPECT_NEAR (kyrel_test::plainValue (p, id), expected, 1e-4f) << assignment;
    }
}

// Every limit `kyrel-eq params` prints is accepted back: the limits are floats, the printed
// text is a double that may lie just outside them (0.1 against 0.1f).
TEST (CliSetOption, AcceptsEveryPrintedLimit)
{
    KyrelAudioProcessor p;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Only continuous parameters are checked here; choice and bool parameters have index or
        // switch limits instead.
        if (ranged == nullptr || dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr ||
            dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        for (const auto limit : { range.start, range.end })
        {
            const auto assignment = ranged->getParameterID() + "=" + juce::String (limit);
            ASSERT_EQ (applyParameterSetting (p, assignment), "") << assignment;
            // Exact equality is required, so the text printed for a float limit must land back on
            // that limit and not merely near it.
            ASSERT_EQ (kyrel_test::plainValue (p, ranged->getParameterID()), limit) << assignment;
        }
    }

    // Hand-typed limits such as 0.1 must pass too, because 0.1 as a float is not exactly 0.1.
    // 0.0999 lies below q0's limit and is reported as outside.
    for (const char* assignment : { "q0=0.1", "attack0=0.1", "q0=18" })
        EXPECT_EQ (applyParameterSetting (p, assignment), "") << assignment;
    EXPECT_TRUE (applyParameterSetting (p, "q0=0.0999").contains ("outside"));
}

TEST (CliSetOption, RefusesBadAssignmentsWithoutChangingAnything)
{
    KyrelAudioProcessor p;
    // Each case names a different failure: no '=', an unknown ID, an unparsable or empty value, an
    // out-of-range number, a fractional or unknown choice, and an unrecognised switch word.
    const std::pair<const char*, const char*> cases[] = {
        { "gain0", "expected ID=VALUE" },
        { "nosuch0=1", "unknown parameter" },
        { "gain0=loud", "not a number" },
        { "gain0=", "not a number" },
        { "gain0=30", "outside" },
        { "frequency0=5", "outside" },
        { "filterType0=7", "not a choice" },
        { "filterType0=1.5", "not a choice" },
        { "filterType0=Notch", "not a choice" },
        { "active0=maybe", "not a switch value" },
    };

    for (const auto& [assignment, expected] : cases)
        EXPECT_TRUE (applyParameterSetting (p, assignment).contains (expected)) << assignment;

    // The defaults read back afterwards (gain 0, frequency 1000, first filter type, band inactive)
    // show that no failing assignment wrote a partial value.
    EXPECT_EQ (kyrel_test::plainValue (p, "gain0"), 0.0f);
    EXPECT_EQ (kyrel_test::plainValue (p, "frequency0"), 1000.0f);
    EXPECT_EQ (kyrel_test::plainValue (p, "filterType0"), 0.0f);
    EXPECT_EQ (kyrel_test::plainValue (p, "active0"), 0.0f);
}

TEST (CliAudioFiles, WavRoundTripAtEveryBitDepth)
{
    TempDir tmp;
    juce::AudioBuffer<float> audio (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        audio.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));
        audio.setSample (1, i, -0.25f * std::cos (0.03f * static_cast<float> (i)));
    }

    for (int bits : { 16, 24, 32 })
    {
        // The TempDir '/' operator gives a juce::File inside the temporary folder, here 16.wav,
        // 24.wav and 32.wav.
        const auto file = tmp / (juce::String (bits) + ".wav").toRawUTF8();
        ASSERT_TRUE (writeWavFile (file, audio, 44100.0, bits).isEmpty());

        AudioData back;
        ASSERT_TRUE (readAudioFile (file, back).isEmpty());
        EXPECT_EQ (back.sampleRate, 44100.0);
        ASSERT_EQ (back.samples.getNumChannels(), 2);
        ASSERT_EQ (back.samples.getNumSamples(), 1000);

        // 32-bit must come back bit-exact. The other depths allow for quantisation: one 16-bit
        // step is 2^-15, about 3.1e-5, which fits under 4e-5, and one 24-bit step is about 1.2e-7,
        // under 1e-6.
        const float tolerance = bits == 32 ? 0.0f : (bits == 24 ? 1.0e-6f : 4.0e-5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_NEAR (back.samples.getSample (ch, i), audio.getSample (ch, i), tolerance) << bits;
    }
}

// A failed write must leave the folder as it was: no subfolder created, no partial file, and an
// existing file untouched.
TEST (CliAudioFiles, FailuresLeaveNoFileBehind)
{
    TempDir tmp;
    juce::AudioBuffer<float> audio (1, 10);
    audio.clear();

    // Writing into a folder that does not exist fails rather than creating the folder.
    EXPECT_TRUE (writeWavFile (tmp / "missing-folder/out.wav", audio, 48000.0, 32).contains ("folder does not exist"));
    EXPECT_FALSE ((tmp / "missing-folder").exists());

    EXPECT_TRUE (writeWavFile (tmp / "bits.wav", audio, 48000.0, 12).contains ("unsupported bit depth"));
    EXPECT_FALSE ((tmp / "bits.wav").exists());

    // Passing the folder itself as the target is refused, with a message that mentions the folder.
    EXPECT_TRUE (writeWavFile (tmp.dir, audio, 48000.0, 32).contains ("folder"));

    // A failed write must not damage an existing file either.
    const auto existing = tmp / "keep.wav";
    existing.replaceWithText ("precious");
    EXPECT_FALSE (writeWavFile (existing, audio, 48000.0, 7).isEmpty());
    EXPECT_EQ (existing.loadFileAsString(), "precious");

    // After every failure above, only keep.wav may remain; counting both files and folders catches
    // any stray output.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Each read failure names its cause: a missing file, contents that no reader recognises, and a
// folder given instead of a file.
TEST (CliAudioFiles, ReadErrorsNameTheProblem)
{
    TempDir tmp;
    (tmp / "noise.wav").replaceWithText ("this is not audio");

    AudioData data;
    EXPECT_TRUE (readAudioFile (tmp / "absent.wav", data).contains ("no such file"));
    EXPECT_TRUE (readAudioFile (tmp / "noise.wav", data).contains ("not a WAV, AIFF or FLAC"));
    EXPECT_TRUE (readAudioFile (tmp.dir, data).contains ("folder"));
}

// The saving processor lives in its own scope, so the values checked afterwards can only have come
// from the file.
TEST (CliStateFiles, RoundTripAndRefusal)
{
    TempDir tmp;
    {
        KyrelAudioProcessor p;
        p.addBand (440.0f);
        kyrel_test::setParam (p, "gain0", -4.0f);
        ASSERT_TRUE (saveStateFile (p, tmp / "state.bin").isEmpty());
    }

    KyrelAudioProcessor restored;
    ASSERT_TRUE (loadStateFile (restored, tmp / "state.bin").isEmpty());
    EXPECT_TRUE (restored.getBandParams (0).active);
    EXPECT_NEAR (restored.getBandParams (0).gain, -4.0f, 1e-4f);
    EXPECT_NEAR (restored.getBandParams (0).frequency, 440.0f, 0.05f);

    (tmp / "garbage.bin").replaceWithText ("VC2!garbage");
    KyrelAudioProcessor untouched;
    EXPECT_TRUE (loadStateFile (untouched, tmp / "garbage.bin").contains ("not a Kyrel EQ state file"));
    EXPECT_TRUE (loadStateFile (untouched, tmp / "absent.bin").contains ("no such file"));
    // After both refused loads the processor still has no active band, so a failed load changes
    // nothing.
    EXPECT_TRUE (untouched.getActiveBandSlots().empty());
}

// Runs a unit impulse at sample 1234 through a default processor, in 256-sample blocks, for mono
// and stereo and for oversampling choices 0 and 2.
TEST (CliRender, PassesAudioThroughAlignedAndOfTheSameLength)
{
    for (int channels : { 1, 2 })
    {
        for (int oversampling : { 0, 2 })
        {
            KyrelAudioProcessor p;
            kyrel_test::setParam (p, "oversampling", static_cast<float> (oversampling));

            juce::AudioBuffer<float> audio (channels, 3000);
            audio.clear();
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, 1234, 1.0f);

            // renderOffline works in place on the buffer and keeps its length. The processor takes
            // on the buffer's channel count as its input layout.
            ASSERT_TRUE (renderOffline (p, audio, 48000.0, 256).isEmpty());
            EXPECT_EQ (audio.getNumSamples(), 3000);
            EXPECT_EQ (p.getTotalNumInputChannels(), channels);

            // The impulse's energy peaks where it went in, whatever latency the resampler has.
            for (int ch = 0; ch < channels; ++ch)
            {
                int peak = 0;
                // The search keeps the first sample with the largest magnitude; the tolerance of 1
                // lets the peak land one sample either side of 1234.
                for (int i = 1; i < 3000; ++i)
                    if (std::abs (audio.getSample (ch, i)) > std::abs (audio.getSample (ch, peak)))
                        peak = i;
                EXPECT_NEAR (peak, 1234, 1) << "channels " << channels << ", oversampling " << oversampling;
            }
        }
    }
}

// Six channels, a block size of 0 and a sample rate of 0 are each refused with a message naming
// the problem.
TEST (CliRender, RefusesUnsupportedChannelCountsAndBlockSizes)
{
    KyrelAudioProcessor p;
    juce::AudioBuffer<float> surround (6, 100);
    EXPECT_TRUE (renderOffline (p, surround, 48000.0, 512).contains ("mono and stereo"));

    juce::AudioBuffer<float> stereo (2, 100);
    EXPECT_TRUE (renderOffline (p, stereo, 48000.0, 0).contains ("block size"));
    EXPECT_TRUE (renderOffline (p, stereo, 0.0, 512).contains ("sample rate"));
}

// A render must be the steady EQ from its first sample: no parameter ramp at the start.
TEST (CliRender, BandsAreSettledFromTheFirstSample)
{
    // Builds a fresh processor with a High Pass at 120 Hz in band 0 and +9 dB at 3 kHz in band 1.
    // It places a unit impulse on both channels at the given position and returns 2000
    // left-channel samples starting there.
    auto impulseResponseAt = [] (int position)
    {
        KyrelAudioProcessor p;
        for (const char* setting : { "active0=1", "frequency0=120", "filterType0=High Pass", "filterSlope0=3", "q0=0.9",
                                     "active1=1", "frequency1=3000", "gain1=9", "q1=2" })
            EXPECT_TRUE (applyParameterSetting (p, setting).isEmpty()) << setting;

        juce::AudioBuffer<float> audio (2, 12000);
        audio.clear();
        audio.setSample (0, position, 1.0f);
        audio.setSample (1, position, 1.0f);
        EXPECT_TRUE (renderOffline (p, audio, 48000.0, 512).isEmpty());

        std::vector<float> response;
        for (int i = position; i < position + 2000; ++i)
            response.push_back (audio.getSample (0, i));
        return response;
    };

    // Any parameter ramp running at the start would make the response at sample 0 differ from the
    // one at sample 9000; the two must agree within 1e-6 at every sample.
    const auto atStart = impulseResponseAt (0);
    const auto later = impulseResponseAt (9000);
    ASSERT_EQ (atStart.size(), later.size());
    for (size_t i = 0; i < atStart.size(); ++i)
        ASSERT_NEAR (atStart[i], later[i], 1.0e-6f) << "sample " << i;
}
