/*
 * Tests for saving and restoring plug-in state through getStateInformation and
 * setStateInformation, and for applying and undoing the match EQ. Helpers in the anonymous
 * namespace randomise parameters, install learned profiles under matchEQ.lock, and convert between
 * XML and the binary blob. The state tests save from one processor and restore into a fresh one,
 * or edit the saved XML first to mimic older, foreign or broken states, then compare every
 * parameter's plain value. The match tests check the band layout that applyMatchEQ writes, its
 * undo snapshot and its failure messages. The threaded test runs processBlock on a second thread
 * while the test thread drives capture, restore and apply.
 */
#include "MatchEQ.h"
#include "MatchTestHelpers.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using kyrel_test::plainValue;
using kyrel_test::setParam;

namespace
{
// Reads every parameter's plain value in getParameters() order, so two processors with the same
// layout compare element by element. The cast result is used directly, so every parameter must be
// a RangedAudioParameter.
std::vector<float> allRawValues (KyrelAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (plainValue (p, dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID()));
    return values;
}

// Every parameter at a random legal value, and a few bands switched on.
void randomise (KyrelAudioProcessor& p, juce::int64 seed)
{
    // A fixed seed gives the same sequence on every run, so a failure can be reproduced.
    juce::Random random (seed);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());

    // Bypass and the active flags are overwritten after the random pass so the band set is known:
    // only slots where n % 7 == 3 are active (3, 10, 17, ...). The first of these, slot 3, is why
    // later checks expect selectedBand to be 3.
    setParam (p, "bypass", 0.0f);
    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
        setParam (p, "active" + juce::String (n), n % 7 == 3 ? 1.0f : 0.0f);
}

// Falls 3.01 dB per octave from -25 dB at 20 Hz; for example, at 20480 Hz it is -25 - 3.01 * 10 =
// -55.1 dB.
MatchEQ::Profile referenceProfile()
{
    return match_test::makeProfile ([] (double f) { return -25.0 - 3.01 * std::log2 (f / 20.0); });
}

MatchEQ::Profile targetProfile()
{
    auto t = match_test::makeProfile (
        [] (double f)
        {
            // Distance from 1 kHz in octaves. The bump is +8 dB at 1 kHz and exp(-2.5) * 8 ≈ +0.66
            // dB one octave away.
            const double o = std::log2 (f / 1000.0);
            return -25.0 - 3.01 * std::log2 (f / 20.0) + 8.0 * std::exp (-0.5 * o * o / 0.2);
        });
    // The target also gets temporal data, so sameLevels checks that the round trip carries the
    // temporal part too.
    t.temporal = match_test::intermittentEverywhere();
    return t;
}

// Writes both profiles while holding matchEQ.lock. Passing {} leaves that side unlearned, which
// the "no target" case relies on.
void learn (KyrelAudioProcessor& p, const MatchEQ::Profile& reference, const MatchEQ::Profile& target)
{
    const juce::ScopedLock sl (p.matchEQ.lock);
    p.matchEQ.referenceProfile = reference;
    p.matchEQ.targetProfile = target;
}

// Some callers save twice in one expression, taking data from one temporary and size from another.
// Both temporaries live until the end of the full expression, and the sizes agree because the
// processor does not change in between.
juce::MemoryBlock saveState (KyrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Wraps XML in the same binary format that getStateInformation writes, so edited XML can be fed
// back to setStateInformation.
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void restore (KyrelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Byte comparison rather than a tolerance, so a restore must reproduce every stored level and
// temporal value bit for bit.
bool sameLevels (const MatchEQ::Profile& a, const MatchEQ::Profile& b)
{
    return a.valid == b.valid && std::memcmp (a.db, b.db, sizeof (a.db)) == 0 && a.temporal.valid == b.temporal.valid &&
           std::memcmp (a.temporal.r, b.temporal.r, sizeof (a.temporal.r)) == 0;
}
} // namespace

//==============================================================================
TEST (PluginState, RoundTripOfEveryParameterBothProfilesAndOptions)
{
    auto source = kyrel_test::makePreparedProcessor();
    randomise (*source, 42);
    learn (*source, referenceProfile(), targetProfile());
    {
        const juce::ScopedLock sl (source->matchEQ.lock);
        // The fields are amount, smoothing and limit, in that order, as the checks further down
        // read them back.
        source->matchEQ.settings = { 37.0f, 1.25f, 4.5f };
    }
    source->selectedBand = 17;
    const auto expected = allRawValues (*source);
    // 1604 parameters here; the saved XML elsewhere has 1606 children, two more than the parameter
    // count.
    ASSERT_EQ (expected.size(), 1604u);

    auto restored = kyrel_test::makePreparedProcessor();
    // Starts from a different selection so the check below proves that restore set it.
    restored->selectedBand = 50;
    restore (*restored, saveState (*source));

    EXPECT_EQ (allRawValues (*restored), expected);
    EXPECT_EQ (restored->selectedBand.load(), 3); // the first active band, not the saved selection

    // The lock stays held for the rest of the test while the matchEQ fields are read.
    const juce::ScopedLock sl (restored->matchEQ.lock);
    EXPECT_TRUE (sameLevels (restored->matchEQ.referenceProfile, referenceProfile()));
    EXPECT_TRUE (sameLevels (restored->matchEQ.targetProfile, targetProfile()));
    EXPECT_EQ (restored->matchEQ.settings.amount, 37.0f);
    EXPECT_EQ (restored->matchEQ.settings.smoothing, 1.25f);
    EXPECT_EQ (restored->matchEQ.settings.limit, 4.5f);
    // After a restore the message reports the restored reference, not any capture in progress.
    EXPECT_EQ (restored->matchEQ.statusMessage, "Reference restored. Learn target or apply Match.");
}

TEST (PluginState, SavingTwiceGivesOneMatchElementAtTheEnd)
{
    auto p = kyrel_test::makePreparedProcessor();
    // Only the reference is learned; the target stays empty.
    learn (*p, referenceProfile(), {});

    // A state that carries extra copies of the element, in other letter cases.
    auto xml =
        juce::AudioProcessor::getXmlFromBinary (saveState (*p).getData(), static_cast<int> (saveState (*p).getSize()));
    ASSERT_NE (xml, nullptr);
    // Two extra match elements that differ from "MatchEQ" only in letter case; restoring and
    // saving again must collapse them into one.
    xml->addChildElement (new juce::XmlElement ("matcheq"));
    xml->addChildElement (new juce::XmlElement ("MATCHEQ"));
    restore (*p, blobOf (*xml));
    // The result of this first save is discarded; the save below is checked, so repeated saves
    // must not accumulate elements.
    saveState (*p);

    const auto block = saveState (*p);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (saved, nullptr);
    int count = 0;
    for (auto* child : saved->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("MatchEQ"))
            ++count;
    EXPECT_EQ (count, 1);
    // The match element must be the last child.
    EXPECT_EQ (saved->getChildElement (saved->getNumChildElements() - 1)->getTagName(), "MatchEQ");
    EXPECT_EQ (saved->getNumChildElements(), 1606); // every parameter, the A/B slots and the match EQ

    // The binary wrapping: magic, declared length, text, zero byte.
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // The magic is compared as a little-endian value, independent of the host's byte order.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // Declared length = total size minus 4 bytes of magic, 4 bytes of length and 1 terminating
    // zero; a 1009-byte block declares 1000.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<juce::uint32> (block.getSize() - 9));
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (PluginState, OlderAndForeignStatesRestoreAsDesigned)
{
    auto source = kyrel_test::makePreparedProcessor();
    randomise (*source, 7);
    learn (*source, referenceProfile(), targetProfile());
    const auto baseXml = juce::AudioProcessor::getXmlFromBinary (saveState (*source).getData(),
                                                                 static_cast<int> (saveState (*source).getSize()));
    ASSERT_NE (baseXml, nullptr);

    // Finds the element only under its exact tag; the edits below rename or remove it through this
    // lambda.
    auto matchElement = [] (juce::XmlElement& x) { return x.getChildByName ("MatchEQ"); };

    // expectReference covers both profiles' validity; expectedSettings is checked field by field
    // after the restore.
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        bool expectReference;
        MatchEQ::Settings expectedSettings;
    };

    // saved holds the options written into the element before each edit; defaults is a
    // default-constructed Settings.
    const MatchEQ::Settings saved { 20.0f, 1.0f, 3.0f }, defaults {};
    // Version 3 drops both profiles and resets the options, while version 1 keeps them. Neither
    // the lower-case match tag nor the lower-case root tag stops the match data from restoring.
    const Case cases[] = {
        { "as saved", [] (juce::XmlElement&) {}, true, saved },
        { "MatchEQ version 3", [&] (juce::XmlElement& x) { matchElement (x)->setAttribute ("version", 3); }, false,
          defaults },
        { "MatchEQ version 1", [&] (juce::XmlElement& x) { matchElement (x)->setAttribute ("version", 1); }, true,
          saved },
        { "no MatchEQ element", [&] (juce::XmlElement& x) { x.removeChildElement (matchElement (x), true); }, false,
          defaults },
        { "MatchEQ tag in lower case", [&] (juce::XmlElement& x) { matchElement (x)->setTagName ("matcheq"); }, true,
          saved },
        { "options out of range",
          [&] (juce::XmlElement& x)
          {
              // Each option is clamped, not rejected: 250 becomes 100, 0.01 becomes 0.15 and 40
              // becomes 18, as the case's expected settings show.
              matchElement (x)->setAttribute ("amount", 250.0);
              matchElement (x)->setAttribute ("smoothing", 0.01);
              matchElement (x)->setAttribute ("limit", 40.0);
          },
          true,
          { 100.0f, 0.15f, 18.0f } },
        { "options not finite",
          [&] (juce::XmlElement& x)
          {
              // Unlike the out-of-range case, these are expected to fall back to the defaults
              // rather than be clamped to the limits.
              matchElement (x)->setAttribute ("amount", "nan");
              matchElement (x)->setAttribute ("smoothing", "inf");
              matchElement (x)->setAttribute ("limit", "-inf");
          },
          true, defaults },
        { "root tag in lower case", [] (juce::XmlElement& x) { x.setTagName ("parameters"); }, true, saved },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case, so edits do not accumulate from one case to the next.
        auto xml = std::make_unique<juce::XmlElement> (*baseXml);
        // Pins the options to the values in saved; the guard covers an XML without the element.
        if (auto* m = matchElement (*xml))
        {
            m->setAttribute ("amount", 20.0);
            m->setAttribute ("smoothing", 1.0);
            m->setAttribute ("limit", 3.0);
        }
        c.edit (*xml);

        auto p = kyrel_test::makePreparedProcessor();
        // Both profiles start valid, so an expected false proves that the restore cleared them
        // rather than leaving them alone.
        learn (*p, targetProfile(), targetProfile()); // something to be replaced
        restore (*p, blobOf (*xml));

        // Parameters restore in every case, even where the match data is refused.
        EXPECT_EQ (allRawValues (*p), allRawValues (*source));
        const juce::ScopedLock sl (p->matchEQ.lock);
        EXPECT_EQ (p->matchEQ.referenceProfile.valid, c.expectReference);
        EXPECT_EQ (p->matchEQ.targetProfile.valid, c.expectReference);

        const auto& expected = c.expectedSettings;
        EXPECT_EQ (p->matchEQ.settings.amount, expected.amount);
        EXPECT_EQ (p->matchEQ.settings.smoothing, expected.smoothing);
        EXPECT_EQ (p->matchEQ.settings.limit, expected.limit);
    }
}

TEST (PluginState, StatesWithoutRangeRestoreEveryBandUncapped)
{
    auto source = kyrel_test::makePreparedProcessor();
    randomise (*source, 3);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saveState (*source).getData(),
                                                       static_cast<int> (saveState (*source).getSize()));
    ASSERT_NE (xml, nullptr);
    // Removes each band's range element, found by its id attribute.
    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
        xml->removeChildElement (xml->getChildByAttribute ("id", "range" + juce::String (n)), true);

    auto p = kyrel_test::makePreparedProcessor();
    // Every range starts at 12, so a 0 afterwards shows the restore wrote a value instead of
    // keeping the old one.
    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
        setParam (*p, "range" + juce::String (n), 12.0f);
    restore (*p, blobOf (*xml));

    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
        EXPECT_EQ (plainValue (*p, "range" + juce::String (n)), 0.0f) << n;
    // Other band values still come from the blob.
    EXPECT_EQ (plainValue (*p, "gain5"), plainValue (*source, "gain5"));
}

TEST (PluginState, BrokenBlobsChangeNothingButTheSelection)
{
    auto source = kyrel_test::makePreparedProcessor();
    randomise (*source, 11);
    const auto good = saveState (*source);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    // Builds a block by copying one byte from each int in the list.
    auto bytes = [] (std::initializer_list<int> list)
    {
        juce::MemoryBlock b;
        for (int v : list)
            b.append (&v, 1);
        return b;
    };

    juce::MemoryBlock wrongMagic (good);
    // Only the first byte of the magic is changed.
    static_cast<char*> (wrongMagic.getData())[0] = 0x55;
    juce::MemoryBlock zeroLength (good);
    // Zeroes the declared-length field at bytes 4 to 7.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);

    juce::Random random (5);
    juce::MemoryBlock garbage (4000);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> (random.nextInt (256));
    // The header is copied from a good state, so only the text after it is invalid.
    std::memcpy (garbage.getData(), goodBytes, 8); // right magic and length, rubbish text

    // Valid wrapping, but with an unexpected root tag and a child that names a real parameter id;
    // it must not be applied.
    auto foreign = std::make_unique<juce::XmlElement> ("SomethingElse");
    foreign->createNewChildElement ("PARAM")->setAttribute ("id", "active0");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", bytes ({ 0x56, 0x43, 0x32, 0x21, 4, 0, 0, 0 }) },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "garbage text", garbage },
        { "foreign root", blobOf (*foreign) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = kyrel_test::makePreparedProcessor();
        randomise (*p, 99);
        learn (*p, referenceProfile(), targetProfile());
        // Applies a match first so an undo snapshot exists that a failed restore must keep.
        ASSERT_EQ (p->applyMatchEQ(), "");
        setParam (*p, "active40", 0.0f);
        const auto before = allRawValues (*p);
        // Any selection is overwritten: even a rejected blob recomputes it as the first active
        // slot, which is 0 after the applied match.
        p->selectedBand = 77;

        restore (*p, c.block);

        EXPECT_EQ (allRawValues (*p), before);
        EXPECT_EQ (p->selectedBand.load(), 0);
        EXPECT_TRUE (p->undoMatchEQ()); // the undo snapshot survived
        const juce::ScopedLock sl (p->matchEQ.lock);
        EXPECT_TRUE (p->matchEQ.referenceProfile.valid);
    }

    // With no band active the selection becomes "none".
    auto p = kyrel_test::makePreparedProcessor();
    // A fresh processor has no active band, so the three-byte blob leaves the selection at -1.
    p->selectedBand = 4;
    restore (*p, bytes ({ 1, 2, 3 }));
    EXPECT_EQ (p->selectedBand.load(), -1);
}

TEST (PluginState, NonFiniteParameterValuesFallBackToDefaults)
{
    auto p = kyrel_test::makePreparedProcessor();
    auto xml =
        juce::AudioProcessor::getXmlFromBinary (saveState (*p).getData(), static_cast<int> (saveState (*p).getSize()));
    ASSERT_NE (xml, nullptr);
    xml->getChildByAttribute ("id", "gain2")->setAttribute ("value", "nan");
    xml->getChildByAttribute ("id", "frequency2")->setAttribute ("value", "inf");
    xml->getChildByAttribute ("id", "output")->setAttribute ("value", "-inf");

    // Starts away from the default, so 0 afterwards shows the default was written rather than the
    // old value kept.
    setParam (*p, "gain2", 5.0f);
    restore (*p, blobOf (*xml));

    // The expected values are the parameters' defaults: gain 0, frequency 1000, output 0.
    EXPECT_EQ (plainValue (*p, "gain2"), 0.0f);
    EXPECT_EQ (plainValue (*p, "frequency2"), 1000.0f);
    EXPECT_EQ (plainValue (*p, "output"), 0.0f);
}

TEST (PluginState, RestoreClearsTheUndoSnapshot)
{
    auto p = kyrel_test::makePreparedProcessor();
    // Saved before anything is learned or applied, so this state has no active bands.
    const auto state = saveState (*p);
    learn (*p, referenceProfile(), targetProfile());
    ASSERT_EQ (p->applyMatchEQ(), "");

    restore (*p, state);
    EXPECT_FALSE (p->undoMatchEQ());
    EXPECT_TRUE (p->getActiveBandSlots().empty());
}

//==============================================================================
TEST (MatchApply, ApplyThenUndoRestoresEveryBandValueExactly)
{
    auto p = kyrel_test::makePreparedProcessor();
    randomise (*p, 2024);
    setParam (*p, "oversampling", 2.0f);
    learn (*p, referenceProfile(), targetProfile());
    const auto before = allRawValues (*p);

    ASSERT_EQ (p->applyMatchEQ(), "");

    const auto active = p->getActiveBandSlots();
    // The match always writes into 16 slots, numbered 0 to 15.
    ASSERT_EQ (active.size(), 16u);
    EXPECT_EQ (active.front(), 0);
    EXPECT_EQ (active.back(), 15);
    // The selection moves to the first matched band.
    EXPECT_EQ (p->selectedBand.load(), 0);
    for (int n = 0; n < KyrelAudioProcessor::numBandSlots; ++n)
    {
        const auto b = p->getBandParams (n);
        EXPECT_EQ (plainValue (*p, "solo" + juce::String (n)), 0.0f);
        if (n < 16)
        {
            EXPECT_EQ (b.type, FilterType::Bell);
            EXPECT_EQ (b.slope, FilterSlope::Slope12);
            EXPECT_EQ (b.channelMode, ChannelMode::Stereo);
            EXPECT_EQ (plainValue (*p, "mute" + juce::String (n)), 0.0f);
            EXPECT_NEAR (b.q, 1.1f, 1e-4f);
            // Static matched bands have range 0; dynamic ones may carry a range.
            if (!b.dynamicEnabled)
            {
                EXPECT_EQ (b.range, 0.0f);
            }
        }
        else
        {
            // Every slot past 15 has its range reset, including slots that were randomised before.
            EXPECT_EQ (b.range, 0.0f);
        }
    }

    EXPECT_TRUE (p->undoMatchEQ());
    EXPECT_EQ (allRawValues (*p), before);
    // Undo also restores the selection to the first band active before the match, slot 3.
    EXPECT_EQ (p->selectedBand.load(), 3);

    const auto afterUndo = allRawValues (*p);
    // The snapshot is used up, so a second undo returns false and changes nothing.
    EXPECT_FALSE (p->undoMatchEQ());
    EXPECT_EQ (allRawValues (*p), afterUndo);

    // Untouched defaults come back too.
    auto fresh = kyrel_test::makePreparedProcessor();
    learn (*fresh, referenceProfile(), targetProfile());
    const auto defaults = allRawValues (*fresh);
    ASSERT_EQ (fresh->applyMatchEQ(), "");
    EXPECT_TRUE (fresh->undoMatchEQ());
    EXPECT_EQ (allRawValues (*fresh), defaults);
    // With no band active after undo, the selection is -1.
    EXPECT_EQ (fresh->selectedBand.load(), -1);
}

TEST (MatchApply, FailuresChangeNothing)
{
    auto flat = match_test::makeProfile ([] (double) { return -30.0; });
    // Content only between 900 and 1100 Hz, -120 dB elsewhere; paired with the flat profile, too
    // little is shared to match.
    auto narrow = match_test::makeProfile ([] (double f) { return f > 900.0 && f < 1100.0 ? -10.0 : -120.0; });
    auto badRate = referenceProfile();
    // A rate this low is rejected with the sample-rate message.
    badRate.sampleRate = 7000.0;
    auto notFinite = referenceProfile();
    // A single NaN level makes the whole profile invalid.
    notFinite.db[40] = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::function<void (KyrelAudioProcessor&)> setUp;
        bool prepared;
        const char* expected;
    };

    const Case cases[] = {
        { "capture running", [] (KyrelAudioProcessor& p) { p.matchEQ.startCapture (MatchEQ::Capture::target); }, true,
          "Stop learning before applying Match." },
        { "no target", [] (KyrelAudioProcessor& p) { learn (p, referenceProfile(), {}); }, true,
          "Learn both reference and target first." },
        { "bad profile rate", [&] (KyrelAudioProcessor& p) { learn (p, badRate, targetProfile()); }, true,
          "Invalid spectral profile sample rate." },
        { "not prepared", [] (KyrelAudioProcessor&) {}, false, "Start audio playback before applying Match." },
        { "non-finite level", [&] (KyrelAudioProcessor& p) { learn (p, notFinite, targetProfile()); }, true,
          "Invalid spectral profile." },
        { "too little shared content", [&] (KyrelAudioProcessor& p) { learn (p, narrow, flat); }, true,
          "Not enough shared frequency content. Learn a broader passage." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An unprepared processor comes straight from make_unique and must refuse to apply.
        auto p = c.prepared ? kyrel_test::makePreparedProcessor() : std::make_unique<KyrelAudioProcessor>();
        randomise (*p, 8);
        learn (*p, referenceProfile(), targetProfile());
        if (c.prepared)
        {
            // Only prepared processors apply first, which is why undo is expected to succeed
            // exactly when c.prepared is true: a failed apply must keep the earlier snapshot.
            ASSERT_EQ (p->applyMatchEQ(), ""); // an earlier match whose undo must survive
        }
        // A change made after the snapshot, so the state now differs from it.
        setParam (*p, "gain3", 4.0f);
        // Runs after the default learn, so the case's own profiles or capture replace it.
        c.setUp (*p);
        const auto before = allRawValues (*p);

        EXPECT_EQ (p->applyMatchEQ(), c.expected);
        // A non-empty failure text passes through unchanged.
        EXPECT_EQ (p->matchResultMessage (c.expected), c.expected);
        EXPECT_EQ (allRawValues (*p), before);
        EXPECT_EQ (p->undoMatchEQ(), c.prepared);
    }
}

TEST (MatchApply, ResultMessage)
{
    auto p = kyrel_test::makePreparedProcessor();
    EXPECT_EQ (p->matchResultMessage ("Some failure."), "Some failure.");
    // An empty result means success.
    EXPECT_EQ (p->matchResultMessage (""), "Match applied. Bands are editable.");

    setParam (*p, "active4", 1.0f);
    setParam (*p, "dynamicEnabled4", 1.0f);
    setParam (*p, "dynamicEnabled5", 1.0f); // inactive slots do not count
    // Only active slots with dynamics enabled are counted: slot 4 counts, slot 5 does not, giving
    // 1.
    EXPECT_EQ (p->matchResultMessage (""), "Match applied (1 dynamic). Bands are editable.");

    setParam (*p, "bypass", 1.0f);
    EXPECT_EQ (p->matchResultMessage (""), "Match applied. Turn off Bypass to hear the correction.");
}

//==============================================================================
TEST (MatchThreaded, AudioThreadFeedsWhileTheMessageThreadDrivesTheEngine)
{
    auto p = kyrel_test::makePreparedProcessor (48000.0, 512);
    std::atomic<bool> running { true };
    // One second of noise, 48000 samples.
    const auto noise = match_test::pinkNoise (48000);

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            int offset = 0;
            while (running.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, noise.data() + offset, 512);
                // Wraps modulo 47488, so offset + 512 stays within the 48000-sample buffer.
                offset = (offset + 512) % (48000 - 512);
                p->processBlock (buffer, midi);
            }
        });

    for (int round = 0; round < 6; ++round)
    {
        // Alternates reference and target captures over the six rounds.
        p->matchEQ.startCapture (round % 2 == 0 ? MatchEQ::Capture::reference : MatchEQ::Capture::target);
        // Repeated short lock acquisitions while the audio thread is feeding, to contend for
        // matchEQ.lock.
        for (int i = 0; i < 20; ++i)
        {
            const juce::ScopedLock sl (p->matchEQ.lock);
            juce::ignoreUnused (p->matchEQ.capturedSeconds, p->matchEQ.statusMessage);
        }
        // A bounded wait, so the loop moves on even if analysis has not finished.
        p->matchEQ.waitUntilAnalysed (200);
        {
            const juce::ScopedLock sl (p->matchEQ.lock);
            // Finishes only a capture that is still running, and does so while holding the lock.
            if (p->matchEQ.captureKind != MatchEQ::Capture::none)
                p->matchEQ.finishLocked();
        }
        // Restores the processor's own state while processBlock keeps running on the other thread.
        restore (*p, saveState (*p));
        // The result is ignored; the test passes as long as every round completes.
        juce::ignoreUnused (p->applyMatchEQ());
    }

    // Stops the audio thread and joins it before p is destroyed, since the thread uses p.
    running = false;
    audio.join();
    SUCCEED();
}
