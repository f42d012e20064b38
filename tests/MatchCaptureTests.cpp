/*
 * Drives MatchEQ's capture path from start to finish. Each test sets a capture sample rate, starts
 * a capture, pushes audio with the waiting push call, waits for the analysis thread, and then
 * reads the engine's shared capture state under its lock. The helpers keep that order: feed pushes
 * and then blocks until analysis is done, snapshot copies kind, captured seconds, status and both
 * profiles in one locked read, and stopAndKeep finishes a running capture under the same lock.
 * Together the tests pin the one-second minimum, the self-stop at twelve seconds, what counts as
 * usable audio, how restarts and rate changes reset the sums, and how a finished profile looks and
 * reads back from XML.
 */
#include "MatchEQ.h"
#include "MatchTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

// Every test here runs the engine's analysis thread against the feeding test thread, so they
// all carry "Threaded" and run under ThreadSanitizer too.

using Capture = MatchEQ::Capture;

namespace
{
// Block length in samples. At 48 kHz, three blocks make the 1.02 s noted below, so one block is
// about 0.34 s and two blocks about 0.68 s.
constexpr int B = MatchEQ::blockLength;

// One consistent copy of the engine's capture state, so assertions never read fields while the
// analysis thread may be writing them.
struct Snapshot
{
    Capture kind;
    double seconds;
    juce::String status;
    MatchEQ::Profile reference, target;
};

// Copies every field inside one ScopedLock, so kind, seconds, status and profiles all come from
// the same moment; separate reads could mix state from before and after an analysed block.
Snapshot snapshot (MatchEQ& engine)
{
    const juce::ScopedLock sl (engine.lock);
    return { engine.captureKind, engine.capturedSeconds, engine.statusMessage, engine.referenceProfile,
             engine.targetProfile };
}

// Pushes numSamples of one channel starting at offset, then blocks until the analysis thread has
// processed them, so the next snapshot reflects this audio. A failed ASSERT_TRUE here ends only
// this helper, not the calling test.
void feed (MatchEQ& engine, const std::vector<float>& signal, int offset, int numSamples)
{
    // A single channel pointer, so the engine sees mono input; the caller must keep offset +
    // numSamples within signal.
    const float* ch[] = { signal.data() + offset };
    ASSERT_TRUE (engine.pushCaptureAudioWaiting (ch, 1, numSamples));
    ASSERT_TRUE (engine.waitUntilAnalysed());
}

// Ends a capture the way a user stop does, keeping the result only if it meets the minimum.
// finishLocked runs with the engine lock held and only while a capture is running, so calling this
// with no capture does nothing.
void stopAndKeep (MatchEQ& engine)
{
    const juce::ScopedLock sl (engine.lock);
    if (engine.captureKind != Capture::none)
        engine.finishLocked();
}

// Compares the level arrays byte for byte, so equal means the very same doubles, not merely close
// values.
bool sameLevels (const MatchEQ::Profile& a, const MatchEQ::Profile& b)
{
    return std::memcmp (a.db, b.db, sizeof (a.db)) == 0;
}
} // namespace

TEST (MatchCaptureThreaded, DigitalSilenceNeverCountsAndKeepsThePreviousProfile)
{
    // A first capture of four blocks (about 1.36 s) of pink noise gives a valid reference that the
    // silent capture must leave alone.
    auto engine = std::make_unique<MatchEQ>();
    engine->setCaptureSampleRate (48000.0);
    match_test::capture (*engine, Capture::reference, match_test::pinkNoise (4 * B));
    const auto before = snapshot (*engine).reference;
    ASSERT_TRUE (before.valid);

    // This second capture is fed only zeros: ten blocks, over three seconds of audio, that must
    // add no counted time.
    engine->startCapture (Capture::reference);
    feed (*engine, std::vector<float> (static_cast<size_t> (10 * B), 0.0f), 0, 10 * B);
    // Zero seconds shows silent blocks are skipped, and kind still reference shows the capture did
    // not stop because of them.
    EXPECT_EQ (snapshot (*engine).seconds, 0.0);
    EXPECT_EQ (snapshot (*engine).kind, Capture::reference);

    // With nothing counted, finishing falls under the one-second minimum, so the capture ends and
    // the stored reference stays bitwise identical to the first one.
    stopAndKeep (*engine);
    const auto after = snapshot (*engine);
    EXPECT_EQ (after.status, "Too little audio: play at least 1 second. Previous profile kept.");
    EXPECT_EQ (after.kind, Capture::none);
    EXPECT_TRUE (sameLevels (after.reference, before));
}

TEST (MatchCaptureThreaded, OneSecondMinimumIsMetByThreeBlocksAt48kButNotByTwo)
{
    auto engine = std::make_unique<MatchEQ>();
    engine->setCaptureSampleRate (48000.0);
    const auto noise = match_test::pinkNoise (3 * B);

    // Two blocks are about 0.68 s at 48 kHz, under the minimum, so the target stays invalid after
    // the stop.
    engine->startCapture (Capture::target);
    feed (*engine, noise, 0, 2 * B);
    stopAndKeep (*engine);
    EXPECT_EQ (snapshot (*engine).status, "Too little audio: play at least 1 second. Previous profile kept.");
    EXPECT_FALSE (snapshot (*engine).target.valid);

    // Three blocks from the same start of the same noise reach about 1.02 s, just over one second,
    // so only the length differs from the failed try.
    engine->startCapture (Capture::target);
    feed (*engine, noise, 0, 3 * B);
    stopAndKeep (*engine);
    const auto s = snapshot (*engine);
    EXPECT_EQ (s.status, "Target ready. Apply Match replaces the current EQ bands.");
    ASSERT_TRUE (s.target.valid);
    // Profile seconds count whole analysed blocks, so the value is exact block arithmetic: 3 x B /
    // 48000.
    EXPECT_DOUBLE_EQ (s.target.seconds, 3.0 * B / 48000.0);
    EXPECT_FALSE (s.target.temporal.valid); // 1.02 s is too short for statistics
    EXPECT_FALSE (s.reference.valid);       // a target capture never touches the reference
}

TEST (MatchCaptureThreaded, StopsByItselfAfterTwelveSecondsOfAudio)
{
    struct Case
    {
        double rate;
        int expectedBlocks;
    };

    // Twelve seconds in blocks: at 48 kHz, 35 blocks are about 11.9 s and 36 about 12.24 s; at
    // 44.1 kHz, 32 blocks are about 11.84 s and 33 about 12.21 s. The capture ends on the first
    // block that reaches twelve seconds.
    for (const auto c : { Case { 48000.0, 36 }, Case { 44100.0, 33 } })
    {
        SCOPED_TRACE (c.rate);
        auto engine = std::make_unique<MatchEQ>();
        engine->setCaptureSampleRate (c.rate);
        // Forty blocks leave room past either expected stop. The loop also ends at 40, so a
        // capture that never stops fails the count instead of hanging.
        const auto noise = match_test::pinkNoise (40 * B);
        const auto silence = std::vector<float> (static_cast<size_t> (B), 0.0f);

        engine->startCapture (Capture::reference);
        int blocks = 0;

        // Each pass feeds one fresh noise block and then one silent block; only the noise counts,
        // so blocks ends equal to the number of counted blocks.
        while (snapshot (*engine).kind != Capture::none && blocks < 40)
        {
            feed (*engine, noise, blocks * B, B);
            feed (*engine, silence, 0, B); // silent blocks in between never count
            ++blocks;
        }

        const auto s = snapshot (*engine);
        EXPECT_EQ (blocks, c.expectedBlocks);
        EXPECT_EQ (s.status, "Reference ready. Learn the destination track.");
        EXPECT_DOUBLE_EQ (s.reference.seconds, c.expectedBlocks * B / c.rate);
        EXPECT_DOUBLE_EQ (s.reference.sampleRate, c.rate);
        // After a self-stop, the engine's captured seconds still equal the stored profile's
        // length.
        EXPECT_DOUBLE_EQ (s.seconds, s.reference.seconds);
    }
}

TEST (MatchCaptureThreaded, SampleRateChangeRestartsTheSumsButNotTheCapture)
{
    auto engine = std::make_unique<MatchEQ>();
    const auto noise = match_test::pinkNoise (12 * B);

    engine->setCaptureSampleRate (48000.0);
    engine->startCapture (Capture::reference);
    // Five whole blocks plus 1000 samples of a sixth arrive at 48 kHz.
    feed (*engine, noise, 0, 5 * B + 1000); // ends with a part-filled block

    // Changing the rate mid-capture drops everything gathered so far, the partial block included,
    // while the capture itself keeps running.
    engine->setCaptureSampleRate (44100.0);
    // Only these four blocks count afterwards, so seconds equals 4 x B / 44100, with no trace of
    // the earlier 5 x B + 1000 samples.
    feed (*engine, noise, 5 * B, 4 * B);
    EXPECT_EQ (snapshot (*engine).kind, Capture::reference);
    EXPECT_DOUBLE_EQ (snapshot (*engine).seconds, 4.0 * B / 44100.0);

    stopAndKeep (*engine);
    const auto s = snapshot (*engine);
    ASSERT_TRUE (s.reference.valid);
    // The finished profile carries the new rate, not the one the capture started with.
    EXPECT_DOUBLE_EQ (s.reference.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (s.reference.seconds, 4.0 * B / 44100.0);
}

TEST (MatchCaptureThreaded, StaleBlocksNeverReachANewCapture)
{
    // Seed 99 gives fixed noise. The quiet copy is the same waveform 40 dB lower, so any leaked
    // loud block would shift the levels well away from the clean result.
    const auto loud = match_test::pinkNoise (4 * B, 99);
    std::vector<float> quiet (loud.size());
    for (size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 0.01f * loud[i];

    // The clean answer: the quiet signal alone.
    auto clean = std::make_unique<MatchEQ>();
    clean->setCaptureSampleRate (48000.0);
    match_test::capture (*clean, Capture::reference, quiet);
    const auto expected = snapshot (*clean).reference;

    auto engine = std::make_unique<MatchEQ>();
    engine->setCaptureSampleRate (48000.0);
    {
        // Holding the lock stalls the analysis thread at its first accumulation, so loud blocks
        // of the first capture are still in flight or queued when the second one starts.
        const juce::ScopedLock sl (engine->lock);
        engine->startCapture (Capture::reference);
        const float* ch[] = { loud.data() };
        engine->pushCaptureAudio (ch, 1, 3 * B + 500); // three queued blocks plus a partial one
        // The second start must discard the queued and in-flight loud audio, including the
        // 500-sample partial block, before any quiet audio arrives.
        engine->startCapture (Capture::reference);
    }

    // Leaving the scope above released the lock, so the stalled thread resumes; feed then waits
    // until all analysis has finished.
    feed (*engine, quiet, 0, static_cast<int> (quiet.size()));
    stopAndKeep (*engine);

    const auto s = snapshot (*engine);
    ASSERT_TRUE (s.reference.valid);
    // Equal seconds and bitwise-equal levels show that no loud sample reached the new capture.
    EXPECT_DOUBLE_EQ (s.reference.seconds, expected.seconds);
    EXPECT_TRUE (sameLevels (s.reference, expected));
}

TEST (MatchCaptureThreaded, MonoEqualsIdenticalStereoAndSurvivesTheXmlRoundTrip)
{
    const auto noise = match_test::pinkNoise (10 * B, 7); // 3.4 s: long enough for statistics

    auto mono = std::make_unique<MatchEQ>();
    mono->setCaptureSampleRate (48000.0);
    match_test::capture (*mono, Capture::target, noise);

    auto stereo = std::make_unique<MatchEQ>();
    stereo->setCaptureSampleRate (48000.0);
    // Two channel pointers to the same buffer make a stereo signal with identical left and right.
    match_test::capture (*stereo, Capture::target, { noise.data(), noise.data() }, static_cast<int> (noise.size()));

    const auto a = snapshot (*mono).target;
    const auto b = snapshot (*stereo).target;
    ASSERT_TRUE (a.valid);
    ASSERT_TRUE (a.temporal.valid);
    // Identical channels must give exactly the mono levels and each of the three temporal arrays,
    // down to the last bit.
    EXPECT_TRUE (sameLevels (a, b));
    EXPECT_EQ (std::memcmp (a.temporal.m, b.temporal.m, sizeof (a.temporal.m)), 0);
    EXPECT_EQ (std::memcmp (a.temporal.r, b.temporal.r, sizeof (a.temporal.r)), 0);
    EXPECT_EQ (std::memcmp (a.temporal.n, b.temporal.n, sizeof (a.temporal.n)), 0);

    // A captured profile reads back exactly, statistics included.
    const auto back = MatchProfile::fromXml (a.toXml ("Target").get());
    ASSERT_TRUE (back.valid);
    ASSERT_TRUE (back.temporal.valid);
    EXPECT_TRUE (sameLevels (back, a));
    EXPECT_EQ (std::memcmp (back.temporal.n, a.temporal.n, sizeof (a.temporal.n)), 0);
    EXPECT_EQ (back.seconds, a.seconds);
}

TEST (MatchCaptureThreaded, ProfileLevelsFollowTheSignalAndEmptyAboveTheUsableBand)
{
    // A 1 kHz sine peaks at the point nearest 1 kHz (its power averaged over the point's 28 bins:
    // 0.375 / 28, about -18.7 dB) and lies far lower a decade away; at 32 kHz the points at or above 15680 Hz hold no
    // power at all.
    constexpr double rate = 32000.0;
    // Three blocks of a full-scale sine, about 1.53 s at 32 kHz, comfortably over the minimum.
    std::vector<float> sine (static_cast<size_t> (3 * B));
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));

    auto engine = std::make_unique<MatchEQ>();
    engine->setCaptureSampleRate (rate);
    match_test::capture (*engine, Capture::reference, sine);
    const auto p = snapshot (*engine).reference;
    ASSERT_TRUE (p.valid);

    // Picks the point whose frequency is closest to 1 kHz on a log scale, where the peak should
    // land.
    int nearest = 0;
    for (int j = 0; j < MatchEQ::numPoints; ++j)
        if (std::abs (std::log (MatchEQ::pointFrequency (j) / 1000.0)) <
            std::abs (std::log (MatchEQ::pointFrequency (nearest) / 1000.0)))
            nearest = j;

    // The loudest point must be exactly that nearest point, found by its index.
    EXPECT_EQ (std::max_element (std::begin (p.db), std::end (p.db)) - std::begin (p.db), nearest);
    EXPECT_NEAR (p.db[nearest], 10.0 * std::log10 (0.375 / 28.0), 0.5);
    // The point 30 below the peak must sit more than 60 dB down; this relies on nearest being at
    // least 30.
    EXPECT_LT (p.db[nearest - 30], p.db[nearest] - 60.0);

    for (int j = 0; j < MatchEQ::numPoints; ++j)
    {
        // 0.49 x 32000 = 15680 Hz. Every point at or above it must read exactly -200 dB, the value
        // a point with no power holds.
        if (MatchEQ::pointFrequency (j) >= 0.49 * rate)
        {
            EXPECT_EQ (p.db[j], -200.0) << j;
        }
    }
}

TEST (MatchCaptureThreaded, NonFiniteBlocksAreDiscardedAndLowRatesFeedNothing)
{
    auto engine = std::make_unique<MatchEQ>();
    engine->setCaptureSampleRate (48000.0);
    // Two blocks of noise, each spoiled by one bad sample: a NaN in the first and an infinity in
    // the second.
    auto noise = match_test::pinkNoise (2 * B);
    noise[100] = std::numeric_limits<float>::quiet_NaN();
    noise[B + 100] = std::numeric_limits<float>::infinity();

    engine->startCapture (Capture::reference);
    // Zero seconds afterwards means each block holding a non-finite sample is dropped whole, not
    // just the bad sample.
    feed (*engine, noise, 0, 2 * B);
    EXPECT_EQ (snapshot (*engine).seconds, 0.0);

    // At 7999 Hz, good audio is not analysed at all.
    engine->setCaptureSampleRate (7999.0);
    const auto good = match_test::pinkNoise (4 * B);
    feed (*engine, good, 0, 4 * B);
    EXPECT_EQ (snapshot (*engine).seconds, 0.0);
    // All FIFO slots free shows that no block is left queued at the low rate.
    EXPECT_EQ (engine->freeFifoSlots(), MatchEQ::fifoSlots);
}
