/*
 * Builds and drives the plug-in window. The constructor creates the header controls, binds bypass,
 * output, oversampling and auto gain to the processor's parameter tree through attachments, and
 * wires the undo, redo, A/B and band buttons to processor calls. resized() maps every child from
 * the fixed design canvas onto the current window size, then rebuilds the band strip; its tabs are
 * also recreated whenever the processor's list of active slots changes. A 100 ms timer polls the
 * processor for band, selection, solo, history and range changes, because the children don't
 * notify one another. Keys that no child claims reach keyPressed, which handles undo, redo, band
 * removal and cancelling a learn from files.
 */
#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "ui/ControlGestures.h"
#include "ui/ValueText.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
// A band tab. A plain click selects the band; a right-click, Ctrl-click or Command-click solos
// it for as long as the button is held.
class BandStripButton : public juce::TextButton
{
public:
    // Called with true when a solo gesture starts and with false when it ends, from mouseUp or
    // from the destructor if the tab is destroyed first.
    std::function<void (bool)> onSoloGesture;
    // True only while a solo gesture is held. It makes mouseUp end the solo instead of passing a
    // release to a button that never saw the press.
    bool soloGestureActive = false;

    // The strip is rebuilt whenever the band count or the window size changes; a tab destroyed
    // while its solo is held would never see the release, so it releases the solo itself.
    ~BandStripButton() override
    {
        if (soloGestureActive)
        {
            soloGestureActive = false;
            if (onSoloGesture)
                onSoloGesture (false);
        }
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // These modifiers start a solo instead of a click. The event is not passed on to
        // TextButton, so the button doesn't go down and onClick does not fire for this press.
        if (e.mods.isRightButtonDown() || e.mods.isCtrlDown() || e.mods.isCommandDown())
        {
            soloGestureActive = true;
            if (onSoloGesture)
                onSoloGesture (true);
            return;
        }

        // A plain press goes to the button, which fires onClick on release.
        juce::TextButton::mouseDown (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (soloGestureActive)
        {
            soloGestureActive = false;
            if (onSoloGesture)
                onSoloGesture (false);
            return;
        }

        // A plain release completes the ordinary click.
        juce::TextButton::mouseUp (e);
    }
};

// Builds a font from an embedded font file of the given byte size.
juce::Font embeddedFont (const char* data, int size, float height)
{
    return KyrelFonts::make (data, size, height);
}

juce::Font barlowLight (float height)
{
    return embeddedFont (BinaryData::BarlowCondensedLight_ttf, BinaryData::BarlowCondensedLight_ttfSize, height);
}

/** Small captions: medium weight at 12 px, readable on the dark panels. */
juce::Font captionFont()
{
    return embeddedFont (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 12.0f);
}

juce::Font oxaniumBold (float height)
{
    return embeddedFont (BinaryData::OxaniumBold_ttf, BinaryData::OxaniumBold_ttfSize, height);
}

/** The text with one space after every character but the last. */
juce::String spacedOut (const juce::String& text)
{
    juce::String result;
    for (int i = 0; i < text.length(); ++i)
    {
        result << juce::String::charToString (text[i]);
        // Skips the space after the last character, so "ABC" becomes "A B C" with no trailing
        // space.
        if (i + 1 < text.length())
            result << " ";
    }
    return result;
}

// The mask's pixel size. paint() scales it into logoBounds, so these values set only the mask's
// resolution.
constexpr int logoWidth = 171;
constexpr int logoHeight = 110;

/** A white silhouette of the logo, grown by one pixel: opaque wherever the scaled logo has a
    pixel with alpha 40 or more within the surrounding 3 x 3 pixels. */
juce::Image makeLogoMask (const void* data, int size)
{
    // Data that can't be decoded gives an empty image; paint() then skips the logo because
    // isValid() is false.
    const auto logo = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    if (!logo.isValid())
        return {};

    // Converted to ARGB so the alpha test below reads real alpha, whatever format the file decoded
    // to.
    const auto scaled = logo.rescaled (logoWidth, logoHeight, juce::Graphics::highResamplingQuality)
                            .convertedToFormat (juce::Image::ARGB);
    // Starts fully transparent; only covered pixels are written.
    juce::Image mask (juce::Image::ARGB, logoWidth, logoHeight, true);

    const juce::Image::BitmapData source (scaled, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (mask, juce::Image::BitmapData::writeOnly);

    // For each output pixel, scans its 3 x 3 neighbourhood, clamped at the image edges (a corner
    // pixel checks only 2 x 2), and stops at the first neighbour with alpha 40 or more.
    for (int y = 0; y < logoHeight; ++y)
        for (int x = 0; x < logoWidth; ++x)
        {
            bool covered = false;
            for (int ny = juce::jmax (0, y - 1); ny <= juce::jmin (logoHeight - 1, y + 1) && !covered; ++ny)
                for (int nx = juce::jmax (0, x - 1); nx <= juce::jmin (logoWidth - 1, x + 1) && !covered; ++nx)
                    covered = source.getPixelColour (nx, ny).getAlpha() >= 40;

            if (covered)
                target.setPixelColour (x, y, juce::Colours::white);
        }

    return mask;
}

// The analyser ranges in dB, in the same order as the Range box's items, so an item index picks
// its value here.
const float analyserRanges[] = { 3.0f, 6.0f, 12.0f, 24.0f, 48.0f };
} // namespace

//==============================================================================
KyrelAudioProcessorEditor::KyrelAudioProcessorEditor (KyrelAudioProcessor& p)
    : AudioProcessorEditor (p)
    , audioProcessor (p)
    , analyser (p)
    , meters (p.inputMeter, p.outputMeter)
    , matchPanel (p)
    , bandEditor (p)
{
    // The editor's own look-and-feel member; the destructor unsets it before the member is
    // destroyed.
    setLookAndFeel (&lookAndFeel);

    // Fonts made by name (slider value boxes, the analyser's labels) are resolved through the
    // default look-and-feel, not the component's. Ours serves them while the editor exists; on
    // a machine without any system font it hands out an embedded typeface instead of nothing.
    if (juce::Font::findAllTypefaceNames().isEmpty())
        lookAndFeel.setDefaultSansSerifTypeface (
            embeddedFont (BinaryData::BarlowCondensedMedium_ttf, BinaryData::BarlowCondensedMedium_ttfSize, 12.0f)
                .getTypefacePtr());
    // Also made the process-wide default. The destructor resets that default only if it still
    // points at this editor.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    brandLabel.setText (spacedOut ("VESK PRODUCTION"), juce::dontSendNotification);
    brandLabel.setFont (barlowLight (10.0f));
    brandLabel.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    addAndMakeVisible (brandLabel);

    // Added hidden. Its bounds and font only give paint() an area and a height for the two-colour
    // title, which paint() draws directly.
    addChildComponent (titleLabel);

    // Built once here, so the decoding and the 3 x 3 scan stay out of paint().
    logoImage = makeLogoMask (BinaryData::vesk_logo_png, BinaryData::vesk_logo_pngSize);

    addAndMakeVisible (bypassButton);
    // Keeps the button and the "bypass" parameter in step in both directions for as long as the
    // attachment lives.
    bypassAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.apvts, "bypass", bypassButton);

    // The value is shown in outputValueLabel under the knob instead of in a built-in text box.
    outputKnob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    outputKnob.setTooltip (juce::String ("Output gain, -24 to +24 dB. ") + ControlGestures::knobHint);

    const auto accent = KyrelLookAndFeel::accent;
    const juce::Colour fieldBackground (0xff0c0c0eu);
    outputValueLabel.setJustificationType (juce::Justification::centred);
    outputValueLabel.setFont (embeddedFont (BinaryData::RajdhaniMedium_ttf, BinaryData::RajdhaniMedium_ttfSize, 13.0f));
    outputValueLabel.setColour (juce::Label::textColourId, accent);
    outputValueLabel.setColour (juce::Label::backgroundColourId, fieldBackground);
    outputValueLabel.setColour (juce::Label::outlineColourId, accent.withAlpha (static_cast<juce::uint8> (0x66)));
    outputValueLabel.setColour (juce::TextEditor::textColourId, accent);
    outputValueLabel.setColour (juce::TextEditor::backgroundColourId, fieldBackground);
    outputValueLabel.setColour (juce::TextEditor::outlineColourId, accent);
    // One click starts editing, a double click does not, and losing focus keeps the typed text
    // instead of discarding it.
    outputValueLabel.setEditable (true, false, false);
    outputValueLabel.setTooltip ("Output gain. Click to type a value.");
    // Runs when typed text is committed. onEditorHide then redraws the formatted value, so the
    // field never keeps raw text.
    outputValueLabel.onTextChange = [this] { applyTypedOutputValue(); };
    outputValueLabel.onEditorHide = [this] { showOutputValue(); };
    // Keeps the field in step with the knob, including changes that arrive through the attachment
    // from the host or from undo.
    outputKnob.onValueChange = [this] { showOutputValue(); };
    addAndMakeVisible (outputValueLabel);

    outputLabel.setText ("Output", juce::dontSendNotification);
    outputLabel.setJustificationType (juce::Justification::centred);
    outputLabel.setFont (captionFont());
    outputLabel.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    addAndMakeVisible (outputKnob);
    addAndMakeVisible (outputLabel);
    // Attached before showOutputValue, so the first text shown is the stored parameter value and
    // not the knob's default.
    outputAttachment = attachSlider (p.apvts, "output", outputKnob);
    showOutputValue();

    // The same names as the parameter's choices, in the same order, so item index and choice index
    // agree.
    oversamplingBox.addItemList (oversamplingNames(), 1);
    addAndMakeVisible (oversamplingBox);
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        p.apvts, "oversampling", oversamplingBox);
    oversamplingLabel.setText ("Oversampling", juce::dontSendNotification);
    oversamplingLabel.setFont (captionFont());
    oversamplingLabel.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    addAndMakeVisible (oversamplingLabel);

    rangeLabel.setText ("Range", juce::dontSendNotification);
    rangeLabel.setFont (captionFont());
    rangeLabel.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    // Item order matches analyserRanges.
    rangeBox.addItemList ({ "+/-3 dB", "+/-6 dB", "+/-12 dB", "+/-24 dB", "+/-48 dB" }, 1);
    rangeBox.onChange = [this]
    {
        // Clamped so that -1 (nothing selected) or any stray index can't read outside the five
        // ranges.
        const int index = juce::jlimit (0, 4, rangeBox.getSelectedItemIndex());
        analyser.setDisplayRangeDb (analyserRanges[index]);
        // Also stored on the processor, so the range is saved with the state and
        // updateWorkflowButtons can read it back.
        audioProcessor.displayRangeDb.store (analyserRanges[index]);
    };
    addAndMakeVisible (rangeBox);
    addAndMakeVisible (rangeLabel);

    addAndMakeVisible (analyser);
    addAndMakeVisible (meters);
    addAndMakeVisible (matchPanel);

    // Undo history and A/B compare.
    const auto captionFor = [] (juce::Label& label, const char* text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (barlowLight (10.0f));
        label.setColour (juce::Label::textColourId, KyrelLookAndFeel::textDim);
    };
    captionFor (historyLabel, "History");
    captionFor (compareLabel, "Compare");
    // Each workflow button refreshes the header at once instead of waiting up to 100 ms for the
    // timer.
    undoButton.onClick = [this]
    {
        audioProcessor.undo();
        updateWorkflowButtons();
    };
    redoButton.onClick = [this]
    {
        audioProcessor.redo();
        updateWorkflowButtons();
    };
    slotAButton.onClick = [this]
    {
        audioProcessor.switchABSlot (ABCompare::slotA);
        updateWorkflowButtons();
    };
    slotBButton.onClick = [this]
    {
        audioProcessor.switchABSlot (ABCompare::slotB);
        updateWorkflowButtons();
    };
    copyAToBButton.onClick = [this]
    {
        audioProcessor.copyAToB();
        updateWorkflowButtons();
    };
    // A and B act as indicators. Clicking doesn't flip them; updateWorkflowButtons sets their
    // state from the processor's active slot.
    for (auto* b : { &slotAButton, &slotBButton })
    {
        b->setClickingTogglesState (false);
        b->setToggleable (true);
    }
    slotAButton.setTooltip ("Settings slot A. Switching is one undo step.");
    slotBButton.setTooltip ("Settings slot B. Switching is one undo step.");
    copyAToBButton.setTooltip ("Copy A to B");
    autoGainButton.setTooltip ("Auto Gain: offsets the output by the EQ curve's loudness change on pink noise, so "
                               "A/B and bypass comparisons are heard at equal loudness.");
    for (juce::Component* c :
         std::initializer_list<juce::Component*> { &historyLabel, &undoButton, &redoButton, &compareLabel, &slotAButton,
                                                   &slotBButton, &copyAToBButton, &autoGainButton })
        addAndMakeVisible (c);
    autoGainAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.apvts, "autoGain", autoGainButton);
    setWantsKeyboardFocus (true);

    // false: the viewport does not own the content, which is a member of the editor.
    bandStripViewport.setViewedComponent (&bandStripContent, false);
    // Horizontal scroll bar only, because the tabs lie in one row.
    bandStripViewport.setScrollBarsShown (false, true);
    addAndMakeVisible (bandStripViewport);

    // A frequency of 0 lets the processor pick the band's default frequency.
    addBandButton.onClick = [this] { audioProcessor.addBand (0.0f); };
    bandStripContent.addAndMakeVisible (addBandButton);

    addAndMakeVisible (bandEditor);

    // The children were built before they had this editor as parent, and sliders and labels
    // take their colours from the look-and-feel when they make their text boxes: tell every
    // child again, now that all of them inherit it.
    sendLookAndFeelChange();

    // Keys no child claims (Delete, Backspace) arrive here.
    setWantsKeyboardFocus (true);

    setResizable (true, true);
    setResizeLimits (760, 600, 1800, 1200);
    // Locks the window to the design canvas's proportions, so the horizontal and vertical scales
    // in resized() stay nearly equal.
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth / designHeight));
    // 1080 x 654 keeps the canvas ratio (1080 / 1180 ≈ 654 / 715 ≈ 0.915). setSize runs resized(),
    // which builds the first band strip.
    setSize (1080, 654);

    // Sets the initial enabled states, tooltips and A/B marks before the first timer tick.
    updateWorkflowButtons();
    // Polls the processor ten times a second.
    startTimer (100);
}

KyrelAudioProcessorEditor::~KyrelAudioProcessorEditor()
{
    // Stopped first, so no tick rebuilds tabs while members are being destroyed.
    stopTimer();
    destroyBandTabs(); // releases a solo still held on a tab
    // The look-and-feel is a member, so components must let go of it before it is destroyed.
    setLookAndFeel (nullptr);

    // Resets the global default only if it is still this editor's look-and-feel.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void KyrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A solid fill first, so the window is still covered when there is no background image.
    g.fillAll (KyrelLookAndFeel::background);

    const auto& background = lookAndFeel.backgroundImage;
    // The background image is stretched on each axis separately to fill the window exactly.
    if (background.isValid())
        g.drawImageTransformed (background,
                                juce::AffineTransform::scale (
                                    static_cast<float> (getWidth()) / static_cast<float> (background.getWidth()),
                                    static_cast<float> (getHeight()) / static_cast<float> (background.getHeight())));

    // The title in two colours: "KYREL " in the text colour, "EQ" in the accent right after it.
    const auto titleFont = oxaniumBold (titleLabel.getFont().getHeight());
    const auto titleArea = titleLabel.getBounds().toFloat();
    const juce::String firstRun ("KYREL ");
    g.setFont (titleFont);
    g.setColour (KyrelLookAndFeel::textPrimary);
    g.drawText (firstRun, titleArea, juce::Justification::centredLeft, false);

    // Measures "KYREL " with its trailing space included (the true argument below) to find where
    // "EQ" starts.
    juce::GlyphArrangement run;
    run.addLineOfText (titleFont, firstRun, 0.0f, 0.0f);
    // Rounded to whole pixels, so "EQ" starts on a pixel boundary.
    const auto firstWidth = static_cast<float> (juce::roundToInt (run.getBoundingBox (0, -1, true).getWidth()));
    g.setColour (KyrelLookAndFeel::accent);
    // The remaining width is clamped at 0, so a title area narrower than the first run gives an
    // empty rectangle and never a negative one.
    g.drawText ("EQ",
                juce::Rectangle<float> (titleArea.getX() + firstWidth, titleArea.getY(),
                                        juce::jmax (0.0f, titleArea.getWidth() - firstWidth), titleArea.getHeight()),
                juce::Justification::centredLeft, false);

    // The mask is logoWidth x logoHeight pixels. Scaling by logoBounds' size over those and then
    // translating to its origin draws the mask exactly into logoBounds.
    if (logoImage.isValid())
        g.drawImageTransformed (
            logoImage,
            juce::AffineTransform::scale (static_cast<float> (logoBounds.getWidth()) / logoWidth,
                                          static_cast<float> (logoBounds.getHeight()) / logoHeight)
                .translated (static_cast<float> (logoBounds.getX()), static_cast<float> (logoBounds.getY())));
}

void KyrelAudioProcessorEditor::resized()
{
    // Scale from design units to pixels; at the initial 1080 x 654 both are about 0.915.
    const float sx = static_cast<float> (getWidth()) / designWidth;
    const float sy = static_cast<float> (getHeight()) / designHeight;
    // Maps a rectangle on the design canvas to window pixels, rounding each value separately. For
    // example, x = 1180 at sx ≈ 0.915 becomes 1080.
    const auto onCanvas = [sx, sy] (float x, float y, float w, float h)
    {
        return juce::Rectangle<int> (juce::roundToInt (x * sx), juce::roundToInt (y * sy), juce::roundToInt (w * sx),
                                     juce::roundToInt (h * sy));
    };

    // The four sections share one column, stacked with gaps of 6, 8 and 6 units.
    constexpr float sectionX = 29.028f;
    // 1180 - 2 x 29.028 = 1121.944 units, leaving equal margins on both sides.
    constexpr float sectionWidth = designWidth - 2.0f * sectionX;

    logoBounds = onCanvas (567.5195923f, 24.57f, 44.9608421f, 28.86f); // centred on the canvas
    brandLabel.setBounds (onCanvas (51.028f, 10.0f, 200.0f, 14.0f));
    // Fonts are rescaled along with the bounds, so text keeps its proportion to the canvas.
    brandLabel.setFont (barlowLight (10.0f * sy));
    titleLabel.setBounds (onCanvas (51.028f, 29.64f, 260.0f, 43.68f));
    titleLabel.setFont (oxaniumBold (22.0f * sy));
    historyLabel.setBounds (onCanvas (352.0f, 4.68f, 100.0f, 26.52f));
    undoButton.setBounds (onCanvas (352.0f, 32.76f, 50.0f, 31.2f));
    redoButton.setBounds (onCanvas (406.0f, 32.76f, 50.0f, 31.2f));
    compareLabel.setBounds (onCanvas (628.0f, 4.68f, 100.0f, 26.52f));
    slotAButton.setBounds (onCanvas (628.0f, 32.76f, 28.0f, 31.2f));
    slotBButton.setBounds (onCanvas (658.0f, 32.76f, 28.0f, 31.2f));
    copyAToBButton.setBounds (onCanvas (690.0f, 32.76f, 38.0f, 31.2f));
    autoGainButton.setBounds (onCanvas (734.0f, 28.08f, 72.0f, 26.52f));
    bypassButton.setBounds (onCanvas (808.9720459f, 28.08f, 70.0f, 26.52f));
    rangeLabel.setBounds (onCanvas (892.9720459f, 4.68f, 74.0f, 26.52f));
    rangeBox.setBounds (onCanvas (892.9720459f, 32.76f, 74.0f, 31.2f));
    oversamplingLabel.setBounds (onCanvas (976.9720459f, 4.68f, 74.0f, 26.52f));
    oversamplingBox.setBounds (onCanvas (976.9720459f, 32.76f, 74.0f, 31.2f));
    outputLabel.setBounds (onCanvas (1064.9720459f, 4.68f, 64.0f, 26.52f));
    outputKnob.setBounds (onCanvas (1064.9720459f, 31.36f, 64.0f, 34.0f));
    outputValueLabel.setBounds (onCanvas (1064.9720459f, 67.36f, 64.0f, 16.0f));
    // Match panel 81 to 163, analyser 169 to 406, band strip 414 to 462, band panel from 468 to
    // 660, all inside the 715-unit height.
    matchPanel.setBounds (onCanvas (sectionX, 81.0f, sectionWidth, 82.0f));
    constexpr float meterWidth = 46.0f;
    // The analyser leaves the meters' 46 units plus a 6-unit gap on its right; the meters take the
    // column's last 46 units.
    analyser.setBounds (onCanvas (sectionX, 169.0f, sectionWidth - meterWidth - 6.0f, 237.0f));
    meters.setBounds (onCanvas (sectionX + sectionWidth - meterWidth, 169.0f, meterWidth, 237.0f));
    // At least 4 px thick, even in small windows.
    bandStripViewport.setScrollBarThickness (juce::jmax (4, juce::roundToInt (6.0f * sy)));
    bandStripViewport.setBounds (onCanvas (sectionX, 414.0f, sectionWidth, 48.0f));
    bandEditor.setBounds (onCanvas (sectionX, 468.0f, sectionWidth, 192.0f));

    // paint() draws the title, the logo and the background from the new bounds.
    repaint();
    // Tab sizes follow the window width, so the tabs are rebuilt instead of moved.
    rebuildBandStrip();
}

void KyrelAudioProcessorEditor::timerCallback()
{
    // Any change of the set of bands renumbers the tabs, even when the count stays.
    if (audioProcessor.getActiveBandSlots() != stripSlots)
        rebuildBandStrip();
    else
        updateBandButtonStates();

    // Also picks up changes not made through these buttons, such as a loaded session's A/B slot or
    // display range.
    updateWorkflowButtons();

    // Keys reach the editor only while it or a child has the focus; take it once when shown, so
    // Ctrl+Z works before the first click.
    if (!focusTaken && isShowing())
    {
        // Set before the grab, so focus is taken at most once and later focus changes are left
        // alone.
        focusTaken = true;
        if (!hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
}

void KyrelAudioProcessorEditor::updateWorkflowButtons()
{
    // Used without null checks; the processor creates history and abCompare in its constructor.
    auto& history = *audioProcessor.history;
    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());
    undoButton.setTooltip (history.canUndo() ? "Undo " + history.getUndoName() + " (Ctrl+Z)" : "Nothing to undo");
    redoButton.setTooltip (history.canRedo() ? "Redo " + history.getRedoName() + " (Ctrl+Shift+Z or Ctrl+Y)"
                                             : "Nothing to redo");

    const int active = audioProcessor.abCompare->getActive();
    // dontSendNotification: the marks only show the state and must not trigger onClick, which
    // would switch slots.
    slotAButton.setToggleState (active == ABCompare::slotA, juce::dontSendNotification);
    slotBButton.setToggleState (active == ABCompare::slotB, juce::dontSendNotification);

    // The range follows the state (a loaded session brings its own).
    const float range = audioProcessor.displayRangeDb.load();
    // Picks the nearest listed range; only a strictly smaller distance moves the index, so ties
    // keep the lower range. A stored 9 dB is 3 from both 6 and 12 and selects 6 dB; 20 dB selects
    // 24 dB.
    int index = 0;
    for (int i = 0; i < static_cast<int> (std::size (analyserRanges)); ++i)
        if (std::abs (analyserRanges[i] - range) < std::abs (analyserRanges[index] - range))
            index = i;
    // The box and the analyser are updated only when the index differs, not on every tick.
    if (rangeBox.getSelectedItemIndex() != index)
    {
        rangeBox.setSelectedItemIndex (index, juce::dontSendNotification);
        analyser.setDisplayRangeDb (analyserRanges[index]);
    }
}

bool KyrelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Escape is claimed only while a learn from files runs; otherwise it falls through to the
    // checks below.
    if (key == juce::KeyPress::escapeKey && matchPanel.isLearningFromFiles())
    {
        matchPanel.cancelFileLearn();
        return true;
    }

    // Text fields take these keys themselves; only unclaimed presses arrive here.
    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
    {
        const int selected = audioProcessor.selectedBand.load();

        // With no band selected, the key is left unclaimed for others to use.
        if (selected < 0)
            return false;

        audioProcessor.removeBand (selected);
        return true;
    }

    const auto mods = key.getModifiers();
    // Undo and redo need the command modifier (Cmd on macOS, Ctrl elsewhere) and no Alt; every
    // other combination is left unclaimed.
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;

    // Lower-cased so that one comparison matches the letter whatever case its key code arrives in.
    const auto code = juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    const bool undoKey = code == 'z' && !mods.isShiftDown();
    // Ctrl+Shift+Y matches neither key and is not claimed.
    const bool redoKey = (code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown());

    if (!undoKey && !redoKey)
        return false;

    if (undoKey)
        audioProcessor.undo();
    else
        audioProcessor.redo();

    updateWorkflowButtons();
    return true;
}

//==============================================================================
void KyrelAudioProcessorEditor::destroyBandTabs()
{
    // Moved out first, so bandButtons and bandButtonSlots are already empty when a tab's
    // destructor calls back through onSoloGesture into updateBandButtonStates.
    auto tabs = std::move (bandButtons);
    // A moved-from vector is only guaranteed to be valid, not empty; clear() makes it empty.
    bandButtons.clear();
    bandButtonSlots.clear();

    while (!tabs.empty())
        tabs.pop_back(); // last to first; each tab removes itself from the strip
}

void KyrelAudioProcessorEditor::releaseMomentarySolo (int slot)
{
    // setSolo ignores an inactive slot, so for a band removed while its solo was held, this call
    // leaves the solo switch on.
    audioProcessor.setSolo (slot, false);

    // This direct write handles that case: it turns the switch off whether or not the slot is
    // still active.
    if (slot >= 0 && slot < KyrelAudioProcessor::numBandSlots &&
        KyrelAudioProcessor::isSwitchOn (audioProcessor.bandRaw[static_cast<size_t> (slot)][BandParam::solo]))
        audioProcessor.setBandParameter (BandParam::solo, slot, 0.0f);
}

void KyrelAudioProcessorEditor::rebuildBandStrip()
{
    const auto slots = audioProcessor.getActiveBandSlots();
    // Recorded first, so the timer compares later slot lists against exactly what these tabs show.
    stripSlots = slots;

    destroyBandTabs();

    // The strip follows the window's width only.
    const float s = static_cast<float> (getWidth()) / designWidth;
    // At the initial width of 1080, s ≈ 0.915, which gives a pad of 5, a tab height of 24 and a
    // tab width of 68 pixels.
    const int pad = juce::roundToInt (6.0f * s);
    const int tabH = juce::roundToInt (26.0f * s);
    const int tabW = juce::roundToInt (74.0f * s);
    int x = pad;

    for (const int slot : slots)
    {
        auto tab = std::make_unique<BandStripButton>();
        // Titled by BandEditor::titleFor, so the tab and the band panel name the band the same
        // way.
        tab->setButtonText (BandEditor::titleFor (audioProcessor, slot));
        tab->setBounds (x, pad, tabW, tabH);
        tab->setToggleable (true);
        // The toggle state marks the selection and is set only by updateBandButtonStates, never by
        // a click.
        tab->setClickingTogglesState (false);
        // Read by code outside this file; here it only marks the button as a band tab.
        tab->getProperties().set ("bandTab", true);

        // Only the selection is stored; the panel, the analyser and the tab marks follow on
        // their own timers.
        tab->onClick = [this, slot] { audioProcessor.selectedBand.store (slot); };
        // A held solo is an audition, not an edit: press and release share one step, which
        // changes nothing and so is never recorded.
        tab->onSoloGesture = [this, slot] (bool on)
        {
            if (on)
            {
                audioProcessor.history->beginStep ("Solo Band " + juce::String (slot + 1));
                audioProcessor.setSolo (slot, true);
            }
            else
            {
                // Released before endStep, so the solo switch is back off within the same step.
                releaseMomentarySolo (slot);
                audioProcessor.history->endStep();
            }
            // Updates the soloed mark at once instead of on the next tick.
            updateBandButtonStates();
        };

        bandStripContent.addAndMakeVisible (*tab);
        bandButtons.push_back (std::move (tab));
        bandButtonSlots.push_back (slot);
        // Each tab moves x on by its width plus one pad. With 3 tabs, a pad of 5 and a width of
        // 68, the "+" button starts at 5 + 3 x 73 = 224.
        x += tabW + pad;
    }

    addBandButton.setBounds (x, pad, tabH, tabH);
    // Once the tabs overflow, the content is wider than the viewport, which allows horizontal
    // scrolling; the height leaves one pad above and one below.
    bandStripContent.setSize (x + pad + tabH, tabH + 2 * pad);

    updateBandButtonStates();
}

void KyrelAudioProcessorEditor::updateBandButtonStates()
{
    const int sel = audioProcessor.selectedBand.load();

    for (size_t i = 0; i < bandButtons.size(); ++i)
    {
        const int slot = bandButtonSlots[i];
        auto& tab = *bandButtons[i];
        // Bounds-checked before the slot indexes bandRaw.
        const bool soloed =
            slot >= 0 && slot < KyrelAudioProcessor::numBandSlots &&
            KyrelAudioProcessor::isSwitchOn (audioProcessor.bandRaw[static_cast<size_t> (slot)][BandParam::solo]);

        tab.setToggleState (slot == sel, juce::dontSendNotification);
        tab.getProperties().set ("soloed", soloed);
        // A per-band value stored for drawing, taken from reductionReadout.
        tab.getProperties().set ("reduction", reductionReadout (audioProcessor, slot));
        // Repainted on every tick, because setting these properties does not repaint the tab.
        tab.repaint();

        // A band selected anywhere (its node, Apply Match, a removal) shows its tab.
        if (slot == sel && sel != lastSelectedBand)
        {
            const auto view = bandStripViewport.getViewArea();
            const auto bounds = tab.getBounds();

            // Scrolls so that the tab sits one pad (its y offset) inside the left edge, or one pad
            // inside the right edge when it lies past that side. For example, a tab ending at 665
            // in a 600 px view gives a view position of 665 + 5 - 600 = 70.
            if (bounds.getX() < view.getX())
                bandStripViewport.setViewPosition (bounds.getX() - bounds.getY(), 0);
            else if (bounds.getRight() > view.getRight())
                bandStripViewport.setViewPosition (bounds.getRight() + bounds.getY() - view.getWidth(), 0);
        }
    }

    // Remembered so that each new selection scrolls only once and the user can scroll away
    // afterwards. It starts at -2, which no selection equals, so the first update can scroll the
    // selected tab into view.
    lastSelectedBand = sel;
}

//==============================================================================
void KyrelAudioProcessorEditor::showOutputValue()
{
    // Skipped while the user is typing, so a knob or host change doesn't overwrite the text during
    // an edit.
    if (!outputValueLabel.isBeingEdited())
        outputValueLabel.setText (outputKnob.getTextFromValue (outputKnob.getValue()), juce::dontSendNotification);
}

void KyrelAudioProcessorEditor::applyTypedOutputValue()
{
    // Text that is no value leaves the gain alone; values outside the knob's range are clamped.
    if (const auto typed = ValueText::parse (outputValueLabel.getText(), "dB"))
        outputKnob.setValue (juce::jlimit (outputKnob.getMinimum(), outputKnob.getMaximum(), *typed),
                             juce::sendNotificationSync);

    // Reformats the field, showing the knob's own text for the new value, or the unchanged value
    // after bad input.
    showOutputValue();
}
