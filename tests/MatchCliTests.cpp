/*
 * Runs the kyrel-eq program as a child process and checks learn and match through their files and
 * printed output. writeStereo makes each input WAV; learn turns one into a reference file; match
 * combines a reference with a target into a saved plugin state and a rendered WAV, which the tests
 * load back into a KyrelAudioProcessor. The failure tests check the exit code and the printed
 * message, and that no output file is left behind, including when a write fails partway or the
 * disk fills during a save.
 */
#include "CliSupport.h"
#include "MatchEQ.h"
#include "MatchTestHelpers.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

// kyrel-eq learn and match, run as the program a user runs.

namespace
{
using kyrel_test::runCli;
using kyrel_test::TempDir;

// Writes the mono signal to both channels of a 32-bit WAV at the given rate. The test treats an
// empty returned message as success, and a failed ASSERT_EQ ends only this helper.
void writeStereo (const juce::File& file, const std::vector<float>& signal, double rate = 48000.0)
{
    juce::AudioBuffer<float> buffer (2, static_cast<int> (signal.size()));
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal.data(), static_cast<int> (signal.size()));
    ASSERT_EQ (kyrel::cli::writeWavFile (file, buffer, rate, 32), "");
}
} // namespace

TEST (MatchCli, LearnThenMatchWritesFilesThePluginAccepts)
{
    TempDir tmp;
    // Fourteen seconds of pink noise, longer than the twelve seconds after which a capture stops
    // by itself.
    const auto pink = match_test::pinkNoise (14 * 48000);
    writeStereo (tmp / "ref.wav", pink);
    // The target is the same noise with an 8 dB cut at 2 kHz (Q 1), the EQ the match must undo.
    writeStereo (tmp / "tgt.wav", match_test::Biquad::peaking (48000.0, 2000.0, -8.0, 1.0).process (pink));

    // --start 1 skips the first second, leaving 13 s, still more than the capture takes.
    const auto learn = runCli ({ "learn", (tmp / "ref.wav").getFullPathName(), "--out",
                                 (tmp / "ref.kyeqref").getFullPathName(), "--start", "1" });
    ASSERT_EQ (learn.exitCode, 0) << learn.output;

    MatchEQ::Profile reference;
    ASSERT_TRUE (MatchProfile::readReferenceFile (tmp / "ref.kyeqref", reference).wasOk());
    EXPECT_DOUBLE_EQ (reference.seconds, 36.0 * MatchEQ::blockLength / 48000.0); // stopped by itself at 12 s

    const auto match =
        runCli ({ "match", "--reference", (tmp / "ref.kyeqref").getFullPathName(), "--target",
                  (tmp / "tgt.wav").getFullPathName(), "--save-state", (tmp / "matched.state").getFullPathName(),
                  "--render", (tmp / "out.wav").getFullPathName() });
    ASSERT_EQ (match.exitCode, 0) << match.output;
    EXPECT_TRUE (match.output.contains ("Match applied"));
    // The band table's header must be the very first line of the match output.
    EXPECT_EQ (juce::StringArray::fromLines (match.output)
                   .indexOf ("band  frequency    gain      Q  dynamic  threshold   range"),
               0);

    KyrelAudioProcessor restored;
    ASSERT_EQ (kyrel::cli::loadStateFile (restored, tmp / "matched.state"), "");
    const auto bands = restored.getActiveBandSlots();
    ASSERT_EQ (bands.size(), 16u);
    // Sums every active band's bell response at 2 kHz, which is the fitted EQ's total gain there.
    double gainNear2k = 0.0;
    for (int slot : bands)
        gainNear2k +=
            BandResponse::bellDb (2000.0, restored.getBandParams (slot).frequency, restored.getBandParams (slot).gain,
                                  restored.getBandParams (slot).q, 48000.0);
    EXPECT_GT (gainNear2k, 4.0); // the cut of the target is being undone

    kyrel::cli::AudioData rendered;
    ASSERT_EQ (kyrel::cli::readAudioFile (tmp / "out.wav", rendered), "");
    // The render keeps the input length, sample for sample.
    EXPECT_EQ (rendered.samples.getNumSamples(), static_cast<int> (pink.size()));

    // The precise fit: its choice is saved, and its bands read left to right.
    const auto precise = runCli ({ "match", "--reference", (tmp / "ref.kyeqref").getFullPathName(), "--target",
                                   (tmp / "tgt.wav").getFullPathName(), "--fit", "precise", "--save-state",
                                   (tmp / "precise.state").getFullPathName() });
    ASSERT_EQ (precise.exitCode, 0) << precise.output;
    KyrelAudioProcessor preciseState;
    ASSERT_EQ (kyrel::cli::loadStateFile (preciseState, tmp / "precise.state"), "");
    {
        const juce::ScopedLock sl (preciseState.matchEQ.lock);
        // The fit method saved in the state is read under the engine lock, like the rest of
        // matchEQ's shared state.
        EXPECT_EQ (preciseState.matchEQ.settings.method, MatchFit::Method::precise);
    }
    // Each active slot's frequency must be strictly above the previous one, starting from zero, so
    // the bands rise left to right.
    float previous = 0.0f;
    for (int slot : preciseState.getActiveBandSlots())
    {
        EXPECT_GT (preciseState.getBandParams (slot).frequency, previous);
        previous = preciseState.getBandParams (slot).frequency;
    }
}

TEST (MatchCli, FailuresPrintTheEngineMessageAndLeaveNoFiles)
{
    TempDir tmp;
    writeStereo (tmp / "noise.wav", match_test::pinkNoise (4 * 48000));
    // 24000 samples at 48 kHz are half a second, under the one-second minimum.
    writeStereo (tmp / "short.wav", match_test::pinkNoise (24000));
    // A pure 1 kHz sine at half scale has content at a single frequency, so as a reference it
    // shares too little with broadband noise.
    std::vector<float> sine (4 * 48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
    writeStereo (tmp / "sine.wav", sine);
    (tmp / "bad.kyeqref").replaceWithText ("<KyrelEQReference version=\"1\"/>");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };

    auto path = [&] (const char* name) { return (tmp / name).getFullPathName(); };
    // Every match case also asks for both outputs, so the checks below show that a failing match
    // writes neither.
    const auto outputs = juce::StringArray { "--save-state", path ("s.state"), "--render", path ("o.wav") };

    // In this table, usage errors exit with 2 and failures of the work itself exit with 1. A
    // --start of 3.5 into the 4 s file leaves 0.5 s, and a --limit of 40 falls outside 1 to 18.
    const Case cases[] = {
        { { "learn", path ("missing.wav"), "--out", path ("r.kyeqref") }, 1, "no such file" },
        { { "learn", path ("short.wav"), "--out", path ("r.kyeqref") },
          1,
          "Too little audio: play at least 1 second. Previous profile kept." },
        { { "learn", path ("noise.wav"), "--out", path ("r.kyeqref"), "--start", "3.5" },
          1,
          "Too little audio: play at least 1 second. Previous profile kept." },
        { { "match", "--reference", path ("bad.kyeqref"), "--target", path ("noise.wav") },
          1,
          "Invalid Kyrel EQ reference file." },
        { { "match", "--reference", path ("sine.wav"), "--target", path ("noise.wav") },
          1,
          "Not enough shared frequency content. Learn a broader passage." },
        { { "match", "--reference", path ("noise.wav"), "--target", path ("short.wav") },
          1,
          "Too little audio: play at least 1 second. Previous profile kept." },
        { { "match", "--reference", path ("noise.wav"), "--target", path ("noise.wav"), "--limit", "40" },
          2,
          "--limit must be a number from 1 to 18" },
        { { "match", "--reference", path ("noise.wav"), "--target", path ("noise.wav"), "--fit", "exact" },
          2,
          "--fit must be classic or precise, not 'exact'" },
        { { "learn", path ("noise.wav") }, 2, "learn needs --out" },
        { { "learn", path ("noise.wav"), "--out", path ("r.kyeqref"), "--start", "-1" }, 2, "--start" },
    };

    for (const auto& c : cases)
    {
        auto args = c.args;
        // learn cases keep only their own --out path.
        if (args[0] == "match")
            args.addArray (outputs);
        SCOPED_TRACE (args.joinIntoString (" "));

        const auto run = runCli (args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Checked after every case, so a file left by any one case fails right there rather than
        // in a later one.
        EXPECT_FALSE ((tmp / "r.kyeqref").exists());
        EXPECT_FALSE ((tmp / "s.state").exists());
        EXPECT_FALSE ((tmp / "o.wav").exists());
    }
}

// Outputs are checked before the work and written rendering first, so whichever output fails,
// the command leaves neither behind.
TEST (MatchCli, AFailedOutputLeavesNoOtherOutputBehind)
{
    TempDir tmp;
    writeStereo (tmp / "noise.wav", match_test::pinkNoise (4 * 48000));
    auto path = [&] (const char* name) { return (tmp / name).getFullPathName(); };

    struct Case
    {
        juce::String state, render, message;
    };

    // The first render path fails its check before any work. The second passes the check and fails
    // only when written. The third is a state path that fails while the render path is fine.
    const Case cases[] = {
        { path ("s.state"), "/nonexistent/x.wav", "cannot write '/nonexistent/x.wav': the folder does not exist" },
        { path ("s.state"), "/proc/x.wav", "cannot write '/proc/x.wav'" }, // fails only when written
        { "/proc/s.state", path ("o.wav"), "cannot write '/proc/s.state'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state + " " + c.render);
        // wantStdErr captures the error stream too, where the kyrel-eq: messages appear.
        const auto run = runCli ({ "match", "--reference", path ("noise.wav"), "--target", path ("noise.wav"),
                                   "--save-state", c.state, "--render", c.render },
                                 juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.startsWith ("kyrel-eq: " + c.message)) << run.output;
        EXPECT_FALSE ((tmp / "s.state").exists());
        EXPECT_FALSE ((tmp / "o.wav").exists());
        (tmp / "s.state").deleteFile();
        (tmp / "o.wav").deleteFile();
    }
}

TEST (MatchCli, LearnOnAFullDiskFailsAndKeepsTheOldReference)
{
    TempDir tmp;
    writeStereo (tmp / "ref.wav", match_test::pinkNoise (3 * 48000));
    const auto out = (tmp / "ref.kyeqref").getFullPathName();
    // A first learn succeeds, and its file content becomes the baseline that the failed save must
    // keep.
    ASSERT_EQ (runCli ({ "learn", (tmp / "ref.wav").getFullPathName(), "--out", out }).exitCode, 0);
    const auto good = juce::File (out).loadFileAsString();

    // The shell lets the program write at most 512 bytes per file, and a write beyond that
    // fails instead of killing it: a disk that fills up during the save.
    juce::ChildProcess process;
    // sh receives "sh" as $0 and the program path and its arguments as $@. The empty trap ignores
    // SIGXFSZ, so the oversized write returns an error, and exec replaces the shell so the exit
    // code is the program's own. --start 0.5 leaves 2.5 s to learn.
    ASSERT_TRUE (process.start (juce::StringArray { "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh",
                                                    KYREL_CLI_PATH, "learn", (tmp / "ref.wav").getFullPathName(),
                                                    "--out", out, "--start", "0.5" }));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    // Any non-zero exit passes; the messages below show which step failed.
    EXPECT_NE (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Could not save reference file.")) << output;
    EXPECT_FALSE (output.contains ("Reference saved.")) << output;
    // The reference file keeps its earlier content exactly.
    EXPECT_EQ (juce::File (out).loadFileAsString(), good);
    // Only ref.wav and ref.kyeqref remain, so neither a partly written file nor a temporary one is
    // left.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}
