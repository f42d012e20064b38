/*
 * These tests run the command line's snapshot subcommand through runCli and check its exit status,
 * messages and the PNG it writes. Bad usage must give status 2 with the usage text, and runtime
 * failures status 1; in both cases no picture may be left behind. For successful runs the image is
 * loaded back and sampled at positions computed with kyrel_test::ExpectedPlot. Colours are matched
 * by countPixelsLike, which accepts a pixel when its red, green and blue each lie within a
 * tolerance of the target and ignores alpha.
 */
#include "AnalyserTestSupport.h"
#include "CliSupport.h"

#include <gtest/gtest.h>

using kyrel_test::runCli;

namespace
{
/** A temporary folder handing out full path names, as the command line takes them. */
struct SnapshotDir : kyrel_test::TempDir
{
    // Returns the full path of a name inside the temporary folder, whether or not that file exists
    // yet.
    juce::String path (const char* name) const { return (*this / name).getFullPathName(); }
};

// The tolerance is inclusive and applied per channel. For example, 0xff82e040 (130, 224, 64) with
// tolerance 40 accepts red 90–170, green 184–255 and blue 24–104.
int countPixelsLike (const juce::Image& image, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) <= tolerance &&
                std::abs (c.getGreen() - colour.getGreen()) <= tolerance &&
                std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}
} // namespace

// Each argument list is malformed in a different way: a missing option or value, a size that is
// zero, fractional, non-numeric or too large, an unknown component or option, or a stray
// positional argument.
TEST (SnapshotCommand, RefusesBadUsageWithStatus2AndWritesNothing)
{
    SnapshotDir tmp;
    const auto out = tmp.path ("a.png");
    const juce::StringArray cases[] = {
        { "snapshot" },
        { "snapshot", "--out" },
        { "snapshot", "--out", out, "--width", "0" },
        { "snapshot", "--out", out, "--height", "12.5" },
        { "snapshot", "--out", out, "--width", "wide" },
        { "snapshot", "--out", out, "--width", "100000" },
        { "snapshot", "--out", out, "--component", "knob" },
        { "snapshot", "--out", out, "--colour", "red" },
        { "snapshot", "--out", out, "extra.png" },
    };

    for (const auto& args : cases)
    {
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 2) << args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_TRUE (result.output.contains ("Usage:")) << args.joinIntoString (" ");
    }
    // All cases share the same output path, so one check after the loop covers every case.
    EXPECT_FALSE (juce::File (out).exists());
}

// Each case must fail with status 1, and its output must name the bad parameter or file.
TEST (SnapshotCommand, FailuresExitWith1AndLeaveNoPicture)
{
    SnapshotDir tmp;
    const auto out = tmp.path ("b.png");
    const struct
    {
        juce::StringArray args;
        const char* message;
    } cases[] = {
        { { "snapshot", "--out", out, "--set", "gain999=3" }, "gain999" },
        { { "snapshot", "--out", out, "--state", tmp.path ("missing.state") }, "missing.state" },
        { { "snapshot", "--out", out, "--audio", tmp.path ("missing.wav") }, "missing.wav" },
        { { "snapshot", "--out", tmp.path ("no/such/dir/c.png"), "--width", "80", "--height", "40" }, "c.png" },
    };

    for (const auto& c : cases)
    {
        const auto result = runCli (c.args);
        EXPECT_EQ (result.exitCode, 1) << c.args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
    }
    // The fourth case writes into a folder that does not exist and never targets b.png. For that
    // case its message naming c.png is the check that matters.
    EXPECT_FALSE (juce::File (out).exists());
}

// Slot 3 is switched on as a broad +12 dB bell at 1 kHz on a 700 × 260 plot.
TEST (SnapshotCommand, DrawsTheAnalyserWithTheGivenSizeAndSettings)
{
    SnapshotDir tmp;
    const auto out = tmp.path ("analyser.png");

    // A +12 dB bell: its curve peaks three quarters up the plot, in the correction colour.
    const auto result = runCli ({ "snapshot", "--out", out, "--width", "700", "--height", "260", "--set", "active3=1",
                                  "--set", "frequency3=1000", "--set", "gain3=12", "--set", "q3=0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (out));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 700);
    EXPECT_EQ (image.getHeight(), 260);

    const kyrel_test::ExpectedPlot plot { 700.0f, 260.0f };
    // Sampling 30 px to the right of the node keeps the node marker out of the check while staying
    // on the curve.
    const int x = juce::roundToInt (plot.x (1000.0f)) + 30; // beside the node, on the broad curve
    int greenRows = 0;
    // Screen y increases downward, so this scans from the 13 dB row to the 9 dB row, the band
    // where the curve should pass. The test is loose: strong green, limited red.
    for (int y = juce::roundToInt (plot.responseY (13.0f)); y <= juce::roundToInt (plot.responseY (9.0f)); ++y)
        if (image.getPixelAt (x, y).getGreen() > 150 && image.getPixelAt (x, y).getRed() < 170)
            ++greenRows;
    EXPECT_GE (greenRows, 1);
    // More than 300 pixels near the correction colour means the curve is drawn across the plot,
    // not just touched.
    EXPECT_GT (countPixelsLike (image, juce::Colour (0xff82e040), 40), 300);
}

TEST (SnapshotCommand, PlaysTheAudioThroughSoBothSpectraShow)
{
    SnapshotDir tmp;
    const auto wav = tmp.path ("tone.wav");
    {
        // A 3 kHz tone that a -18 dB bell cuts: the output spectrum must sit below the input.
        juce::AudioBuffer<float> tone (1, 48000);
        // This is one second of a 3 kHz tone at half amplitude, 48000 samples at 48 kHz.
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 3000.0f * i / 48000.0f));
        // writeWavFile returns an empty string on success.
        ASSERT_TRUE (kyrel::cli::writeWavFile (juce::File (wav), tone, 48000.0, 24).isEmpty());
    }

    const auto out = tmp.path ("spectra.png");
    const auto result =
        runCli ({ "snapshot", "--out", out, "--audio", wav, "--width", "900", "--height", "300", "--set", "active0=1",
                  "--set", "frequency0=3000", "--set", "gain0=-18", "--set", "q0=4" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (out));
    ASSERT_TRUE (image.isValid());

    // The spectra are translucent strokes: look for what they leave on the dark background, in
    // the column of the tone.
    const auto onBackground = [] (juce::uint32 argb)
    { return juce::Colour (0xff0b0d10).overlaidWith (juce::Colour (argb)); };
    const kyrel_test::ExpectedPlot plot { 900.0f, 300.0f };
    // A 3-pixel-wide strip centred on the 3 kHz column allows for rounding of plot.x.
    const auto column = image.getClippedImage ({ juce::roundToInt (plot.x (3000.0f)) - 1, 0, 3, 300 });
    // Scans the strip row by row from the top and returns the first row holding a pixel near the
    // colour, or -1 if there is none.
    const auto topmost = [&] (juce::Colour colour)
    {
        for (int y = 0; y < column.getHeight(); ++y)
            if (countPixelsLike (column.getClippedImage ({ 0, y, 3, 1 }), colour, 40) > 0)
                return y;
        return -1;
    };

    // Each stroke colour is first composited onto the background, because a translucent stroke
    // only appears as that blend.
    const int inputTop = topmost (onBackground (0x8c2e86ff)), outputTop = topmost (onBackground (0xe6ff2e8c));
    ASSERT_GE (inputTop, 0);
    ASSERT_GE (outputTop, 0);
    EXPECT_LT (inputTop, plot.spectrumY (-20.0f)); // the tone stands out (its pixel averages 2 to 3 bins)
    EXPECT_GT (outputTop, inputTop + 40);          // the bell takes about 18 dB, 55 pixels, off it
}

TEST (SnapshotCommand, ShowsTheBandsAndLearnedProfilesOfAStateFile)
{
    SnapshotDir tmp;
    const auto state = tmp.path ("with-profile.state");
    {
        KyrelAudioProcessor processor;
        kyrel_test::setBand (processor, 0, kyrel_test::band (0, 2000.0f, -6.0f, 1.0f));
        const juce::ScopedLock sl (processor.matchEQ.lock);
        auto& reference = processor.matchEQ.referenceProfile;
        // A flat profile at -30 dB at every point, given a rate and a length and marked valid.
        std::fill (std::begin (reference.db), std::end (reference.db), -30.0);
        reference.sampleRate = 48000.0;
        reference.seconds = 5.0;
        reference.valid = true;
        // saveStateFile returns an empty string on success.
        ASSERT_TRUE (kyrel::cli::saveStateFile (processor, juce::File (state)).isEmpty());
    }

    const auto out = tmp.path ("state.png");
    const auto result = runCli ({ "snapshot", "--out", out, "--state", state, "--width", "800", "--height", "300" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (out));
    ASSERT_TRUE (image.isValid());

    // The profile runs across the plot 6 dB above its level; the restored band is selected.
    const kyrel_test::ExpectedPlot plot { 800.0f, 300.0f };
    // The offset 6.0206 dB equals 20·log10(2).
    const auto profileY = juce::roundToInt (plot.spectrumY (-30.0f + 6.0206f));
    int cyan = 0;
    // The three-row window around profileY allows for rounding of the line's position.
    for (int x = juce::roundToInt (plot.left()); x < juce::roundToInt (plot.left() + plot.width()); ++x)
        if (countPixelsLike (image.getClippedImage ({ x, profileY - 1, 1, 3 }), juce::Colour (0xff42d9ed), 40) > 0)
            ++cyan;
    // The profile line must appear in more than 90% of the plot's columns.
    EXPECT_GT (cyan, static_cast<int> (plot.width() * 0.9f));

    const auto node = juce::Point<float> (plot.x (2000.0f), plot.responseY (-6.0f)).toInt();
    // All 9 pixels of the 3 × 3 square around the node at (2000 Hz, -6 dB) must be in the
    // selection colour.
    EXPECT_EQ (
        countPixelsLike (image.getClippedImage ({ node.x - 1, node.y - 1, 3, 3 }), juce::Colour (0xffffcc33), 30), 9);
}

TEST (SnapshotCommand, DrawsTheWholeEditorAtItsDefaultSize)
{
    SnapshotDir tmp;
    const auto out = tmp.path ("editor.png");
    const auto result =
        runCli ({ "snapshot", "--component", "editor", "--out", out, "--set", "active0=1", "--set", "filterType0=3" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (out));
    ASSERT_TRUE (image.isValid());
    // Without --width or --height, the editor is drawn at 1080 × 654.
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 654);

    // The header's "EQ" in the accent colour: the window, not the analyser alone.
    EXPECT_GT (countPixelsLike (image.getClippedImage ({ 40, 25, 240, 45 }), juce::Colour (0xff56d8f5), 40), 50);
}
