/*
 * Tests OfflineLearner, which learns match profiles from audio files. The tests check that it
 * learns exactly what the command line's learn writes, and that several files give the
 * seconds-weighted average of each file learned alone. They cover how that average treats level,
 * length and band-limited files, which message each failure returns while the profile stays as it
 * was, and how cancel stops reading. Audio is written into a TempDir by writeWav. EndlessReader
 * supplies pink noise without end, so stopping can only come from cancel or from the learner's own
 * limit.
 */
#include "CliSupport.h"
#include "MatchTestHelpers.h"
#include "TestHelpers.h"
#include "match/OfflineLearner.h"

#include <gtest/gtest.h>

// Learning match profiles from audio files: the one learner the command line and the app share.

namespace
{
using kyrel::OfflineLearner;
using kyrel_test::TempDir;

// Writes the same signal, scaled by gain, into both channels as a 32-bit WAV at the given rate; an
// empty return string means success, and a failed ASSERT ends only this helper.
void writeWav (const juce::File& file, const std::vector<float>& signal, double rate = 48000.0, float gain = 1.0f)
{
    juce::AudioBuffer<float> buffer (2, static_cast<int> (signal.size()));
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal.data(), static_cast<int> (signal.size()), gain);
    ASSERT_EQ (kyrel::cli::writeWavFile (file, buffer, rate, 32), "");
}

// The points are compared exactly, not within a tolerance, because both sides should come from the
// same computation; only the validity of the temporal statistics is compared.
void expectSameProfile (const MatchProfile& a, const MatchProfile& b)
{
    ASSERT_EQ (a.valid, b.valid);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    EXPECT_EQ (a.seconds, b.seconds);
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        ASSERT_EQ (a.db[j], b.db[j]) << "point " << j;
    EXPECT_EQ (a.temporal.valid, b.temporal.valid);
}

// Pink noise without end, read a block at a time; it asks the learner to cancel at a given read.
struct EndlessReader : kyrel::AudioFileReader
{
    EndlessReader (OfflineLearner& l, int cancelAt)
        : AudioFileReader (juce::File(), 2, 48000.0, -1)
        , learner (l)
        , cancelAtRead (cancelAt)
    {
    }

    // reads is counted before the check, so cancelAt 4 cancels during the fourth read, and 0 never
    // matches. Seeding the noise with the read number makes each block differ while each run
    // repeats exactly. The reader always returns the full count, so it never ends by itself.
    int read (juce::AudioBuffer<float>& dest, int numFrames, juce::String&) override
    {
        if (++reads == cancelAtRead)
            learner.cancel();
        const auto noise = match_test::pinkNoise (numFrames, reads);
        for (int ch = 0; ch < dest.getNumChannels(); ++ch)
            dest.copyFrom (ch, 0, noise.data(), numFrames);
        return numFrames;
    }

    OfflineLearner& learner;
    const int cancelAtRead;
    int reads = 0;
};
} // namespace

TEST (OfflineLearner, LearnsExactlyWhatTheCommandLineLearns)
{
    TempDir tmp;
    // 14 s of pink noise, more than the learner takes.
    writeWav (tmp / "mix.wav", match_test::pinkNoise (14 * 48000));

    // The command line writes its profile to a .kyeqref reference file, which is then read back
    // for comparison.
    const auto run = kyrel_test::runCli (
        { "learn", (tmp / "mix.wav").getFullPathName(), "--out", (tmp / "mix.kyeqref").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    MatchProfile fromCli;
    ASSERT_TRUE (MatchProfile::readReferenceFile (tmp / "mix.kyeqref", fromCli).wasOk());

    MatchProfile learned;
    OfflineLearner learner;
    ASSERT_EQ (learner.learnFiles ({ tmp / "mix.wav" }, MatchEQ::Capture::reference, learned), "");
    expectSameProfile (learned, fromCli);
    // A finished learn leaves the progress at exactly 1.
    EXPECT_EQ (learner.getProgress(), 1.0);

    // The target carries the statistics of how its bands come and go.
    MatchProfile target;
    // A target learned from the same file has the same curve as the reference and adds temporal
    // statistics.
    ASSERT_EQ (learner.learnFiles ({ tmp / "mix.wav" }, MatchEQ::Capture::target, target), "");
    EXPECT_TRUE (target.temporal.valid);
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        ASSERT_EQ (target.db[j], fromCli.db[j]);
}

TEST (OfflineLearner, SeveralFilesAreTheAverageOfEachFileLearnedAlone)
{
    TempDir tmp;
    const auto pink = match_test::pinkNoise (13 * 48000);
    writeWav (tmp / "a.wav", pink);
    // b differs from a in both shape and level: a -9 dB high shelf at 4 kHz, written at a quarter
    // of the amplitude (about -12 dB).
    writeWav (tmp / "b.wav", match_test::Biquad::highShelf (48000.0, 4000.0, -9.0).process (pink), 48000.0, 0.25f);
    // c has another seed and is written at 44.1 kHz, so its 144000 samples last about 3.27 s and
    // carry a small weight in the average.
    writeWav (tmp / "c.wav", match_test::pinkNoise (3 * 48000, 99), 44100.0);

    std::vector<MatchProfile> alone;
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
    {
        MatchProfile one;
        // Each file is learned by a fresh learner so that no state carries over.
        ASSERT_EQ (OfflineLearner().learnFiles ({ tmp / name }, MatchEQ::Capture::reference, one), "");
        alone.push_back (one);
    }

    MatchProfile together;
    OfflineLearner learner;
    ASSERT_EQ (
        learner.learnFiles ({ tmp / "a.wav", tmp / "b.wav", tmp / "c.wav" }, MatchEQ::Capture::reference, together),
        "");
    expectSameProfile (together, OfflineLearner::average (alone));
    // The file index is zero-based, so after three files it reads 2.
    EXPECT_EQ (learner.getCurrentFile(), 2);
}

TEST (OfflineLearner, AverageWeighsShapesBySecondsWhateverTheirLevel)
{
    const auto flat = [] (double level) { return [level] (double) { return level; }; };
    // 6 dB above the -30 dB floor between 900 Hz and 1.1 kHz.
    const auto bump = [] (double f) { return f > 900.0 && f < 1100.0 ? -24.0 : -30.0; };

    // Equal lengths: the plain mean in dB, so a file 12 dB quieter has the same say.
    auto mean = OfflineLearner::average ({ match_test::makeProfile (flat (-30.0)), match_test::makeProfile (bump),
                                           match_test::makeProfile (flat (-42.0)) });
    ASSERT_TRUE (mean.valid);
    // All three last the default 12 s, so each point is the plain mean: (-30 - 24 - 42) / 3 = -32
    // dB inside the bump and (-30 - 30 - 42) / 3 = -34 dB outside it.
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        EXPECT_NEAR (mean.db[j], (-30.0 + bump (MatchProfile::pointFrequency (j)) - 42.0) / 3.0, 1e-9);

    // A 3 s file counts a quarter as much as a 12 s one.
    const auto tilt = [] (double f) { return f > 1000.0 ? -25.0 : -35.0; };
    const auto weighted = OfflineLearner::average (
        { match_test::makeProfile (flat (-30.0), 48000.0, 12.0), match_test::makeProfile (tilt, 48000.0, 3.0) });
    double tiltLevel = 0.0;
    // tiltLevel is the tilt's mean over all points, the level that is separated from its shape.
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        tiltLevel += tilt (MatchProfile::pointFrequency (j)) / MatchProfile::numPoints;
    // Levels are weighted by seconds: (12 × -30 + 3 × tiltLevel) / 15 = -24 + tiltLevel / 5.
    const double level = (12.0 * -30.0 + 3.0 * tiltLevel) / 15.0;
    for (int j = 0; j < MatchProfile::numPoints; ++j)
    {
        const double shape = tilt (MatchProfile::pointFrequency (j)) - tiltLevel;
        // The flat profile has no shape, so only the tilt's deviation from its mean counts,
        // weighted by 3 / 15.
        ASSERT_NEAR (weighted.db[j], level + 3.0 * shape / 15.0, 1e-9) << j;
    }
    // The result keeps the longest length, 12 s, not the 15 s sum.
    EXPECT_EQ (weighted.seconds, 12.0); // the longest, within what states and reference files hold
    EXPECT_TRUE (MatchProfile::fromXml (weighted.toXml ("Reference").get()).valid);

    // A 16 kHz file has nothing above 7.8 kHz: the others fill it in, without a step at the edge.
    auto low = match_test::makeProfile (flat (-20.0), 16000.0, 12.0);
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        if (MatchProfile::pointFrequency (j) >= 0.49 * 16000.0)
            low.db[j] = -200.0;
    const auto mixed = OfflineLearner::average ({ match_test::makeProfile (flat (-30.0)), low });
    // The result takes the highest sample rate.
    EXPECT_EQ (mixed.sampleRate, 48000.0);
    for (int j = 0; j < MatchProfile::numPoints; ++j)
        ASSERT_NEAR (mixed.db[j], -25.0, 1e-9) << MatchProfile::pointFrequency (j);

    // One profile comes back as it is; nothing or an invalid one gives nothing.
    auto target = match_test::makeProfile (bump);
    target.temporal = match_test::intermittentEverywhere();
    const auto single = OfflineLearner::average ({ target });
    EXPECT_TRUE (single.temporal.valid);
    // A single profile comes back unchanged, temporal statistics included.
    EXPECT_EQ (single.db[64], target.db[64]);
    EXPECT_FALSE (OfflineLearner::average ({}).valid);
    // A single invalid member makes the whole average invalid.
    EXPECT_FALSE (OfflineLearner::average ({ target, MatchProfile {} }).valid);
}

TEST (OfflineLearner, FailuresReturnTheEngineMessageAndLeaveTheProfileAsItWas)
{
    TempDir tmp;
    writeWav (tmp / "good.wav", match_test::pinkNoise (2 * 48000));
    // 24000 samples at 48 kHz is 0.5 s, under the 1 s the message asks for.
    writeWav (tmp / "short.wav", match_test::pinkNoise (24000));
    // Four seconds of silence is rejected with the same message as too short a file.
    writeWav (tmp / "silent.wav", std::vector<float> (4 * 48000, 0.0f));
    (tmp / "text.wav").replaceWithText ("not audio");

    const auto tooLittle = juce::String ("Too little audio: play at least 1 second. Previous profile kept.");
    const struct
    {
        juce::Array<juce::File> files;
        juce::String error;
    } cases[] = {
        { { tmp / "short.wav" }, "'short.wav': " + tooLittle },
        { { tmp / "silent.wav" }, "'silent.wav': " + tooLittle },
        { { tmp / "good.wav", tmp / "short.wav" }, "'short.wav': " + tooLittle },
        { { tmp / "missing.wav" }, "cannot read '" + (tmp / "missing.wav").getFullPathName() + "'" },
        { { tmp / "good.wav", tmp / "text.wav" }, "cannot read '" + (tmp / "text.wav").getFullPathName() + "'" },
        { {}, "Choose at least one audio file." },
    };

    const auto kept = match_test::makeProfile ([] (double f) { return -20.0 - std::log2 (f); });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        auto profile = kept;
        const auto error = OfflineLearner().learnFiles (c.files, MatchEQ::Capture::reference, profile);
        // Only the start is checked, since a message may carry more text after it.
        EXPECT_TRUE (error.startsWith (c.error)) << error;
        // Every failure, including one that comes after a good first file, leaves the profile
        // exactly as it was.
        expectSameProfile (profile, kept);
    }
}

TEST (OfflineLearner, CancelStopsAtTheNextBlockAndKeepsTheProfile)
{
    const auto kept = match_test::makeProfile ([] (double) { return -30.0; });

    // Cancelled during the fourth read: no fifth read, and nothing learned.
    for (auto kind : { MatchEQ::Capture::reference, MatchEQ::Capture::target })
    {
        OfflineLearner learner;
        // The reader calls cancel during its fourth read.
        EndlessReader endless (learner, 4);
        auto profile = kept;
        EXPECT_EQ (learner.learn (endless, kind, 0.0, profile), OfflineLearner::cancelledMessage);
        // Exactly four reads: the cancel takes effect before a fifth block is read.
        EXPECT_EQ (endless.reads, 4);
        EXPECT_LT (learner.getProgress(), 0.5);
        expectSameProfile (profile, kept);

        // A cancelled learner stays cancelled: it reads nothing more.
        EndlessReader again (learner, 0);
        EXPECT_EQ (learner.learn (again, kind, 0.0, profile), OfflineLearner::cancelledMessage);
        EXPECT_EQ (again.reads, 0);
    }

    // Uncancelled, the same endless audio stops by itself at 12 s.
    OfflineLearner learner;
    EndlessReader endless (learner, 0);
    auto profile = kept;
    ASSERT_EQ (learner.learn (endless, MatchEQ::Capture::reference, 0.0, profile), "");
    // Uncancelled, the learner takes 36 blocks from the endless reader and stops by itself.
    EXPECT_DOUBLE_EQ (profile.seconds, 36.0 * MatchEQ::blockLength / 48000.0);
}
