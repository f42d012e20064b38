/*
 * Google Test cases for the band editor panel, run against a processor from makePreparedProcessor.
 * The fixture opens a panel at the size the editor gives it. It moves the selection by storing
 * selectedBand and then calling timerCallback by hand, so the panel changes only on ticks the test
 * chooses. Bands are added and selected before open(), and the new panel shows that band at once.
 * Each test moves controls with synchronous notifications, reads plain parameter values back, and
 * checks layout bounds with worked arithmetic.
 */
#include "BandEditor.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace kyrel_test;

namespace
{
// The panel alone, at the size the editor gives it at 1080 x 654.
struct BandPanel : ::testing::Test
{
    // Google Test builds a new fixture for each test, so every test starts from a freshly prepared
    // processor with no bands.
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    std::unique_ptr<BandEditor> panel;

    // The default size gives an inner area of 999 x 156, inset 14 and 10 from the edges. The
    // layout expectations below are computed from it.
    void open (int width = 1027, int height = 176)
    {
        // The panel keeps a reference to the processor. Declaring p before panel means p is
        // destroyed after it.
        panel = std::make_unique<BandEditor> (*p);
        panel->setSize (width, height);
    }

    // This mirrors the real flow: the processor's selection is read only in timerCallback.
    void select (int slot)
    {
        p->selectedBand.store (slot);
        panel->timerCallback();
    }

    juce::String header() const { return panel->headerLabel.getText(); }

    // These are the controls that must all hide when no band is bound. Each failure message names
    // the control through getName.
    std::vector<juce::Component*> bandControls() const
    {
        auto& e = *panel;
        return { &e.headerLabel,    &e.typeBox,       &e.channelBox, &e.frequencyKnob,  &e.gainKnob,
                 &e.qKnob,          &e.dynamicButton, &e.soloButton, &e.muteButton,     &e.removeButton,
                 &e.frequencyLabel, &e.thresholdKnob, &e.rangeKnob,  &e.thresholdLabel, &e.rangeKnobLabel };
    }

    // These are the six knobs and their captions that the dynamic switch enables and disables
    // together.
    std::vector<juce::Component*> dynamicControls() const
    {
        auto& e = *panel;
        return { &e.thresholdKnob,  &e.ratioKnob,  &e.attackKnob,  &e.releaseKnob,  &e.kneeKnob,  &e.rangeKnob,
                 &e.thresholdLabel, &e.ratioLabel, &e.attackLabel, &e.releaseLabel, &e.kneeLabel, &e.rangeKnobLabel };
    }
};
} // namespace

TEST_F (BandPanel, FollowsTheSelectionOnItsTickAndRebindsEveryControl)
{
    // Slots 2 and 5 are the only active slots, so slot 5 counts as the second band.
    addBandAt (*p, 2, 0, 500.0f, 3.0f);
    addBandAt (*p, 5, 2, 4000.0f, -6.0f);
    p->selectedBand.store (5);
    open();

    EXPECT_EQ (header(), "Band 2"); // numbered by position among the active bands
    EXPECT_DOUBLE_EQ (panel->gainKnob.getValue(), -6.0);
    EXPECT_EQ (panel->typeBox.getText(), "High Shelf");

    // The panel is still bound to slot 5 here. Only the tick rebinds it.
    p->selectedBand.store (2);
    EXPECT_EQ (header(), "Band 2"); // nothing changes before the next tick
    panel->timerCallback();
    EXPECT_EQ (header(), "Band 1");
    EXPECT_DOUBLE_EQ (panel->gainKnob.getValue(), 3.0);
    EXPECT_EQ (panel->typeBox.getText(), "Bell");

    // The knobs now write slot 2 only; slot 5 lost its attachments.
    panel->gainKnob.setValue (-12.0, juce::sendNotificationSync);
    // Item index 2 reaches the parameter as the plain value 2.
    panel->channelBox.setSelectedItemIndex (2, juce::sendNotificationSync);
    panel->muteButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "gain2"), -12.0f);
    EXPECT_FLOAT_EQ (plainValue (*p, "channelMode2"), 2.0f);
    EXPECT_FLOAT_EQ (plainValue (*p, "mute2"), 1.0f);
    // Slot 5 keeps its old values, which shows its attachments were released rather than shared.
    EXPECT_FLOAT_EQ (plainValue (*p, "gain5"), -6.0f);
    EXPECT_FLOAT_EQ (plainValue (*p, "mute5"), 0.0f);

    // A value typed into a knob's box goes through the parameter's own text parsing.
    auto* box = valueBoxOf (panel->frequencyKnob);
    ASSERT_NE (box, nullptr);
    // The frequency box is given plain text with no unit.
    typeIntoLabel (*box, "2500");
    EXPECT_NEAR (plainValue (*p, "frequency2"), 2500.0f, 0.05f);

    // A double-click returns a knob to its parameter's default.
    panel->gainKnob.mouseDoubleClick (mouseAt (panel->gainKnob, {}, 2));
    // The double-click resets gain2 from -12 back to 0 dB.
    EXPECT_FLOAT_EQ (plainValue (*p, "gain2"), 0.0f);
}

TEST_F (BandPanel, RemoveMovesToTheLowestRemainingBandAndTheLastRemovalLeavesOnlyAddBand)
{
    // The three bands are shown as Band 1, 2 and 3, and slot 4 is the middle one.
    for (int slot : { 1, 4, 7 })
        addBandAt (*p, slot);
    p->selectedBand.store (4);
    open();
    ASSERT_EQ (header(), "Band 2");
    ASSERT_EQ (panel->currentSlot, 4);

    panel->removeButton.onClick();
    EXPECT_EQ (panel->currentSlot, 4); // the processor moves the selection; the panel follows on its tick
    panel->timerCallback();
    // After slot 4 is removed, slots 1 and 7 remain and the lowest, slot 1, is selected.
    EXPECT_EQ (panel->currentSlot, 1);
    EXPECT_EQ (header(), "Band 1");

    panel->removeButton.onClick();
    panel->timerCallback();
    // Removing slot 1 leaves only slot 7, which now numbers as Band 1.
    EXPECT_EQ (panel->currentSlot, 7);
    EXPECT_EQ (header(), "Band 1");

    panel->removeButton.onClick();
    panel->timerCallback();
    EXPECT_EQ (panel->currentSlot, -1);
    EXPECT_TRUE (p->getActiveBandSlots().empty());
    EXPECT_TRUE (panel->addButton.isVisible());
    // A 120 x 26 button centred in the 999 x 156 inner area: x = 14 + 439 = 453, y = 10 + 65 = 75.
    EXPECT_EQ (panel->addButton.getBounds(), juce::Rectangle<int> (14 + (999 - 120) / 2, 10 + (156 - 26) / 2, 120, 26));
    for (auto* c : bandControls())
        EXPECT_FALSE (c->isVisible()) << c->getName();
    EXPECT_FALSE (panel->slopeBox.isVisible());

    // "Remove" with nothing bound does nothing.
    panel->removeButton.onClick();

    // Adding only works after the removals above have freed every slot.
    panel->addButton.onClick();
    panel->timerCallback();
    EXPECT_EQ (panel->currentSlot, 0); // the lowest free slot
    EXPECT_EQ (header(), "Band 1");
    EXPECT_FALSE (panel->addButton.isVisible());
    EXPECT_TRUE (panel->removeButton.isVisible());
}

TEST_F (BandPanel, HighAndLowPassShowTheSlopeBoxAndSplitTheComboRowInThirds)
{
    addBandAt (*p, 0, 0);
    p->selectedBand.store (0);
    open();

    // A Bell band: type and channel in two halves of L = 430.
    EXPECT_FALSE (panel->slopeBox.isVisible());
    // The inner combo row runs from 16 to 442, 426 pixels wide: 211 + 4 + 211.
    EXPECT_EQ (panel->typeBox.getBounds(), juce::Rectangle<int> (16, 32, 211, 24));
    EXPECT_EQ (panel->channelBox.getBounds(), juce::Rectangle<int> (231, 32, 211, 24));

    // Filter type 3 is one of the two types that carry a slope.
    panel->typeBox.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "filterType0"), 3.0f);
    EXPECT_FALSE (panel->slopeBox.isVisible()); // up to one tick late
    panel->timerCallback();
    EXPECT_TRUE (panel->slopeBox.isVisible());
    // In thirds, (426 - 8) / 3 = 139, and the leftover pixel goes to the channel box, which is 140
    // wide.
    EXPECT_EQ (panel->typeBox.getBounds(), juce::Rectangle<int> (16, 32, 139, 24));
    EXPECT_EQ (panel->slopeBox.getBounds(), juce::Rectangle<int> (159, 32, 139, 24));
    EXPECT_EQ (panel->channelBox.getBounds(), juce::Rectangle<int> (302, 32, 140, 24));

    panel->slopeBox.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "filterSlope0"), 3.0f);

    // Types 0 to 2 have no slope and types 3 and 4 do. Gain is disabled exactly when the slope box
    // shows.
    const struct
    {
        int type;
        bool slope;
    } cases[] = { { 0, false }, { 1, false }, { 2, false }, { 3, true }, { 4, true } };
    for (const auto& c : cases)
    {
        // setParam changes the type without touching the panel, so only the tick can update the
        // layout.
        setParam (*p, "filterType0", static_cast<float> (c.type));
        panel->timerCallback();
        EXPECT_EQ (panel->slopeBox.isVisible(), c.slope) << "type " << c.type;
        EXPECT_EQ (panel->gainKnob.isEnabled(), !c.slope) << "passes have no gain; type " << c.type;
        EXPECT_EQ (panel->gainLabel.isEnabled(), !c.slope) << "type " << c.type;
        EXPECT_EQ (panel->typeBox.getWidth(), c.slope ? 139 : 211) << "type " << c.type;
    }

    // A new selection starts without the slope box until its tick has seen the type.
    addBandAt (*p, 1, 4);
    p->selectedBand.store (1);
    // Binding directly, without a tick, leaves the slope box hidden even though the type needs it.
    panel->rebuildForSelectedBand (1);
    EXPECT_FALSE (panel->slopeBox.isVisible());
    panel->timerCallback();
    EXPECT_TRUE (panel->slopeBox.isVisible());
}

TEST_F (BandPanel, TheDynamicSwitchEnablesTheSixKnobsAndTheirCaptions)
{
    addBandAt (*p, 3);
    p->selectedBand.store (3);
    open();

    // A new band starts with the dynamic switch off.
    for (auto* c : dynamicControls())
        EXPECT_FALSE (c->isEnabled());

    panel->dynamicButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "dynamicEnabled3"), 1.0f);
    panel->timerCallback();
    for (auto* c : dynamicControls())
        EXPECT_TRUE (c->isEnabled());

    // Once enabled, the threshold knob writes to slot 3's parameter.
    panel->thresholdKnob.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "threshold3"), -30.0f);

    // Switched off from elsewhere (host, preset): the panel follows on its tick.
    setParam (*p, "dynamicEnabled3", 0.0f);
    panel->timerCallback();
    for (auto* c : dynamicControls())
        EXPECT_FALSE (c->isEnabled());
    // Only the six dynamic knobs and their captions follow the switch. The three switches stay
    // usable.
    for (auto* b : { &panel->dynamicButton, &panel->soloButton, &panel->muteButton })
        EXPECT_TRUE (b->isEnabled());
}

TEST_F (BandPanel, LayoutAtTheEditorsInitialSize)
{
    addBandAt (*p, 0);
    p->selectedBand.store (0);
    open (1027, 176);
    auto& e = *panel;

    // The header sits at the inner top-left corner, 100 x 18.
    EXPECT_EQ (e.headerLabel.getBounds(), juce::Rectangle<int> (14, 10, 100, 18));
    // The remove button is right-aligned: 1027 - 14 - 60 = 953.
    EXPECT_EQ (e.removeButton.getBounds(), juce::Rectangle<int> (953, 10, 60, 18));

    // split 436, L = 430: three knob columns of 143.
    const juce::Slider* left[] = { &e.frequencyKnob, &e.gainKnob, &e.qKnob };
    const juce::Label* leftCaptions[] = { &e.frequencyLabel, &e.gainLabel, &e.qLabel };
    for (int i = 0; i < 3; ++i)
    {
        // Each knob column is 430 / 3 = 143 wide, rounded down. Captions are 14 high at y 66, and
        // knobs fill y 80 to 166, the inner bottom.
        EXPECT_EQ (left[i]->getBounds(), juce::Rectangle<int> (14 + 143 * i, 80, 143, 86));
        EXPECT_EQ (leftCaptions[i]->getBounds(), juce::Rectangle<int> (14 + 143 * i, 66, 143, 14));
    }

    // R = 557 from x = 456: switches in thirds, six dynamic columns of 92.
    EXPECT_EQ (e.dynamicButton.getBounds(), juce::Rectangle<int> (456, 32, 185, 24));
    EXPECT_EQ (e.soloButton.getBounds(), juce::Rectangle<int> (641, 32, 185, 24));
    // 557 / 3 = 185, and the two leftover pixels go to mute, which is 187 wide.
    EXPECT_EQ (e.muteButton.getBounds(), juce::Rectangle<int> (826, 32, 187, 24));
    const juce::Slider* right[] = { &e.thresholdKnob, &e.ratioKnob, &e.attackKnob,
                                    &e.releaseKnob,   &e.kneeKnob,  &e.rangeKnob };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (right[i]->getBounds(), juce::Rectangle<int> (456 + 92 * i, 80, 92, 86));
    // The sixth column starts at 456 + 5 * 92 = 916. 6 * 92 = 552 leaves 5 pixels of R unused.
    EXPECT_EQ (e.rangeKnobLabel.getBounds(), juce::Rectangle<int> (916, 66, 92, 14));

    // Too narrow and too low for anything: every area collapses to zero, never below.
    for (auto [w, h] : { std::pair { 20, 176 }, std::pair { 1027, 12 }, std::pair { 0, 0 } })
    {
        panel->setSize (w, h);
        for (auto* c : panel->getChildren())
        {
            EXPECT_GE (c->getWidth(), 0);
            EXPECT_GE (c->getHeight(), 0);
        }
    }
}

TEST_F (BandPanel, PaintsWithAndWithoutABand)
{
    open();
    // This snapshot, taken with no band bound, gives the background to compare against.
    auto empty = panel->createComponentSnapshot (panel->getLocalBounds());
    addBandAt (*p, 0);
    select (0);
    auto withBand = panel->createComponentSnapshot (panel->getLocalBounds());

    // The column divider sits at x = 14 + 436 + 2 and is brightest half-way down.
    const auto divider = withBand.getPixelAt (452, 88);
    EXPECT_GT (divider.getBrightness(), empty.getPixelAt (452, 88).getBrightness());
}

TEST_F (BandPanel, ShiftDragMovesAKnobATenthAsFarAndTheModifierMayChangeMidDrag)
{
    addBandAt (*p, 0);
    p->selectedBand.store (0);
    open();
    // 48 dB over 250 pixels is 0.192 dB per pixel, so 25 pixels give 4.8 dB, or 0.48 dB with
    // shift.
    auto& knob = panel->gainKnob; // -24..24 dB over 250 pixels of drag
    const juce::ModifierKeys plain (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys fine (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

    const auto eventAt = [&knob] (float up, juce::ModifierKeys mods)
    {
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        // Screen y grows downward, so moving up subtracts from the centre's y.
        const auto position = centre.translated (0.0f, -up);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &knob, &knob, now, centre, now, 1, false);
    };

    const struct
    {
        const char* name;
        std::vector<std::pair<float, juce::ModifierKeys>> path; // height above the press point
        float expectedDb;
    } cases[] = {
        { "plain", { { 25.0f, plain } }, 4.8f },
        { "shift", { { 25.0f, fine } }, 0.48f },
        { "shift pressed halfway", { { 25.0f, plain }, { 50.0f, fine } }, 5.28f },
        { "shift released halfway", { { 25.0f, fine }, { 50.0f, plain } }, 5.28f },
    };

    for (const auto& c : cases)
    {
        // Each case starts from 0 dB so the expected values stay absolute.
        setParam (*p, "gain0", 0.0f);
        // The press uses the first step's modifiers, so a drag that starts with shift starts fine.
        knob.mouseDown (eventAt (0.0f, c.path.front().second));
        for (const auto& [up, mods] : c.path)
            knob.mouseDrag (eventAt (up, mods));
        knob.mouseUp (eventAt (c.path.back().first, c.path.back().second));
        EXPECT_NEAR (plainValue (*p, "gain0"), c.expectedDb, 0.011f) << c.name;
    }
}

TEST_F (BandPanel, EveryValueBoxReadsUnitsAndLeavesTheValueOnTextThatIsNoValue)
{
    // Dynamic is switched on first, so the threshold to range knobs are enabled and their boxes
    // can be typed into.
    addBandAt (*p, 0, 0, 440.0f, 2.0f);
    setParam (*p, "dynamicEnabled0", 1.0f);
    p->selectedBand.store (0);
    open();
    auto& e = *panel;

    const struct
    {
        juce::Slider* knob;
        const char* id;
        const char* typed;
        float expected;
    } cases[] = {
        { &e.frequencyKnob, "frequency0", "1.2k", 1200.0f },
        { &e.frequencyKnob, "frequency0", "2k", 2000.0f },
        { &e.frequencyKnob, "frequency0", "1.2 kHz", 1200.0f },
        { &e.frequencyKnob, "frequency0", "abc", 1200.0f },
        { &e.frequencyKnob, "frequency0", "99k", 20000.0f },
        { &e.frequencyKnob, "frequency0", "850,5 Hz", 850.5f },
        { &e.gainKnob, "gain0", "-3,5 dB", -3.5f },
        { &e.gainKnob, "gain0", "loud", -3.5f },
        { &e.gainKnob, "gain0", "+40", 24.0f },
        { &e.qKnob, "q0", "2,5", 2.5f },
        { &e.qKnob, "q0", "", 2.5f },
        { &e.thresholdKnob, "threshold0", "-30 dB", -30.0f },
        { &e.ratioKnob, "ratio0", "4:1", 4.0f },
        { &e.attackKnob, "attack0", "1.5 s", 200.0f },
        { &e.releaseKnob, "release0", "0.5 s", 500.0f },
        { &e.kneeKnob, "knee0", "3 dB", 3.0f },
        { &e.rangeKnob, "range0", "6", 6.0f },
        { &e.rangeKnob, "range0", "6 Hz", 6.0f },
    };

    for (const auto& c : cases)
    {
        auto* box = valueBoxOf (*c.knob);
        ASSERT_NE (box, nullptr) << c.id;
        typeIntoLabel (*box, c.typed);
        EXPECT_NEAR (plainValue (*p, c.id), c.expected, 1e-3f) << c.id << " <- " << c.typed;
    }

    // Boxes show values in their units.
    setParam (*p, "frequency0", 16000.0f);
    // Frequency is shown in kHz with one decimal.
    EXPECT_EQ (valueBoxOf (e.frequencyKnob)->getText(), "16.0 kHz");
    // Gain still holds the 24 dB clamped from +40 and is shown with an explicit sign.
    EXPECT_EQ (valueBoxOf (e.gainKnob)->getText(), "+24.0 dB");
    EXPECT_EQ (valueBoxOf (e.ratioKnob)->getText(), "4.0:1");
    EXPECT_EQ (valueBoxOf (e.kneeKnob)->getText(), "3.0 dB");
}
