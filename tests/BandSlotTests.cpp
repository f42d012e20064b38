/*
 * Exercises band-slot management on the processor. addBand, removeBand and setSolo change per-slot
 * parameters such as active, frequency, range and solo, and the atomic selectedBand.
 * getBandParams, getActiveBandSlots and plainValue read these back. Most tests build a fresh
 * KyrelAudioProcessor, and activate switches slots on through their parameters without going
 * through addBand. Further tests check bus layouts and fixed properties, that a re-added slot
 * processes from cleared memories, and that band edits racing processBlock on another thread
 * complete.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kyrel_test::plainValue;
using kyrel_test::setParam;

namespace
{
void activate (KyrelAudioProcessor& p, std::initializer_list<int> slots)
{
    // Sets only "activeN"; selectedBand and the slot's frequency are left as they were.
    for (int s : slots)
        setParam (p, "active" + juce::String (s), 1.0f);
}
} // namespace

TEST (BandSlots, AddBandPicksLowestFreeSlotAndDefaultFrequency)
{
    struct Case
    {
        std::vector<int> activeBefore;
        float requested;
        int expectedSlot;
        float expectedFrequency;
    };

    // The default frequency depends on how many slots are active: none → 100 Hz, one → 200 Hz,
    // three → 800 Hz, eight → 100 Hz again. The slot is the lowest inactive one, so {0, 1, 5}
    // gives slot 2. Explicit requests clamp into 20 Hz..20 kHz.
    const Case cases[] = {
        { {}, 0.0f, 0, 100.0f },
        { { 0, 1, 5 }, 0.0f, 2, 800.0f },                // three active: table entry 3
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, 0.0f, 8, 100.0f }, // eight active wraps to the start
        { { 1 }, -5.0f, 0, 200.0f },                     // negative means "choose for me"
        { {}, 5.0f, 0, 20.0f },                          // clamped to the range
        { {}, 30000.0f, 0, 20000.0f },
        { { 0 }, 2500.0f, 1, 2500.0f },
    };

    for (const auto& c : cases)
    {
        KyrelAudioProcessor p;
        for (int s : c.activeBefore)
            activate (p, { s });

        p.addBand (c.requested);

        SCOPED_TRACE (c.expectedSlot);
        // addBand selects the slot it switched on.
        EXPECT_EQ (p.selectedBand.load(), c.expectedSlot);
        EXPECT_TRUE (p.getBandParams (c.expectedSlot).active);
        // The 0.05 Hz tolerance allows for the round trip through the parameter's normalised
        // value.
        EXPECT_NEAR (p.getBandParams (c.expectedSlot).frequency, c.expectedFrequency, 0.05f);
        EXPECT_EQ (p.getActiveBandSlots().size(), c.activeBefore.size() + 1);
    }
}

TEST (BandSlots, AddBandWithAllSlotsActiveChangesNothing)
{
    KyrelAudioProcessor p;
    for (int s = 0; s < KyrelAudioProcessor::numBandSlots; ++s)
        activate (p, { s });
    // A marker value: a refused addBand must not move the selection.
    p.selectedBand = 42;
    setParam (p, "frequency0", 300.0f);

    p.addBand (1000.0f);

    EXPECT_EQ (p.selectedBand.load(), 42);
    // Still every slot and no more: nothing was added.
    EXPECT_EQ (p.getActiveBandSlots().size(), 100u);
    EXPECT_NEAR (plainValue (p, "frequency0"), 300.0f, 0.05f);
}

TEST (BandSlots, ReAddedSlotKeepsSettingsButRangeIsReset)
{
    KyrelAudioProcessor p;
    p.addBand (500.0f);
    setParam (p, "gain0", -7.5f);
    setParam (p, "q0", 3.0f);
    setParam (p, "filterType0", 2.0f);
    setParam (p, "dynamicEnabled0", 1.0f);
    setParam (p, "threshold0", -40.0f);
    // A non-zero range, so its reset by addBand can be seen.
    setParam (p, "range0", 6.0f);

    p.removeBand (0);
    EXPECT_FALSE (p.getBandParams (0).active);
    // The range survives removeBand; only re-adding the slot resets it.
    EXPECT_FLOAT_EQ (p.getBandParams (0).range, 6.0f); // removing changes nothing but "active"

    // With nothing active, slot 0 is lowest free again and the default frequency is 100 Hz.
    p.addBand (0.0f);
    const auto b = p.getBandParams (0);
    EXPECT_TRUE (b.active);
    EXPECT_NEAR (b.gain, -7.5f, 1e-4f);
    EXPECT_NEAR (b.q, 3.0f, 1e-3f);
    // filterType value 2 is HighShelf.
    EXPECT_EQ (b.type, FilterType::HighShelf);
    EXPECT_TRUE (b.dynamicEnabled);
    EXPECT_NEAR (b.threshold, -40.0f, 1e-4f);
    // Range is the only setting addBand resets; frequency is re-chosen as for a new band.
    EXPECT_FLOAT_EQ (b.range, 0.0f);
    EXPECT_NEAR (b.frequency, 100.0f, 0.05f);
}

TEST (BandSlots, RemoveBandMovesSelectionOnlyWhenTheSelectedBandGoes)
{
    KyrelAudioProcessor p;
    activate (p, { 2, 5, 9 });

    p.selectedBand = 5;
    p.removeBand (9); // another band: selection stays
    EXPECT_EQ (p.selectedBand.load(), 5);

    p.removeBand (5); // the selected band: lowest remaining
    EXPECT_EQ (p.selectedBand.load(), 2);

    // -1 marks that no band is selected.
    p.removeBand (2); // the last one: none
    EXPECT_EQ (p.selectedBand.load(), -1);
    EXPECT_TRUE (p.getActiveBandSlots().empty());
}

TEST (BandSlots, RemoveBandIgnoresInactiveAndOutOfRangeSlots)
{
    KyrelAudioProcessor p;
    activate (p, { 3 });
    p.selectedBand = 7;

    // -1 and 100 are out of range; 7 and 0 are inactive, and 7 is even the selected slot.
    for (int slot : { -1, 100, 7, 0 })
        p.removeBand (slot);

    EXPECT_EQ (p.getActiveBandSlots(), std::vector<int> { 3 });
    EXPECT_EQ (p.selectedBand.load(), 7); // an inactive selected slot is not "removed"
}

TEST (BandSlots, SetSoloOnlyActsOnActiveSlotsAndAllowsSeveral)
{
    KyrelAudioProcessor p;
    activate (p, { 1, 4 });

    // Solos are not exclusive: several active bands may be soloed together.
    p.setSolo (1, true);
    p.setSolo (4, true);
    p.setSolo (2, true);   // inactive
    p.setSolo (-1, true);  // out of range
    p.setSolo (100, true); // out of range

    // Solo is a switch parameter, so its plain value is compared against 0.5.
    EXPECT_GE (plainValue (p, "solo1"), 0.5f);
    EXPECT_GE (plainValue (p, "solo4"), 0.5f);
    EXPECT_LT (plainValue (p, "solo2"), 0.5f);

    p.setSolo (1, false);
    EXPECT_LT (plainValue (p, "solo1"), 0.5f);
    EXPECT_GE (plainValue (p, "solo4"), 0.5f);
}

TEST (BandSlots, BandOperationsAreHostGestures)
{
    // Counts the host gesture callbacks that band operations send.
    struct GestureCounter : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } counter;

    KyrelAudioProcessor p;
    p.addListener (&counter);
    p.addBand (0.0f);    // frequency, active, range
    p.setSolo (0, true); // solo
    p.removeBand (0);    // active
    p.removeListener (&counter);

    // 3 gestures from addBand, 1 from setSolo and 1 from removeBand. Each begin is matched by an
    // end.
    EXPECT_EQ (counter.begins, 5);
    EXPECT_EQ (counter.ends, 5);
}

TEST (BusLayouts, MonoAndStereoInEqualOutOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    // Only equal mono or stereo input and output pass. A different channel set, a mismatch or
    // disabled buses are refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::quadraphonic(), Set::stereo(), false },
    };

    KyrelAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, FixedProperties)
{
    KyrelAudioProcessor p;
    EXPECT_EQ (p.getName(), "Kyrel EQ");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());
    EXPECT_EQ (p.getBypassParameter(), p.apvts.getParameter ("bypass"));
    // A fresh processor starts with a stereo layout.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

// A slot added while audio runs must start from cleared memories at its first processed sample.
TEST (BandSlots, AddedSlotStartsFromClearedStateAtItsFirstBlock)
{
    auto p = kyrel_test::makePreparedProcessor (48000.0, 256);
    auto& band = p->bands[0];
    // Plants stale non-zero filter and detector memories in inactive slot 0, which addBand takes
    // next.
    band.mainFilter.stages[0].ic1eq = 0.5f;
    band.mainFilter.stages[0].ic2eq = -0.25f;
    band.rightFilter.onePoleState = 0.3f;
    band.detector.envelope = 0.9f;
    band.detector.meanSquare = 0.8f;
    band.detector.reductionDb = 12.0f;
    band.dynamicReductionDb = 12.0f;

    // A +12 dB bell would make any leftover memory audible in an otherwise silent output.
    setParam (*p, "gain0", 12.0f);
    p->addBand (1000.0f);

    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    juce::MidiBuffer midi;
    // The clearing happens on this first block after addBand, as the cleared resetRequested flag
    // below shows.
    p->processBlock (silence, midi);

    // Stale memories would ring out of a +12 dB bell fed with silence.
    EXPECT_EQ (silence.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (band.mainFilter.stages[0].ic1eq, 0.0f);
    EXPECT_EQ (band.mainFilter.stages[0].ic2eq, 0.0f);
    EXPECT_EQ (band.rightFilter.onePoleState, 0.0f);
    EXPECT_EQ (band.detector.envelope, 0.0f);
    EXPECT_EQ (band.detector.meanSquare, 0.0f);
    EXPECT_EQ (band.detector.reductionDb, 0.0f);
    EXPECT_EQ (band.dynamicReductionDb.load(), 0.0f);
    EXPECT_FALSE (band.resetRequested.load());
}

// Band operations on the message thread race the audio thread's processing. Run under
// ThreadSanitizer (-DKYREL_SANITIZE=thread) this must produce no report.
TEST (BandSlots, AddAndRemoveWhileProcessingThreaded)
{
    auto p = kyrel_test::makePreparedProcessor (48000.0, 128);
    // Six active dynamic bands at +6 dB, so filters and detectors are both busy during the race.
    for (int s = 0; s < 6; ++s)
    {
        p->addBand (0.0f);
        setParam (*p, "dynamicEnabled" + juce::String (s), 1.0f);
        setParam (*p, "gain" + juce::String (s), 6.0f);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Audio thread: processes blocks of fresh noise until told to stop, counting each one.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            juce::Random rng (1);
            while (!stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                        buffer.setSample (ch, i, rng.nextFloat() * 0.5f - 0.25f);
                p->processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    // Each round adds a band, toggles a solo on slots 0 to 5 and removes one of slots 0 to 6, so
    // slots keep changing state.
    for (int round = 0; round < 300; ++round)
    {
        p->addBand (0.0f);
        p->setSolo (round % 6, round % 2 == 0);
        p->removeBand (round % 7);
        // Every 50 rounds this waits until the audio thread has done at least round/10 blocks, for
        // example 20 blocks at round 200. This keeps both threads running at the same time.
        if (round % 50 == 0)
            while (blocks.load() < round / 10)
                std::this_thread::yield();
    }

    stop = true;
    // Joined before the check, so the block count is final and no thread outlives the processor.
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}
