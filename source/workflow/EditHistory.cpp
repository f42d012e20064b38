/*
 * Turns parameter change gestures and named steps into steps on a juce::UndoManager. A gesture
 * start stores the parameter's plain value in pendingBefore. When the last open gesture and the
 * last open named step have both closed, commit compares those values, and the A/B state saved by
 * beginStep, with the current ones and records only what differs. Undo and redo go through apply,
 * which sets the applying flag so that its own writes, which are gestures too, are not recorded
 * again.
 */
#include "workflow/EditHistory.h"

namespace
{
// Change stores plain values; apply converts them back with convertTo0to1.
float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

// Without a MessageManager instance no thread counts as the message thread, so gestures are
// ignored.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** The band slot in a band parameter's ID ("gain7" is 7), or -1 for a global parameter. */
int bandSlotOf (const juce::String& id)
{
    // getTrailingIntValue gives 0 when there are no trailing digits, so the last-character check
    // tells "output" (-1) apart from "gain0" (0).
    const auto digits = id.getTrailingIntValue();
    return id.isNotEmpty() && juce::CharacterFunctions::isDigit (id.getLastCharacter()) ? digits : -1;
}
} // namespace

//==============================================================================
class EditHistory::Step : public juce::UndoableAction
{
public:
    Step (EditHistory& h, std::vector<Change> c, std::optional<ABCompare::State> before,
          std::optional<ABCompare::State> after)
        : history (h)
        , changes (std::move (c))
        , slotsBefore (std::move (before))
        , slotsAfter (std::move (after))
    {
    }

    // UndoManager::perform calls this once at once. Returning true without writing keeps the live
    // values, and later calls are redos.
    bool perform() override
    {
        // The first perform is the edit itself, which already happened.
        if (std::exchange (firstPerform, false))
            return true;

        history.apply (changes, slotsAfter, true);
        return true;
    }

    bool undo() override
    {
        history.apply (changes, slotsBefore, false);
        return true;
    }

    int getSizeInUnits() override
    {
        // commit sets both states or neither, so slotsAfter is present whenever slotsBefore is.
        // Each change and each stored slot value costs one unit against the manager's unit limit.
        const auto slotValues = slotsBefore ? slotsBefore->inactive.size() + slotsAfter->inactive.size() : size_t { 0 };
        return 1 + static_cast<int> (changes.size() + slotValues);
    }

private:
    EditHistory& history;
    std::vector<Change> changes;
    std::optional<ABCompare::State> slotsBefore, slotsAfter;
    bool firstPerform = true;
};

//==============================================================================
EditHistory::EditHistory (juce::AudioProcessor& p, ABCompare& ab)
    : processor (p)
    , slots (ab)
{
    for (auto* param : processor.getParameters())
    {
        // Parameters that are not ranged give a null entry, which keeps indices aligned with the
        // processor's; gestures on them are ignored.
        parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (param));
        param->addListener (this);
    }

    // One flag per parameter, so that a repeated start or end for the same parameter cannot
    // unbalance openGestures.
    gestureOpen.assign (parameters.size(), false);
}

EditHistory::~EditHistory()
{
    for (auto* param : processor.getParameters())
        param->removeListener (this);
}

void EditHistory::parameterGestureChanged (int parameterIndex, bool starting)
{
    // While apply runs, applying is true, so the gestures it opens itself are not recorded as new
    // steps.
    if (applying || !onMessageThread() || parameterIndex < 0 ||
        parameterIndex >= static_cast<int> (parameters.size()) || parameters[(size_t) parameterIndex] == nullptr)
        return;

    const auto i = static_cast<size_t> (parameterIndex);

    if (starting)
    {
        // This runs on every start, even a repeated one; noteBefore keeps only the first value.
        noteBefore (parameterIndex);

        if (!gestureOpen[i])
        {
            gestureOpen[i] = true;
            ++openGestures;
        }
        return;
    }

    // An end with no matching start is dropped, so openGestures never goes below zero.
    if (!gestureOpen[i])
        return;

    gestureOpen[i] = false;
    // Overlapping gestures and an enclosing named step all close before a single commit.
    if (--openGestures == 0 && openSteps == 0)
        commit();
}

void EditHistory::noteBefore (int parameterIndex)
{
    // Only the first value seen in a step counts: that is what undo goes back to.
    if (pendingBefore.count (parameterIndex) == 0)
        pendingBefore[parameterIndex] = plainValue (*parameters[static_cast<size_t> (parameterIndex)]);
}

void EditHistory::beginStep (const juce::String& name)
{
    if (applying)
        return;

    // Only the outermost open stores the name and the A/B state; nested opens only count.
    if (openSteps++ == 0)
    {
        stepName = name;
        slotsBefore = slots.getState();
    }
}

void EditHistory::endStep()
{
    // An unmatched close is ignored, so openSteps stays at zero or above.
    if (applying || openSteps == 0)
        return;

    if (--openSteps == 0 && openGestures == 0)
        commit();
}

void EditHistory::commit()
{
    std::vector<Change> changes;

    // std::map yields the changes in parameter index order. Values that ended where they began,
    // such as a click with no drag, are dropped; the comparison is exact.
    for (const auto& [index, before] : pendingBefore)
    {
        const auto after = plainValue (*parameters[static_cast<size_t> (index)]);
        if (after != before)
            changes.push_back ({ index, before, after });
    }

    std::optional<ABCompare::State> before, after;
    // The A/B state is kept only for a named step whose slots actually changed.
    if (slotsBefore && *slotsBefore != slots.getState())
    {
        before = std::move (slotsBefore);
        after = slots.getState();
    }

    // The name is taken before stepName is cleared below.
    auto name = stepName.isNotEmpty() ? stepName : describe (changes);
    pendingBefore.clear();
    slotsBefore.reset();
    stepName.clear();

    // The pending state has already been cleared, so an empty step still leaves the next one
    // starting fresh.
    if (changes.empty() && !before)
        return;

    undoManager.beginNewTransaction (name);
    undoManager.perform (new Step (*this, std::move (changes), std::move (before), std::move (after)));
}

juce::String EditHistory::describe (const std::vector<Change>& changes) const
{
    // The name is cut to 64 characters.
    if (changes.size() == 1)
        return parameters[static_cast<size_t> (changes.front().index)]->getName (64);

    // Example: gain3 and frequency3 both give slot 3, so the step is named "Band 4". Adding
    // "output" (-1) makes it "Edit", and so does an A/B-only step with no changes.
    const auto slot = changes.empty() ? -1 : bandSlotOf (parameters[(size_t) changes.front().index]->getParameterID());
    for (const auto& c : changes)
        if (bandSlotOf (parameters[static_cast<size_t> (c.index)]->getParameterID()) != slot)
            return "Edit";

    return slot >= 0 ? "Band " + juce::String (slot + 1) : "Edit";
}

void EditHistory::apply (const std::vector<Change>& changes, const std::optional<ABCompare::State>& slotsState,
                         bool forward)
{
    // Sets applying for the whole call and restores it on return.
    const juce::ScopedValueSetter<bool> quiet (applying, true);

    // Each write is a complete gesture, which parameterGestureChanged skips because applying is
    // set.
    auto write = [] (juce::RangedAudioParameter& p, float value)
    {
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        p.endChangeGesture();
    };

    // Bands that go away stop first and bands that come back start last.
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& c : changes)
        {
            auto& p = *parameters[static_cast<size_t> (c.index)];
            const auto value = forward ? c.after : c.before;
            const bool bandSwitch = p.getParameterID().startsWith ("active");
            // Pass 0 writes band switches turning off, pass 1 every other parameter, and pass 2
            // switches turning on. So undoing a band's removal writes its settings before the band
            // starts.
            const int wanted = !bandSwitch ? 1 : (value >= 0.5f ? 2 : 0);

            if (wanted == pass)
                write (p, value);
        }

    // The A/B state is restored after the parameter values.
    if (slotsState)
        slots.setState (*slotsState);

    if (onApplied)
        onApplied();
}

bool EditHistory::canUndo() const
{
    return undoManager.canUndo();
}

bool EditHistory::canRedo() const
{
    return undoManager.canRedo();
}

juce::String EditHistory::getUndoName() const
{
    return canUndo() ? undoManager.getUndoDescription() : juce::String();
}

juce::String EditHistory::getRedoName() const
{
    return canRedo() ? undoManager.getRedoDescription() : juce::String();
}

bool EditHistory::undo()
{
    // Refused while a gesture or named step is open, so the step in progress cannot be undone
    // halfway.
    return !isRecording() && undoManager.undo();
}

bool EditHistory::redo()
{
    return !isRecording() && undoManager.redo();
}

void EditHistory::clear()
{
    undoManager.clearUndoHistory();
}
