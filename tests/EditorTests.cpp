/*
 * Drives the editor the way a user and a host would, and checks what it shows and what it writes
 * back to the processor. Each test sets bands through parameters, opens the editor through
 * EditorFixture, then calls click handlers, mouse handlers, keyPressed or setSize directly.
 * Several views follow the processor on a timer, so tests call timerCallback by hand in place of a
 * tick and check state both before and after it. Pixel tests render a snapshot and count pixels of
 * a colour class rather than comparing whole images.
 */
#include "EditorTestSupport.h"

#include "ui/ValueText.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace kyrel_test;

namespace
{
using Editor = EditorFixture;

// Modifier sets for building press events. A plain left press must select without soloing, and a
// right press solos while held.
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
} // namespace

TEST_F (Editor, LayoutAtTheInitialSizeOnTheScaledDesignCanvas)
{
    // Three active bands, so the strip shows three tabs with the add button after them.
    addBandAt (*p, 0);
    addBandAt (*p, 1);
    addBandAt (*p, 2);
    openEditor();
    auto& e = *editor;

    // 1080 x 654 sits on the constrainer's 1180 : 715 ratio, since 1080 / 654 ≈ 1.651 and 1180 /
    // 715 ≈ 1.650.
    EXPECT_EQ (e.getWidth(), 1080);
    EXPECT_EQ (e.getHeight(), 654);
    EXPECT_EQ (e.matchPanel.getBounds(), juce::Rectangle<int> (27, 74, 1027, 75));
    EXPECT_EQ (e.analyser.getBounds(), juce::Rectangle<int> (27, 155, 979, 217));
    EXPECT_EQ (e.meters.getBounds(), juce::Rectangle<int> (1011, 155, 42, 217));
    EXPECT_EQ (e.bandStripViewport.getBounds(), juce::Rectangle<int> (27, 379, 1027, 44));
    EXPECT_EQ (e.bandStripViewport.getScrollBarThickness(), 5);
    EXPECT_EQ (e.bandEditor.getBounds(), juce::Rectangle<int> (27, 428, 1027, 176));
    EXPECT_EQ (e.outputKnob.getBounds(), juce::Rectangle<int> (975, 29, 59, 31));
    EXPECT_EQ (e.rangeBox.getBounds(), juce::Rectangle<int> (817, 30, 68, 29));
    EXPECT_EQ (e.bypassButton.getBounds(), juce::Rectangle<int> (740, 26, 64, 24));
    EXPECT_EQ (e.logoBounds, juce::Rectangle<int> (519, 22, 41, 26));
    EXPECT_NEAR (e.titleLabel.getFont().getHeight(), 20.12f, 0.01f);
    EXPECT_NEAR (e.brandLabel.getFont().getHeight(), 9.15f, 0.01f);
    EXPECT_FALSE (e.titleLabel.isVisible());
    EXPECT_TRUE (e.titleLabel.getText().isEmpty());

    // Band strip at width 1080: pad 5, tabs 68 x 24, "+" square after the last tab.
    ASSERT_EQ (e.bandButtons.size(), 3u);
    // Each tab steps 73 pixels, a 68-pixel tab plus a 5-pixel gap, so tab 2 starts at 5 + 2 × 73 =
    // 151.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (tab (i).getBounds(), juce::Rectangle<int> (5 + 73 * static_cast<int> (i), 5, 68, 24));
    // The add button follows the third tab at 5 + 3 × 73 = 224.
    EXPECT_EQ (e.addBandButton.getBounds(), juce::Rectangle<int> (224, 5, 24, 24));
    // The content width is the add button's right edge plus the trailing pad, 224 + 24 + 5 = 253.
    // That is well inside the 1027-pixel viewport, so no scroll bar shows.
    EXPECT_EQ (e.bandStripContent.getBounds(), juce::Rectangle<int> (0, 0, 253, 34));
    EXPECT_FALSE (e.bandStripViewport.getHorizontalScrollBar().isVisible());

    // The brand line: every character followed by a space except the last.
    EXPECT_EQ (e.brandLabel.getText(), "V E S K   P R O D U C T I O N");
    // For n characters the spaced text has n letters and n − 1 spaces, so 15 characters give 29.
    EXPECT_EQ (e.brandLabel.getText().length(), 2 * juce::String ("VESK PRODUCTION").length() - 1);
}

TEST_F (Editor, ResizingKeepsTheRatioAndLimitsAndRebuildsTheStrip)
{
    openEditor();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 760);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1200);
    // The ratio is computed in float and then widened, so the expectation carries float rounding.
    // A double-precision 1180.0 / 715.0 would differ in the last bits and fail EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), static_cast<double> (1180.0f / 715.0f));

    // A host drag to an odd size lands on the ratio, inside the limits.
    auto bounds = juce::Rectangle<int> (0, 0, 1700, 700);
    // The bottom and right edges are marked as moving, as in a corner drag, and checkBounds
    // rewrites bounds in place.
    constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
    EXPECT_NEAR (static_cast<double> (bounds.getWidth()) / bounds.getHeight(), 1180.0 / 715.0, 0.01);
    EXPECT_LE (bounds.getWidth(), 1800);
    EXPECT_LE (bounds.getHeight(), 1200);

    addBandAt (*p, 0);
    editor->setSize (1800, 1091); // no tick needed: a resize rebuilds the strip
    ASSERT_EQ (editor->bandButtons.size(), 1u);
    // At 1800 wide the layout scales by 1800 / 1080 ≈ 1.667, so the 68 × 24 tab becomes 113 × 40
    // and the pad grows to 9.
    EXPECT_EQ (tab (0).getBounds(), juce::Rectangle<int> (9, 9, 113, 40));
    EXPECT_EQ (editor->bandEditor.getBounds(), juce::Rectangle<int> (44, 714, 1711, 293));
    // The scroll bar thickness scales with the layout, from 5 at 1080 to 9 at 1800.
    EXPECT_EQ (editor->bandStripViewport.getScrollBarThickness(), 9);

    // With all 100 bands the strip scrolls and "+" is still the last item.
    for (int slot = 1; slot < KyrelAudioProcessor::numBandSlots; ++slot)
        addBandAt (*p, slot);
    // Resizing back to the initial size rebuilds the strip at once with all 100 tabs, again with
    // no tick.
    editor->setSize (1080, 654);
    ASSERT_EQ (editor->bandButtons.size(), 100u);
    EXPECT_EQ (tab (99).getButtonText(), "Band 100");
    // The add button sits after the hundredth tab, at 5 + 100 × 73 = 7305.
    EXPECT_EQ (editor->addBandButton.getX(), 5 + 100 * 73);
    // 7305 + 24 + 5 = 7334 is far wider than the viewport, so the horizontal scroll bar appears.
    EXPECT_EQ (editor->bandStripContent.getWidth(), 100 * 73 + 5 + 24 + 5);
    EXPECT_TRUE (editor->bandStripViewport.getHorizontalScrollBar().isVisible());
}

TEST_F (Editor, PlusAddsABandWhoseTabAppearsByTheNextTick)
{
    openEditor();
    auto& e = *editor;
    EXPECT_TRUE (e.bandButtons.empty());
    // With no bands, the add button is the first item and sits at the 5-pixel pad.
    EXPECT_EQ (e.addBandButton.getBounds(), juce::Rectangle<int> (5, 5, 24, 24));
    EXPECT_EQ (e.bandStripContent.getWidth(), 5 + 24 + 5);

    // Calling onClick directly runs the button's action without any mouse events.
    e.addBandButton.onClick();
    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 0 });
    EXPECT_TRUE (e.bandButtons.empty()); // the strip follows on its tick
    e.timerCallback();
    ASSERT_EQ (e.bandButtons.size(), 1u);
    EXPECT_EQ (tab (0).getButtonText(), "Band 1");
    EXPECT_TRUE (tab (0).getToggleState()); // the new band is selected
    // The bandTab property is what the look-and-feel reads to draw tab fills instead of plain
    // button fills.
    EXPECT_TRUE (static_cast<bool> (tab (0).getProperties()["bandTab"]));
    // One tab now comes before the add button, so its x is 5 + 73 = 78.
    EXPECT_EQ (e.addBandButton.getX(), 78);

    // Tabs are numbered by position: a different set of slots renumbers and rebinds them,
    // even with the same count.
    setParam (*p, "active0", 0.0f);
    // Slot 0 goes off and slot 7 comes on, so the count stays at one but the tab must rebind to
    // slot 7.
    addBandAt (*p, 7);
    e.timerCallback();
    ASSERT_EQ (e.bandButtons.size(), 1u);
    EXPECT_EQ (tab (0).getButtonText(), "Band 1");
    tab (0).onClick();
    // The rebound tab selects slot 7, not its position and not the old slot 0.
    EXPECT_EQ (p->selectedBand.load(), 7);
    addBandAt (*p, 9);
    e.timerCallback();
    ASSERT_EQ (e.bandButtons.size(), 2u);
    EXPECT_EQ (tab (0).getButtonText(), "Band 1");
    // Slots 7 and 9 are labelled by position as Band 1 and Band 2, not by slot number.
    EXPECT_EQ (tab (1).getButtonText(), "Band 2");
}

TEST_F (Editor, ATabClickSelectsItsBandAndEveryViewFollowsOnItsOwnTick)
{
    for (int slot : { 0, 2, 5 })
        addBandAt (*p, slot);
    // The selection is set before the editor opens, so the first tab starts out marked.
    p->selectedBand.store (0);
    openEditor();
    auto& e = *editor;

    ASSERT_EQ (e.bandButtons.size(), 3u);
    EXPECT_EQ (tab (0).getButtonText(), "Band 1");
    EXPECT_EQ (tab (1).getButtonText(), "Band 2");
    EXPECT_EQ (tab (2).getButtonText(), "Band 3");

    // A left press and release does not solo; the completed click selects.
    press (tab (2), mouseAt (tab (2), leftButton));
    release (tab (2), mouseAt (tab (2)));
    EXPECT_FLOAT_EQ (plainValue (*p, "solo5"), 0.0f);
    // Tab 2 holds slot 5, and its click handler stores that slot as the selection.
    tab (2).onClick();
    EXPECT_EQ (p->selectedBand.load(), 5);
    EXPECT_TRUE (tab (0).getToggleState()); // marks move on the editor's tick
    EXPECT_EQ (e.bandEditor.headerLabel.getText(), "Band 1");

    e.timerCallback();
    EXPECT_FALSE (tab (0).getToggleState());
    EXPECT_TRUE (tab (2).getToggleState());
    // The band panel runs its own timer, so its header changes only when its own callback runs,
    // apart from the editor's tick.
    e.bandEditor.timerCallback();
    EXPECT_EQ (e.bandEditor.headerLabel.getText(), "Band 3");

    // Clicking does not toggle a tab by itself.
    tab (1).onClick();
    // Toggle marks follow the stored selection, so tab 2 stays marked until a tick moves them.
    EXPECT_TRUE (tab (2).getToggleState());
    EXPECT_FALSE (tab (1).getToggleState());
}

TEST_F (Editor, MomentarySoloOnATabTurnsSoloOnWhileHeldWithoutChangingTheSelection)
{
    addBandAt (*p, 0);
    addBandAt (*p, 3);
    p->selectedBand.store (0);
    openEditor();

    // Each gesture is one way to ask for momentary solo. All three must act on press and undo on
    // release.
    const struct
    {
        const char* name;
        juce::ModifierKeys mods;
    } gestures[] = {
        { "right button", rightButton },
        { "ctrl-click",
          juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier) },
        { "command-click",
          juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::leftButtonModifier) },
    };

    for (const auto& g : gestures)
    {
        auto& held = tab (1);
        // Tab 1 holds slot 3, so the press turns solo3 on.
        press (held, mouseAt (held, g.mods));
        EXPECT_FLOAT_EQ (plainValue (*p, "solo3"), 1.0f) << g.name;
        EXPECT_TRUE (static_cast<bool> (held.getProperties()["soloed"])) << g.name; // at once, not on a tick

        release (held, mouseAt (held)); // released whatever is held at the time
        EXPECT_FLOAT_EQ (plainValue (*p, "solo3"), 0.0f) << g.name;
        EXPECT_FALSE (static_cast<bool> (held.getProperties()["soloed"])) << g.name;
        // The selection stays on slot 0, and the held tab is never toggled on.
        EXPECT_EQ (p->selectedBand.load(), 0) << g.name;
        EXPECT_FALSE (held.getToggleState()) << g.name;
    }

    // A band soloed from the band panel shows the solo colours by the next tick.
    setParam (*p, "solo0", 1.0f);
    // A solo set through the parameter shows only after the editor's tick, unlike a press on the
    // tab, which shows at once.
    EXPECT_FALSE (static_cast<bool> (tab (0).getProperties()["soloed"]));
    editor->timerCallback();
    EXPECT_TRUE (static_cast<bool> (tab (0).getProperties()["soloed"]));
}

TEST_F (Editor, ASoloHeldOnATabIsReleasedWhenTheStripIsRebuiltUnderIt)
{
    enum Rebuild
    {
        bandAddedElsewhere,
        windowResized,
        heldBandRemoved,
        editorClosed
    };

    // Each case starts from a fresh processor and editor with bands in slots 0 and 4, so a solo
    // left from one case cannot carry into the next.
    for (auto rebuild : { bandAddedElsewhere, windowResized, heldBandRemoved, editorClosed })
    {
        // The editor is closed before its processor is replaced, because the old editor belongs to
        // the old processor.
        closeEditor();
        p = makePreparedProcessor();
        addBandAt (*p, 0);
        addBandAt (*p, 4);
        openEditor();

        // Tab 1 holds slot 4, and this right press solos it and is never released.
        press (tab (1), mouseAt (tab (1), rightButton));
        ASSERT_FLOAT_EQ (plainValue (*p, "solo4"), 1.0f);

        switch (rebuild)
        {
            case bandAddedElsewhere:
                // A band added through the processor changes the slot set, so the next tick
                // rebuilds the strip.
                p->addBand (0.0f);
                editor->timerCallback();
                break;
            case windowResized:
                // 1200 × 727 stays on the ratio, and the resize rebuilds the strip without a tick.
                editor->setSize (1200, 727);
                break;
            case heldBandRemoved:
                // An inactive slot left soloed would still silence every other band.
                p->removeBand (4);
                editor->timerCallback();
                break;
            case editorClosed:
                // Closing deletes the editor while the press is still held.
                closeEditor();
                break;
        }

        // In every case the held solo must be cleared, since no release will ever arrive for it.
        EXPECT_FLOAT_EQ (plainValue (*p, "solo4"), 0.0f) << "case " << rebuild;
        // After the editorClosed case there is no editor left to inspect.
        if (editor != nullptr)
        {
            for (auto& t : editor->bandButtons)
                EXPECT_FALSE (static_cast<bool> (t->getProperties()["soloed"])) << "case " << rebuild;
        }
    }
}

TEST_F (Editor, OutputShowsItsValueTakesTypedValuesAndResetsOnDoubleClick)
{
    setParam (*p, "output", -3.5f);
    openEditor();
    auto& e = *editor;
    EXPECT_TRUE (e.outputValueLabel.isVisible());
    // The value shows with one decimal and its unit.
    EXPECT_EQ (e.outputValueLabel.getText(), "-3.5 dB");

    // The rows run in order, so each expected value depends on the row before. 30 clamps to the 24
    // maximum, abc keeps 24, a comma decimal reads as -7.25, -100 clamps to -24, Escape discards
    // 12 and keeps -24, and +1.5dB with no space reads as 1.5.
    const struct
    {
        const char* typed;
        bool escape;
        float expected;
    } cases[] = {
        { "30", false, 24.0f },    { "abc", false, 24.0f }, { "-7,25 dB", false, -7.25f },
        { "-100", false, -24.0f }, { "12", true, -24.0f },  { "+1.5dB", false, 1.5f },
    };

    for (const auto& c : cases)
    {
        typeIntoLabel (e.outputValueLabel, c.typed, c.escape);
        EXPECT_FLOAT_EQ (plainValue (*p, "output"), c.expected) << c.typed;
        // The label is rewritten from the stored value through the shared formatter, so a rejected
        // or clamped entry shows the real value.
        EXPECT_EQ (e.outputValueLabel.getText(), ValueText::format (c.expected, "dB", true)) << c.typed;
    }

    // The knob's value follows while it is dragged or set by the host.
    setParam (*p, "output", 6.0f);
    // Positive values carry an explicit plus sign.
    EXPECT_EQ (e.outputValueLabel.getText(), "+6.0 dB");

    // A double click resets the knob to 0 dB, which shows without a sign.
    e.outputKnob.mouseDoubleClick (mouseAt (e.outputKnob, leftButton, 2));
    EXPECT_FLOAT_EQ (plainValue (*p, "output"), 0.0f);
    EXPECT_EQ (e.outputValueLabel.getText(), "0.0 dB");
}

TEST_F (Editor, DeleteOrBackspaceRemovesTheSelectedBand)
{
    for (int slot : { 0, 4, 6 })
        addBandAt (*p, slot);
    // Slot 4, the middle of the three bands, is selected.
    p->selectedBand.store (4);
    openEditor();

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (p->getActiveBandSlots(), (std::vector<int> { 0, 6 }));
    // Once slot 4 is removed, the selection lands on slot 0.
    EXPECT_EQ (p->selectedBand.load(), 0);

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 6 });

    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('a'))); // other keys go on to the host
    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 6 });

    p->removeBand (6);
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey))); // nothing selected
}

TEST_F (Editor, SelectingABandScrollsItsTabIntoView)
{
    // Thirty tabs at 73 pixels each run far past the 1027-pixel viewport.
    for (int slot = 0; slot < 30; ++slot)
        addBandAt (*p, slot);
    p->selectedBand.store (0);
    openEditor();
    auto& e = *editor;
    // A first tick lets the strip and its scroll position settle before the checks.
    e.timerCallback();
    ASSERT_EQ (e.bandStripViewport.getViewPositionX(), 0);

    // A tab counts as visible only when its whole bounds lie inside the view area.
    const auto visible = [&] (size_t i) { return e.bandStripViewport.getViewArea().contains (tab (i).getBounds()); };
    EXPECT_FALSE (visible (25));

    p->selectedBand.store (25); // as a click on its node does
    e.timerCallback();
    EXPECT_TRUE (visible (25));

    // Selecting a band near the start scrolls back left, so scrolling works in both directions.
    p->selectedBand.store (1);
    e.timerCallback();
    EXPECT_TRUE (visible (1));
}

TEST_F (Editor, TheRangeSelectorSetsTheAnalysersScale)
{
    openEditor();
    auto& e = *editor;
    EXPECT_EQ (e.rangeBox.getText(), "+/-24 dB");
    EXPECT_FLOAT_EQ (e.analyser.displayRangeDb, 24.0f);

    // The list ends on index 3, so the range is back at ±24 dB afterwards; index 4 is 48 dB.
    const std::pair<int, float> choices[] = { { 0, 3.0f }, { 1, 6.0f }, { 2, 12.0f }, { 4, 48.0f }, { 3, 24.0f } };
    for (auto [index, range] : choices)
    {
        // Synchronous notification makes the change handler run before the check.
        e.rangeBox.setSelectedItemIndex (index, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (e.analyser.displayRangeDb, range) << index;
    }

    // Header controls write their parameters.
    e.bypassButton.setToggleState (true, juce::sendNotificationSync);
    e.oversamplingBox.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (*p, "bypass"), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (*p, "oversampling"), 2.0f);
    // Oversampling choice 2 is shown as 4x.
    EXPECT_EQ (e.oversamplingBox.getText(), "4x");
}

TEST_F (Editor, PaintsTheTwoColourTitleAndTheWhiteLogo)
{
    openEditor();
    auto& e = *editor;

    // The logo mask is a white silhouette grown by one pixel, nothing else.
    ASSERT_TRUE (e.logoImage.isValid());
    // The reference logo is rescaled to 171 × 110, the size of the mask, so pixels compare one to
    // one.
    EXPECT_EQ (e.logoImage.getWidth(), 171);
    EXPECT_EQ (e.logoImage.getHeight(), 110);
    const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::vesk_logo_png, BinaryData::vesk_logo_pngSize)
                          .rescaled (171, 110, juce::Graphics::highResamplingQuality);
    int maskPixels = 0, logoPixels = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 171; ++x)
        {
            const auto m = e.logoImage.getPixelAt (x, y).getARGB();
            // Each mask pixel is fully white or fully transparent, with no blended edge.
            ASSERT_TRUE (m == 0xffffffffu || m == 0u) << x << "," << y;
            maskPixels += m != 0u;
            // Pixels with alpha 40 or more count as part of the logo, and each of them must be
            // white in the mask.
            if (logo.getPixelAt (x, y).getAlpha() >= 40)
            {
                ++logoPixels;
                EXPECT_EQ (m, 0xffffffffu);
            }
        }
    EXPECT_GT (logoPixels, 0);
    // The mask covers more pixels than the logo itself, which the one-pixel growth accounts for.
    EXPECT_GT (maskPixels, logoPixels);

    // The snapshot draws the editor and its children at scale 1, so pixel positions match
    // component bounds.
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto count = [&image] (juce::Rectangle<int> area, auto&& test)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += test (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };
    // Accent-like means strong blue and green with low red. White-like means all three channels
    // above 215.
    const auto accentLike = [] (juce::Colour c) { return c.getBlue() > 200 && c.getGreen() > 170 && c.getRed() < 140; };
    const auto whiteLike = [] (juce::Colour c) { return c.getRed() > 215 && c.getGreen() > 215 && c.getBlue() > 215; };

    // "KYREL " light, "EQ" in the accent to its right; nothing of the accent before it.
    const auto title = e.titleLabel.getBounds();
    // The left half of the title should hold the light first word.
    const auto firstRun = title.withWidth (title.getWidth() / 2);
    EXPECT_GT (count (firstRun, whiteLike), 50);
    EXPECT_GT (count (title, accentLike), 50);
    // The leftmost 40 pixels hold no accent, so the accent part must start further along the line.
    EXPECT_EQ (count (title.withWidth (40), accentLike), 0);
    EXPECT_GT (count (e.logoBounds, whiteLike), 50);
}

TEST_F (Editor, EveryChildDrawsWithTheEditorsLookAndFeel)
{
    addBandAt (*p, 0);
    openEditor();

    // Value boxes are made when a slider is built, before the editor adopts it: they must have
    // been remade with the editor's colours.
    for (auto* slider : { static_cast<juce::Slider*> (&editor->bandEditor.gainKnob), &editor->matchPanel.amountSlider })
    {
        // Each slider must report the editor's own look-and-feel object.
        EXPECT_EQ (&slider->getLookAndFeel(), &editor->lookAndFeel);
        auto* box = valueBoxOf (*slider);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->findColour (juce::Label::textColourId), KyrelLookAndFeel::accent);
        EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colour (0xff0c0c0eu));
    }

    // Fonts made by name resolve through the editor's look-and-feel while it is open, and no
    // longer once it is closed.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor->lookAndFeel);

    // A second instance's editor takes over; closing the first leaves the second one's in place.
    auto other = makePreparedProcessor();
    // The second editor is owned here, outside the fixture, and is deleted by hand below.
    std::unique_ptr<juce::AudioProcessorEditor> second (other->createEditorIfNeeded());
    closeEditor();
    // Closing the first editor must not take the default away while another editor is still open.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(),
               &dynamic_cast<KyrelAudioProcessorEditor&> (*second).lookAndFeel);
    // The host's deletion order: tell the processor first, then delete the editor.
    other->editorBeingDeleted (second.get());
    second.reset();
    // Once no editor is open, the default look-and-feel is no longer any KyrelLookAndFeel.
    EXPECT_EQ (dynamic_cast<KyrelLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
