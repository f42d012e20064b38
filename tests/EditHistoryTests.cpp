/*
 * Checks the processor's undo history and its A/B compare slots. Edits are driven the way an
 * editor or host would drive them: parameter gestures, adding and removing bands, solo, slot
 * switches and match EQ. After each edit the tests snapshot every parameter value and the A/B
 * state, so that each undo and redo can be compared value for value. Gesture-free writes and state
 * loads are checked to add no step. The A/B tests save and restore through the processor's XML
 * binary form, including hand-edited and older layouts.
 */
#include "EditorTestSupport.h"
#include "MatchTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kyrel_test;

namespace
{
// Reads every parameter in getParameters order, so a given index always names the same parameter;
// the A/B test depends on this for its fixed indexes.
std::vector<float> allRawValues (KyrelAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (plainValue (p, dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID()));
    return values;
}

juce::RangedAudioParameter& param (KyrelAudioProcessor& p, const juce::String& id)
{
    // The pointer is dereferenced without a check, so the ID must exist.
    return *p.apvts.getParameter (id);
}

/** A knob drag: one gesture over several values. */
void drag (KyrelAudioProcessor& p, const juce::String& id, std::initializer_list<float> values)
{
    // setValueNotifyingHost takes a normalised value, so each plain value is converted first. The
    // single begin/end pair is expected to make the whole drag one step.
    auto& prm = param (p, id);
    prm.beginChangeGesture();
    for (auto v : values)
        prm.setValueNotifyingHost (prm.convertTo0to1 (v));
    prm.endChangeGesture();
}

/** A node drag: frequency and gain in two overlapping gestures. */
void dragNode (KyrelAudioProcessor& p, int slot, float frequency, float gain)
{
    auto& f = param (p, "frequency" + juce::String (slot));
    auto& g = param (p, "gain" + juce::String (slot));
    // Both gestures are open together and end in reverse order, and the test expects them to form
    // one 'Band 1' step. The fourth pass lands on the targets exactly: 900 x (0.5 + 0.125 x 4) =
    // 900 Hz and -6 x 0.25 x 4 = -6 dB.
    f.beginChangeGesture();
    g.beginChangeGesture();
    for (int i = 1; i <= 4; ++i)
    {
        f.setValueNotifyingHost (f.convertTo0to1 (frequency * (0.5f + 0.125f * static_cast<float> (i))));
        g.setValueNotifyingHost (g.convertTo0to1 (gain * 0.25f * static_cast<float> (i)));
    }
    g.endChangeGesture();
    f.endChangeGesture();
}

// Sets both learned profiles under the match EQ lock so that applyMatchEQ has something to match.
// The reference is louder below 300 Hz and the target is louder above 2 kHz.
void learnProfiles (KyrelAudioProcessor& p)
{
    const juce::ScopedLock sl (p.matchEQ.lock);
    p.matchEQ.referenceProfile = match_test::makeProfile ([] (double f) { return f < 300.0 ? -24.0 : -30.0; });
    p.matchEQ.targetProfile = match_test::makeProfile ([] (double f) { return f < 2000.0 ? -30.0 : -24.0; });
}

// Pairs an edit with the undo name the history should show once the edit has run.
struct Edit
{
    const char* undoName;
    std::function<void (KyrelAudioProcessor&)> run;
};
} // namespace

TEST (EditHistory, ScriptedEditsUndoAndRedoToExactlyTheValuesOfEveryStep)
{
    auto p = makePreparedProcessor();
    learnProfiles (*p);

    // Every edit must change something, and all but the last become exactly one named step. 'Undo
    // Match' runs two calls through the comma operator, a switch to B and then undoMatchEQ, so it
    // makes two steps.
    const std::vector<Edit> edits {
        { "Add Band 1", [] (auto& q) { q.addBand (250.0f); } },
        { "Gain 1",
          [] (auto& q) {
              drag (q, "gain0", { 1.0f, 2.5f, 4.75f });
          } },
        { "Band 1", [] (auto& q) { dragNode (q, 0, 900.0f, -6.0f); } },
        { "Add Band 2", [] (auto& q) { q.addBand (5000.0f); } },
        { "Filter type 2", [] (auto& q) { q.setParameterWithGesture ("filterType1", 2.0f); } },
        { "Q 2", [] (auto& q) { drag (q, "q1", { 3.3f }); } },
        { "Solo Band 2", [] (auto& q) { q.setSolo (1, true); } },
        { "Mute 1", [] (auto& q) { q.setParameterWithGesture ("mute0", 1.0f); } },
        { "Switch to B", [] (auto& q) { q.switchABSlot (ABCompare::slotB); } },
        { "Remove Band 1", [] (auto& q) { q.removeBand (0); } },
        { "Output",
          [] (auto& q) {
              drag (q, "output", { -3.0f, -4.5f });
          } },
        { "Apply Match", [] (auto& q) { ASSERT_EQ (q.applyMatchEQ(), juce::String()); } },
        { "Gain 3", [] (auto& q) { q.setParameterWithGesture ("gain2", 11.11f); } },
        { "Switch to A", [] (auto& q) { q.switchABSlot (ABCompare::slotA); } },
        { "Copy A to B", [] (auto& q) { q.copyAToB(); } },
        { "Undo Match", [] (auto& q) { q.switchABSlot (ABCompare::slotB), q.undoMatchEQ(); } },
    };

    // Snapshot 0 is taken before any edit and snapshot k+1 after edit k, so undoing edit k must
    // return snapshot k.
    std::vector<std::vector<float>> values { allRawValues (*p) };
    std::vector<ABCompare::State> slots { p->abCompare->getState() };

    for (const auto& edit : edits)
    {
        edit.run (*p);
        values.push_back (allRawValues (*p));
        slots.push_back (p->abCompare->getState());
        // An edit counts as a change if either the parameter values or the A/B slot state differ
        // from the previous snapshot.
        EXPECT_TRUE (values.back() != values[values.size() - 2] || slots.back() != slots[slots.size() - 2])
            << edit.undoName << " changed nothing";
    }

    // The last edit both switched and undid the match: two steps.
    EXPECT_EQ (p->history->getUndoName(), "Undo Match");
    // One undo takes back only the undoMatchEQ step, leaving 'Switch to B' as the next name; redo
    // then restores the end state before the full walk back.
    ASSERT_TRUE (p->undo());
    EXPECT_EQ (p->history->getUndoName(), "Switch to B");
    ASSERT_TRUE (p->redo());

    // Walks back from the last edit to the first; the 'k-- > 0' form covers index 0 with an
    // unsigned counter. The last edit needs two undos.
    for (size_t k = edits.size(); k-- > 0;)
    {
        if (k + 1 == edits.size())
        {
            ASSERT_TRUE (p->undo());
            ASSERT_TRUE (p->undo());
        }
        else
        {
            EXPECT_EQ (p->history->getUndoName(), edits[k].undoName);
            ASSERT_TRUE (p->undo());
        }
        ASSERT_EQ (allRawValues (*p), values[k]) << "after undoing " << edits[k].undoName;
        ASSERT_EQ (p->abCompare->getState(), slots[k]) << "after undoing " << edits[k].undoName;
    }

    // Once every step is undone nothing remains, which shows the history kept all of them.
    EXPECT_FALSE (p->history->canUndo());

    // Redo replays the same steps forward, again two for the final edit, and each must land on the
    // snapshot taken after that edit.
    for (size_t k = 0; k < edits.size(); ++k)
    {
        ASSERT_TRUE (p->redo());
        if (k + 1 == edits.size())
        {
            ASSERT_TRUE (p->redo());
        }
        ASSERT_EQ (allRawValues (*p), values[k + 1]) << "after redoing " << edits[k].undoName;
        ASSERT_EQ (p->abCompare->getState(), slots[k + 1]) << "after redoing " << edits[k].undoName;
    }

    EXPECT_FALSE (p->history->canRedo());
}

// Writes without a gesture, as host automation makes them, leave the last step name unchanged.
// Undoing the add then resets active0 but leaves the automated gain and output where the host put
// them.
TEST (EditHistory, HostAutomationAndStateLoadsMakeNoSteps)
{
    auto p = makePreparedProcessor();
    p->addBand (1000.0f);
    ASSERT_EQ (p->history->getUndoName(), "Add Band 1");

    // A host writes values without gestures.
    setParam (*p, "gain0", 7.0f);
    setParam (*p, "output", 2.0f);
    EXPECT_EQ (p->history->getUndoName(), "Add Band 1");

    // Undo takes back the add; the automated values stay as the host left them.
    ASSERT_TRUE (p->undo());
    EXPECT_EQ (plainValue (*p, "active0"), 0.0f);
    EXPECT_EQ (plainValue (*p, "gain0"), 7.0f);
    EXPECT_EQ (plainValue (*p, "output"), 2.0f);

    // A loaded state starts a new history.
    juce::MemoryBlock state;
    // Loading state, even the processor's own, clears both undo and redo.
    p->getStateInformation (state);
    p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_FALSE (p->history->canUndo());
    EXPECT_FALSE (p->history->canRedo());
}

// A drag from 0 to 3 and back to 0, and a solo toggled on and off inside one ScopedStep, both end
// where they began, so neither adds a step.
TEST (EditHistory, GesturesThatChangeNothingMakeNoStepAndUndoWaitsForOpenGestures)
{
    auto p = makePreparedProcessor();
    p->addBand (1000.0f);

    // A drag that ends where it began, and a momentary solo released inside one step.
    drag (*p, "gain0", { 3.0f, 0.0f });
    {
        const EditHistory::ScopedStep momentary (*p->history, "Audition");
        p->setSolo (0, true);
        p->setSolo (0, false);
    }
    EXPECT_EQ (p->history->getUndoName(), "Add Band 1");

    auto& gain = param (*p, "gain0");
    // Undo returns false while a gesture is open. Once the gesture ends, the drag becomes 'Gain 1'
    // and undo returns the gain to 0.
    gain.beginChangeGesture();
    gain.setValueNotifyingHost (gain.convertTo0to1 (5.0f));
    EXPECT_FALSE (p->undo()) << "undo in the middle of a drag";
    gain.endChangeGesture();
    EXPECT_EQ (p->history->getUndoName(), "Gain 1");
    EXPECT_TRUE (p->undo());
    EXPECT_EQ (plainValue (*p, "gain0"), 0.0f);
}

// The gains step by 0.5 from -9.75 to 9.75 and wrap, so no two consecutive edits set the same
// value and all 150 become steps that undo back to the start.
TEST (EditHistory, KeepsAtLeastAHundredStepsAndANewEditDropsTheRedoBranch)
{
    auto p = makePreparedProcessor();
    p->addBand (1000.0f);
    const auto start = allRawValues (*p);

    for (int i = 1; i <= 150; ++i)
        p->setParameterWithGesture ("gain0", static_cast<float> (i % 40) * 0.5f - 9.75f);

    int undone = 0;
    while (undone < 150 && p->undo())
        ++undone;
    EXPECT_EQ (undone, 150);
    EXPECT_EQ (allRawValues (*p), start);

    // After one redo, 149 redo steps remain; the new edit to q0 discards all of them.
    ASSERT_TRUE (p->redo());
    p->setParameterWithGesture ("q0", 2.0f);
    EXPECT_FALSE (p->history->canRedo());
    EXPECT_EQ (p->history->getUndoName(), "Q 1");
}

// Undoing the add of the selected second band moves selection to the remaining band 0. Undoing the
// first add leaves no band, so selection becomes -1, and redo selects the re-added band 0.
TEST (EditHistory, UndoOfARemovedBandSelectsAnActiveBand)
{
    auto p = makePreparedProcessor();
    p->addBand (100.0f);
    p->addBand (200.0f);
    ASSERT_EQ (p->selectedBand.load(), 1);
    ASSERT_TRUE (p->undo()); // the second band goes away while selected
    EXPECT_EQ (p->selectedBand.load(), 0);
    ASSERT_TRUE (p->undo());
    EXPECT_EQ (p->selectedBand.load(), -1);
    ASSERT_TRUE (p->redo());
    EXPECT_EQ (p->selectedBand.load(), 0);
}

//==============================================================================
namespace
{
// State goes through the processor's own save and load, as a host would do it.
juce::MemoryBlock saveState (KyrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (KyrelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

// The slots hold band parameters and the output. Oversampling and auto gain are global, so values
// set while B is active remain after switching back to A.
TEST (ABCompare, SlotsHoldEveryBandParameterAndTheOutputButNotTheGlobalSwitches)
{
    auto p = makePreparedProcessor();
    addBandAt (*p, 3, 0, 500.0f, 4.0f);
    setParam (*p, "output", -2.0f);
    const auto a = allRawValues (*p);

    p->switchABSlot (ABCompare::slotB);
    EXPECT_EQ (allRawValues (*p), a) << "B starts as a copy of A";

    addBandAt (*p, 7, 1, 80.0f, -3.0f);
    setParam (*p, "output", 1.5f);
    setParam (*p, "oversampling", 2.0f);
    setParam (*p, "autoGain", 1.0f);
    const auto b = allRawValues (*p);

    p->switchABSlot (ABCompare::slotA);
    auto expectedA = a;
    expectedA[2] = 2.0f;    // oversampling stays as it is
    expectedA[1603] = 1.0f; // and so does auto gain
    EXPECT_EQ (allRawValues (*p), expectedA);
    EXPECT_EQ (p->abCompare->getActive(), ABCompare::slotA);

    p->switchABSlot (ABCompare::slotB);
    EXPECT_EQ (allRawValues (*p), b);

    // Copy A to B while B is active: B's parameters take A's values.
    p->copyAToB();
    // copyAToB while B is active loads A's values into the live parameters, with the global values
    // as they stand, and keeps B active.
    EXPECT_EQ (allRawValues (*p), expectedA);
    EXPECT_EQ (p->abCompare->getActive(), ABCompare::slotB);
}

// Saved state keeps both slots and which one is active: the restored processor comes up on B, and
// switching to A gives A's values.
TEST (ABCompare, StateKeepsBothSlotsAndOlderStatesLoadIntoAWithBACopy)
{
    auto p = makePreparedProcessor();
    addBandAt (*p, 0, 0, 500.0f, 4.0f);
    p->switchABSlot (ABCompare::slotB);
    addBandAt (*p, 1, 2, 8000.0f, 2.0f);
    const auto b = allRawValues (*p);
    p->switchABSlot (ABCompare::slotA);
    const auto a = allRawValues (*p);
    p->switchABSlot (ABCompare::slotB);

    auto restored = makePreparedProcessor();
    restore (*restored, saveState (*p));
    EXPECT_EQ (allRawValues (*restored), b);
    EXPECT_EQ (restored->abCompare->getActive(), ABCompare::slotB);
    restored->switchABSlot (ABCompare::slotA);
    EXPECT_EQ (allRawValues (*restored), a);

    // The same state without the slots, as older versions saved it: A holds it, B is a copy.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saveState (*p).getData(), (int) saveState (*p).getSize());
    ASSERT_NE (xml, nullptr);
    xml->deleteAllChildElementsWithTagName (ABCompare::xmlTag);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    auto legacy = makePreparedProcessor();
    // The processor is on B before the older-layout load, which must still return it to A and make
    // B a copy of the loaded values.
    legacy->switchABSlot (ABCompare::slotB);
    restore (*legacy, old);
    EXPECT_EQ (legacy->abCompare->getActive(), ABCompare::slotA);
    EXPECT_EQ (allRawValues (*legacy), b);
    legacy->switchABSlot (ABCompare::slotB);
    EXPECT_EQ (allRawValues (*legacy), b);
}

// Edits the saved slot element: marks B active, writes NaN to gain0 and 1e9 to frequency0, sets q0
// to a valid 2.5, and adds a VALUE that names no parameter.
TEST (ABCompare, DamagedSlotValuesReadAsTheActiveOnes)
{
    auto p = makePreparedProcessor();
    addBandAt (*p, 0, 0, 500.0f, 4.0f);
    p->switchABSlot (ABCompare::slotB);
    p->switchABSlot (ABCompare::slotA);

    auto xml = juce::AudioProcessor::getXmlFromBinary (saveState (*p).getData(), (int) saveState (*p).getSize());
    ASSERT_NE (xml, nullptr);
    auto* slots = xml->getChildByName (ABCompare::xmlTag);
    ASSERT_NE (slots, nullptr);
    slots->setAttribute ("active", "B");
    for (auto* value : slots->getChildWithTagNameIterator ("VALUE"))
    {
        const auto id = value->getStringAttribute ("id");
        if (id == "gain0")
            value->setAttribute ("value", "nan");
        else if (id == "frequency0")
            value->setAttribute ("value", 1.0e9);
        else if (id == "q0")
            value->setAttribute ("value", 2.5);
    }
    slots->createNewChildElement ("VALUE")->setAttribute ("id", "noSuchParameter");
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

    auto restored = makePreparedProcessor();
    restore (*restored, damaged);
    EXPECT_EQ (restored->abCompare->getActive(), ABCompare::slotB);
    restored->switchABSlot (ABCompare::slotA);
    // The NaN gain and the out-of-range frequency fall back to the live values, 4 dB and 500 Hz,
    // while the valid 2.5 for q0 is kept; the unknown ID does not stop the load.
    EXPECT_EQ (plainValue (*restored, "gain0"), 4.0f);
    EXPECT_EQ (plainValue (*restored, "frequency0"), 500.0f);
    EXPECT_EQ (plainValue (*restored, "q0"), 2.5f);
}
