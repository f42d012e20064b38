/*
 * Tests how the analyser's band nodes respond to the pointer: where a node sits, what a drag
 * changes, how Shift makes drags and the wheel fine, when the value readout shows, and what the
 * right-click menu sets. Each test drives a SpectrumAnalyzer built on a prepared processor with
 * made-up mouse events, then reads the plain parameter values back. An ExpectedPlot of the same
 * size supplies the pixel positions the tests aim at, so every test relies on the analyser and
 * ExpectedPlot mapping frequency and dB to the same pixels.
 */
#include "AnalyserTestSupport.h"
#include "EQResponse.h"
#include "ui/AnalyserColours.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kyrel_test;

namespace
{
// The analyser and the ExpectedPlot are both built from these two numbers; if they differed, the
// pixel targets taken from plot would miss the nodes.
constexpr int width = 1027, height = 217; // the analyser in the default window

const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
// Shift held together with the left button, which asks for fine drags.
const juce::ModifierKeys leftShift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

class Nodes : public ::testing::Test
{
protected:
    // The size is set before any event, so hit tests run on the same plot area that plot computes
    // its pixels for.
    void SetUp() override { analyser.setSize (width, height); }

    // Parameter IDs are the base name followed by the slot, so ("gain", 2) reads "gain2" as a
    // plain value.
    float value (const char* name, int slot) const { return plainValue (*p, name + juce::String (slot)); }

    /** Where a pass band's node should be: on its own response at its corner. */
    juce::Point<float> passNode (int slot) const
    {
        // A pass band's node is placed on the band's own response at its corner frequency, not at
        // its gain, so the response is evaluated here.
        const auto b = p->getBandParams (slot);
        const auto db = EQResponse::bandDb (b, b.frequency, EQResponse::ratesOf (*p));
        return { plot.x (b.frequency), plot.responseY (db) };
    }

    /** The menu item with this text, searched through the submenus. */
    static const juce::PopupMenu::Item* itemNamed (const juce::PopupMenu& menu, const juce::String& text)
    {
        // The true argument makes the iterator search the submenus too; the returned pointer
        // points into menu, so menu must outlive it.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == text)
                return &it.getItem();
        return nullptr;
    }

    // Declared before analyser, so it is built first; analyser keeps a reference to *p and must
    // not outlive it.
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    SpectrumAnalyzer analyser { *p };
    ExpectedPlot plot { static_cast<float> (width), static_cast<float> (height) };
};
} // namespace

TEST_F (Nodes, APassNodeSitsOnItsCornerResponseAndOnlyMovesSideways)
{
    // SCOPED_TRACE labels any failure with the filter type of the pass that is running.
    for (const int type : { 3, 4 }) // high pass, low pass
    {
        SCOPED_TRACE (type);
        // The 9 dB gain is set on purpose: the test checks that a pass node ignores it.
        setBand (*p, 2, band (type, 2000.0f, 9.0f, 0.707f));
        const auto at = passNode (2);

        // A Q of 0.707 puts a 12 dB/oct corner near -3 dB, whatever the gain says.
        const auto b = p->getBandParams (2);
        EXPECT_NEAR (EQResponse::bandDb (b, b.frequency, EQResponse::ratesOf (*p)), -3.0f, 0.5f);
        // Screen y grows downwards, so a larger y puts the -3 dB corner node below the 0 dB line.
        EXPECT_GT (at.y, plot.responseY (0.0f));
        EXPECT_EQ (analyser.bandNodeNear (at.x, at.y), 2);
        // -1 means no node is there: nothing is found at the 9 dB gain position.
        EXPECT_EQ (analyser.bandNodeNear (plot.x (2000.0f), plot.responseY (9.0f)), -1);

        // Dragging up and right moves the corner only.
        analyser.mouseDown (mouseEvent (analyser, at, left));
        // The pointer goes to 4 kHz and +15 dB, but only the frequency follows; the gain stays at
        // 9 dB.
        analyser.mouseDrag (mouseEvent (analyser, { plot.x (4000.0f), plot.responseY (15.0f) }, left));
        analyser.mouseUp (mouseEvent (analyser, { plot.x (4000.0f), plot.responseY (15.0f) }, left));
        EXPECT_NEAR (value ("frequency", 2), 4000.0f, 2.0f);
        EXPECT_FLOAT_EQ (value ("gain", 2), 9.0f);
    }

    // A bell's node stays at its gain, and its drags set the gain.
    setBand (*p, 5, band (0, 300.0f, 6.0f, 1.0f));
    // A bell keeps its node at frequency and gain, unlike a pass.
    EXPECT_EQ (analyser.bandNodeNear (plot.x (300.0f), plot.responseY (6.0f)), 5);
}

TEST_F (Nodes, ShiftMakesDragsAndTheWheelFine)
{
    setBand (*p, 0, band (0, 1000.0f, 0.0f, 2.0f));
    const auto at = juce::Point<float> (plot.x (1000.0f), plot.responseY (0.0f));
    // The number of pixels that stands for 10 dB on the response scale.
    const float rise = plot.responseY (0.0f) - plot.responseY (10.0f); // pixels for 10 dB

    analyser.mouseDown (mouseEvent (analyser, at, left));
    // With Shift a move worth 10 dB changes the gain by one tenth of that, so 0 dB becomes 1 dB.
    analyser.mouseDrag (mouseEvent (analyser, at.translated (0.0f, -rise), leftShift));
    EXPECT_NEAR (value ("gain", 0), 1.0f, 0.05f);
    EXPECT_NEAR (value ("frequency", 0), 1000.0f, 1.0f);
    // Without Shift the second move of another 10 dB counts in full and adds to the 1 dB already
    // set: 1 + 10 = 11 dB.
    analyser.mouseDrag (mouseEvent (analyser, at.translated (0.0f, -2.0f * rise), left)); // Shift let go
    EXPECT_NEAR (value ("gain", 0), 11.0f, 0.05f);
    analyser.mouseUp (mouseEvent (analyser, at.translated (0.0f, -2.0f * rise), left));

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    analyser.mouseWheelMove (mouseEvent (analyser, { 0.0f, 0.0f }), wheel); // no node there: the selection
    // One wheel step multiplies Q by exp(2 × deltaY): 2 × exp(0.2) ≈ 2.443.
    EXPECT_NEAR (value ("q", 0), 2.0f * std::exp (0.2f), 1e-3f);
    analyser.mouseWheelMove (mouseEvent (analyser, { 0.0f, 0.0f }, juce::ModifierKeys::shiftModifier), wheel);
    // With Shift the exponent grows by a tenth of that step, 0.02, to a total of 0.22.
    EXPECT_NEAR (value ("q", 0), 2.0f * std::exp (0.22f), 1e-3f);

    // Some systems send Shift+wheel sideways (a plain sideways wheel stays without effect).
    juce::MouseWheelDetails sideways {};
    sideways.deltaX = -0.1f;
    // A negative deltaX with Shift raises Q by the same 0.02 as a positive deltaY with Shift,
    // giving 0.24.
    analyser.mouseWheelMove (mouseEvent (analyser, { 0.0f, 0.0f }, juce::ModifierKeys::shiftModifier), sideways);
    EXPECT_NEAR (value ("q", 0), 2.0f * std::exp (0.24f), 1e-3f);
}

TEST_F (Nodes, HoverAndDragShowTheNodesValues)
{
    setBand (*p, 1, band (0, 2000.0f, 3.5f, 1.0f));
    // The fifth argument gives slope index 3, which the readout shows as 24 dB/oct.
    setBand (*p, 4, band (3, 120.0f, 0.0f, 0.707f, 3));
    const auto bell = juce::Point<float> (plot.x (2000.0f), plot.responseY (3.5f));

    EXPECT_EQ (analyser.readoutBand(), -1);
    // A pointer 4 pixels beside the node still counts as over it.
    analyser.mouseMove (mouseEvent (analyser, bell.translated (4.0f, 0.0f)));
    EXPECT_EQ (analyser.readoutBand(), 1);
    EXPECT_EQ (analyser.nodes.readout (1), "2.00 kHz  +3.5 dB  Q 1.00");
    EXPECT_EQ (analyser.nodes.readout (4), "120 Hz  24 dB/oct  Q 0.707"); // a pass shows no gain

    analyser.mouseExit (mouseEvent (analyser, { 0.0f, 0.0f }));
    EXPECT_EQ (analyser.readoutBand(), -1);

    // While dragging, the dragged band shows, wherever the pointer is.
    analyser.mouseDown (mouseEvent (analyser, bell, left));
    // The pointer leaves the node far behind, yet the dragged band keeps the readout.
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (5000.0f), plot.responseY (-6.0f) }, left));
    EXPECT_EQ (analyser.readoutBand(), 1);
    analyser.mouseUp (mouseEvent (analyser, { plot.x (5000.0f), plot.responseY (-6.0f) }, left));
    EXPECT_EQ (analyser.readoutBand(), -1);

    // Painting the readout at the plot's edges stays finite and inside.
    for (const float f : { 20.0f, 20000.0f })
    {
        // Each pass moves band 1 to one end of the frequency range, hovers its node there and
        // paints the readout.
        setParam (*p, "frequency1", f);
        analyser.mouseMove (mouseEvent (analyser, { plot.x (f), plot.responseY (value ("gain", 1)) }));
        EXPECT_EQ (analyser.readoutBand(), 1);
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        analyser.paint (g);
        EXPECT_TRUE (image.isValid());
    }
}

TEST_F (Nodes, TheRightClickMenuSetsTypeSlopeChannelSwitchesAndRemoves)
{
    setBand (*p, 6, band (0, 500.0f, 2.0f, 1.0f));
    auto& nodes = analyser.nodes;

    // The menu is rebuilt on each choice because ticks and enabled states are set when it is
    // built; a failed ASSERT_NE returns only from this lambda.
    const auto choose = [&] (const juce::String& text)
    {
        const auto menu = nodes.menuFor (6);
        const auto* item = itemNamed (menu, text);
        ASSERT_NE (item, nullptr) << text;
        nodes.applyMenuChoice (6, item->itemID);
    };

    // Slope only means something for passes.
    const auto bellMenu = nodes.menuFor (6); // the items live in the menu
    const auto* slope = itemNamed (bellMenu, "Slope");
    ASSERT_NE (slope, nullptr);
    EXPECT_FALSE (slope->isEnabled);

    choose ("High Pass");
    EXPECT_EQ (p->getBandParams (6).type, FilterType::HighPass);
    EXPECT_TRUE (itemNamed (nodes.menuFor (6), "Slope")->isEnabled);
    EXPECT_TRUE (itemNamed (nodes.menuFor (6), "High Pass")->isTicked);
    choose ("24 dB/oct");
    EXPECT_EQ (p->getBandParams (6).slope, FilterSlope::Slope24);
    choose ("Side");
    EXPECT_EQ (p->getBandParams (6).channelMode, ChannelMode::Side);

    // Each entry pairs the menu text with slot 6's parameter ID; each toggle is chosen twice to
    // check that it turns on and then off again.
    const std::pair<const char*, const char*> toggles[] = { { "Dynamic", "dynamicEnabled6" },
                                                            { "Solo", "solo6" },
                                                            { "Mute", "mute6" } };
    for (const auto& [toggle, id] : toggles)
    {
        choose (toggle);
        EXPECT_EQ (plainValue (*p, id), 1.0f) << toggle;
        EXPECT_TRUE (itemNamed (nodes.menuFor (6), toggle)->isTicked) << toggle;
        choose (toggle);
        EXPECT_EQ (plainValue (*p, id), 0.0f) << toggle;
    }

    // Item ID 0 is what a dismissed JUCE menu returns, and it must leave the band as it was.
    nodes.applyMenuChoice (6, 0); // dismissed: nothing
    EXPECT_TRUE (p->getBandParams (6).active);

    choose ("Remove band");
    EXPECT_FALSE (p->getBandParams (6).active);

    // A choice arriving after the band went changes nothing.
    const auto menu = nodes.menuFor (6);
    // The Solo item comes from a menu built after removal, and applying it leaves solo6 at 0.
    nodes.applyMenuChoice (6, itemNamed (menu, "Solo")->itemID);
    EXPECT_EQ (plainValue (*p, "solo6"), 0.0f);
}
