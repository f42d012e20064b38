/*
 * Tests for SpectrumAnalyzer: spectrum paths built from tapped audio blocks, peak decay, the
 * cached response curves, mouse and wheel editing of band nodes, painting, and the hand-over of
 * blocks from the audio thread. The Analyser fixture owns a prepared processor, an analyser built
 * on it at analyserWidth x analyserHeight, and an ExpectedPlot mirror used to compute where a
 * frequency or level should land on screen. Audio tests fill the processor's input and output tap
 * blocks, raise the ready flags and call timerCallback directly, so each call is exactly one tick
 * that takes the blocks, updates magnitudes and rebuilds paths. Interaction tests drive mouseDown,
 * mouseDrag, mouseUp, mouseDoubleClick and mouseWheelMove, then read plain parameter values, the
 * selection and the gesture counts gathered by GestureCounter.
 */
#include "AnalyserTestSupport.h"
#include "ui/AnalyserColours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

using namespace kyrel_test;

namespace
{
// The fixture's ExpectedPlot is built from these same two numbers, so positions computed from it
// match the component's layout.
constexpr int analyserWidth = 1712, analyserHeight = 597; // its size in the largest window

/** Counts gesture begin and end calls per parameter index. */
struct GestureCounter : juce::AudioProcessorListener
{
    // Keyed by parameter index; operator[] inserts a zero entry on first read, so looking up an
    // index that never had a gesture gives 0.
    std::map<int, int> begins, ends;
    // Value and processor changes are ignored; only gesture begins and ends are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};

// Writes exactly fftSize samples starting at phase zero; with cyclesPerSample = bin / 4096 the
// tests expect the peak at index bin of the magnitudes.
void fillSine (float* block, double cyclesPerSample, float amplitude)
{
    for (int i = 0; i < SpectrumAnalyzer::fftSize; ++i)
        block[i] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i));
}

// Inverts the spectrum's vertical scale as the tests model it: the bottom edge is -72 dB and the
// full height spans 84 dB, so the top is +12 dB. Example: a point halfway up reads -72 + 42 = -30
// dB.
float levelAt (const ExpectedPlot& plot, float y)
{
    return -72.0f + (plot.bottom() - y) * 84.0f / plot.height();
}

// An empty path has no points and passes; a single NaN or infinite coordinate anywhere fails.
bool allFinite (const juce::Path& path)
{
    for (auto point : pathPoints (path))
        if (!std::isfinite (point.x) || !std::isfinite (point.y))
            return false;
    return true;
}

// Compares red, green and blue only, ignoring alpha; the default of 24 per channel absorbs
// antialiasing, and callers loosen it to 60 or 64 for thin or translucent strokes.
bool near (juce::Colour actual, juce::Colour expected, int tolerance = 24)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
           std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

// The image is cleared to transparent, and max(1, ...) keeps its dimensions valid when the
// component is sized 0 x 0.
juce::Image render (SpectrumAnalyzer& analyser)
{
    juce::Image image (juce::Image::ARGB, std::max (1, analyser.getWidth()), std::max (1, analyser.getHeight()), true);
    juce::Graphics g (image);
    analyser.paint (g);
    return image;
}

// Every bin gets the same level and the profile is marked valid; the sample rate matters because
// the drawing test expects a 32 kHz profile to stop short of 17 kHz while a 48 kHz one reaches
// past it.
MatchEQ::Profile flatProfile (double levelDb, double sampleRate)
{
    MatchEQ::Profile profile;
    std::fill (std::begin (profile.db), std::end (profile.db), levelDb);
    profile.sampleRate = sampleRate;
    profile.valid = true;
    return profile;
}
} // namespace

// Members are initialised in declaration order, so the processor exists before the analyser is
// built from it.
class Analyser : public ::testing::Test
{
protected:
    // Sized once per test to the dimensions the plot mirror was built with.
    void SetUp() override { analyser.setSize (analyserWidth, analyserHeight); }

    // This index is the key GestureCounter stores.
    int parameterIndex (const juce::String& id) const { return p->apvts.getParameter (id)->getParameterIndex(); }
    // Reads the plain value of a per-slot parameter, e.g. node ("gain", 2) reads "gain2".
    float node (const char* name, int slot) const { return plainValue (*p, name + juce::String (slot)); }
    juce::Point<float> nodePosition (int slot) const
    {
        // Horizontal position comes from the band's frequency, vertical from its gain on the
        // response scale, not the spectrum scale.
        return { plot.x (node ("frequency", slot)), plot.responseY (node ("gain", slot)) };
    }

    /** Hands the processor's tap blocks over as the audio thread would and runs one tick. */
    void deliver (const std::function<void (float*)>& input, const std::function<void (float*)>& output = {})
    {
        // An empty callback leaves that tap's flag untouched, so the tick finds nothing new on
        // that side.
        if (input)
        {
            input (p->analyserInputBlock);
            // The flag is raised only after the fill, in the same order the audio thread
            // publishes.
            p->analyserInputReady.store (true, std::memory_order_release);
        }
        if (output)
        {
            output (p->analyserOutputBlock);
            p->analyserOutputReady.store (true, std::memory_order_release);
        }
        // One direct call stands in for one timer tick.
        analyser.timerCallback();
    }

    // Declared before analyser so it is constructed first.
    std::unique_ptr<KyrelAudioProcessor> p = makePreparedProcessor();
    SpectrumAnalyzer analyser { *p };
    // Uses the default display range; tests that call setDisplayRangeDb also change plot.rangeDb
    // to keep the mirror in step.
    ExpectedPlot plot { static_cast<float> (analyserWidth), static_cast<float> (analyserHeight) };
};

//==============================================================================
TEST_F (Analyser, SpectraStayEmptyUntilABlockArrivesWhileTheResponseIsFlat)
{
    // A tick with no ready flag set.
    analyser.timerCallback();

    EXPECT_TRUE (analyser.inputPath.isEmpty());
    EXPECT_TRUE (analyser.outputPath.isEmpty());
    const auto points = pathPoints (analyser.responsePath);
    // One point per plot column plus the closing column: a plot 1000 pixels wide would give 1001
    // points.
    ASSERT_EQ (points.size(), static_cast<size_t> (plot.width()) + 1);
    for (auto point : points)
        EXPECT_EQ (point.y, plot.responseY (0.0f));
    EXPECT_EQ (points.front().x, plot.left());
    EXPECT_EQ (points.back().x, plot.left() + plot.width());
    // With no dynamic band the dynamic curve equals the static one.
    EXPECT_TRUE (analyser.dynamicResponsePath == analyser.responsePath);
    EXPECT_FALSE (analyser.hasDynamicBands);
}

TEST_F (Analyser, FullScaleSineReadsZeroDbAndSilenceTheFloor)
{
    constexpr int bin = 100;
    // The input side gets a full-scale sine on bin 100, the output side pure silence.
    deliver ([] (float* b) { fillSine (b, bin / 4096.0, 1.0f); },
             [] (float* b) { std::fill (b, b + SpectrumAnalyzer::fftSize, 0.0f); });

    // The blocks were taken and handed back.
    EXPECT_FALSE (p->analyserInputReady.load());
    EXPECT_FALSE (p->analyserOutputReady.load());
    // The analyser copies the block into its own buffer; one sample is spot-checked.
    EXPECT_EQ (analyser.inputBlock[17], p->analyserInputBlock[17]);

    // A full-scale sine on a bin centre must give a stored magnitude of 1, that is 0 dB.
    EXPECT_NEAR (20.0f * std::log10 (analyser.inputMagnitudes[bin]), 0.0f, 0.05f);
    // Screen y grows downward, so the smallest y is the path's highest point.
    float peakY = plot.bottom();
    for (auto point : pathPoints (analyser.inputPath))
        peakY = std::min (peakY, point.y);
    // Converting that pixel back with levelAt must also give about 0 dB, which checks the path's
    // vertical scale.
    EXPECT_NEAR (levelAt (plot, peakY), 0.0f, 0.5f);

    const auto silence = pathPoints (analyser.outputPath);
    // Silence still yields a full path, every point pinned to the floor, rather than an empty path
    // or infinite coordinates.
    ASSERT_EQ (silence.size(), static_cast<size_t> (plot.width()) + 1);
    for (auto point : silence)
        EXPECT_EQ (point.y, plot.bottom());
}

TEST_F (Analyser, PeakDecaysByTheFactorPerArrivingBlockOnly)
{
    // Bin 300 sits in a range where a pixel covers at most a few bins.
    constexpr int bin = 300;
    deliver ([] (float* b) { fillSine (b, bin / 4096.0, 1.0f); });
    const float peak = analyser.inputMagnitudes[bin];

    deliver ([] (float* b) { std::fill (b, b + SpectrumAnalyzer::fftSize, 0.0f); });
    // The silent block brings nothing larger, so the stored value is multiplied by 0.76 once: a
    // peak of 1 becomes 0.76.
    EXPECT_EQ (analyser.inputMagnitudes[bin], peak * 0.76f);

    // No block, no decay.
    analyser.timerCallback();
    EXPECT_EQ (analyser.inputMagnitudes[bin], peak * 0.76f);

    // A smaller new magnitude still decays the stored one, even below the new value.
    deliver ([] (float* b) { fillSine (b, bin / 4096.0, 0.7f); });
    // With a peak near 1 this is 0.76 x 0.76 ≈ 0.578 while the new value is 0.7, so the decayed
    // value is kept rather than the new one.
    EXPECT_EQ (analyser.inputMagnitudes[bin], peak * 0.76f * 0.76f);
    EXPECT_LT (analyser.inputMagnitudes[bin], 0.7f);
}

TEST_F (Analyser, PixelsInterpolateBinsAtTheLowEndAndAverageThemAtTheHighEnd)
{
    // An all-zero block, so after processing only the spike set in inputMagnitudes can show in the
    // path.
    const std::array<float, SpectrumAnalyzer::fftSize> silence {};
    const auto spike = [&] (int bin)
    {
        analyser.inputMagnitudes.fill (0.0f);
        analyser.inputMagnitudes[static_cast<size_t> (bin)] = 1.0f / 0.76f; // decays to 1 on the way
        // Processes the block into the given magnitude array, then draws the path from it.
        analyser.updatePath (silence, analyser.inputPath, analyser.inputMagnitudes);
        std::vector<float> levels;
        for (auto point : pathPoints (analyser.inputPath))
            levels.push_back (levelAt (plot, point.y));
        return levels;
    };

    // Bin 3 (35 Hz at 48 kHz) spans many pixels: they ramp through it, and its centre reads 0 dB.
    const auto low = spike (3);
    EXPECT_NEAR (*std::max_element (low.begin(), low.end()), 0.0f, 0.1f);
    // More than 20 columns within 6 dB of the peak shows one bin stretched across many pixels.
    EXPECT_GT (std::count_if (low.begin(), low.end(), [] (float l) { return l > -6.0f; }), 20);

    // Bin 1650 (19.3 kHz) shares its pixel with six or seven others: the pixel shows their mean.
    const auto high = spike (1650);
    const float highest = *std::max_element (high.begin(), high.end());
    // The mean of a single 1 among n bins is 1/n; these bounds require 6 < n < 9, about -15.6 to
    // -19.1 dB.
    EXPECT_LT (highest, 20.0f * std::log10 (1.0f / 6.0f));
    EXPECT_GT (highest, 20.0f * std::log10 (1.0f / 9.0f));
}

TEST (AnalyserPaths, UnknownSampleRatePlacesBinsAsFor44100)
{
    // Never prepared, so it has no sample rate.
    KyrelAudioProcessor unprepared;
    auto at44k = makePreparedProcessor (44100.0);
    SpectrumAnalyzer a (unprepared), b (*at44k);
    a.setSize (900, 300);
    b.setSize (900, 300);

    std::array<float, SpectrumAnalyzer::fftSize> block {};
    fillSine (block.data(), 1000.0 / 44100.0, 0.5f);
    // Same 1 kHz block at 44.1 kHz and same size for both, so equal paths mean the unknown rate is
    // treated as 44100.
    a.updatePath (block, a.outputPath, a.outputMagnitudes);
    b.updatePath (block, b.outputPath, b.outputMagnitudes);

    // Rules out two empty paths that would compare equal trivially.
    EXPECT_FALSE (a.outputPath.isEmpty());
    EXPECT_TRUE (a.outputPath == b.outputPath);
}

TEST_F (Analyser, NonFiniteAudioNeitherBreaksThePathsNorSticks)
{
    deliver (
        [] (float* b)
        {
            // One infinity and one NaN inside otherwise valid audio; the output side gets a
            // negative infinity.
            fillSine (b, 0.01, 0.5f);
            b[10] = std::numeric_limits<float>::infinity();
            b[20] = std::numeric_limits<float>::quiet_NaN();
        },
        [] (float* b)
        {
            std::fill (b, b + SpectrumAnalyzer::fftSize, 0.0f);
            b[5] = -std::numeric_limits<float>::infinity();
        });
    // The corrupted samples must not reach any coordinate of either path.
    EXPECT_TRUE (allFinite (analyser.inputPath));
    EXPECT_TRUE (allFinite (analyser.outputPath));

    // Clean audio afterwards brings the display back down to the floor.
    for (int block = 0; block < 60; ++block)
        deliver ([] (float* b) { std::fill (b, b + SpectrumAnalyzer::fftSize, 0.0f); },
                 [] (float* b) { std::fill (b, b + SpectrumAnalyzer::fftSize, 0.0f); });
    // After 60 silent blocks every column must sit exactly on the floor, so a non-finite value
    // taken up earlier has not stayed in the stored magnitudes.
    for (const auto* path : { &analyser.inputPath, &analyser.outputPath })
        for (auto point : pathPoints (*path))
            EXPECT_EQ (point.y, plot.bottom());
}

TEST (AnalyserPaths, PlotWithoutWidthBuildsNoPathsAndNoNaN)
{
    auto p = makePreparedProcessor();
    // A dynamic band with nonzero reduction makes updateResponseCurve build a separate dynamic
    // path.
    setBand (*p, 0, band (0, 1000.0f, 6.0f, 1.0f), true);
    p->bands[0].dynamicReductionDb.store (2.0f);
    SpectrumAnalyzer analyser (*p);
    std::array<float, SpectrumAnalyzer::fftSize> block {};
    fillSine (block.data(), 0.05, 1.0f);

    // Widths 66 and 67 straddle the point where the plot gains columns; heights of 1 and 20 probe
    // a flat plot.
    for (auto [w, h] : { std::pair { 0, 0 }, { 1, 1 }, { 30, 200 }, { 66, 100 }, { 67, 100 }, { 100, 20 } })
    {
        analyser.setSize (w, h);
        analyser.updatePath (block, analyser.inputPath, analyser.inputMagnitudes);
        analyser.updateResponseCurve();

        // Only widths above 66 are expected to leave columns to draw; narrower sizes must give
        // empty paths, not paths full of NaN.
        const bool hasWidth = w > 66;
        EXPECT_EQ (analyser.inputPath.isEmpty(), !hasWidth) << w;
        EXPECT_EQ (analyser.responsePath.isEmpty(), !hasWidth) << w;
        // The dynamic path is checked too, though its emptiness is not asserted.
        for (const auto* path : { &analyser.inputPath, &analyser.responsePath, &analyser.dynamicResponsePath })
            EXPECT_TRUE (allFinite (*path)) << w << "x" << h;
    }
}

//==============================================================================
TEST_F (Analyser, CachedResponseCurvesStayIdenticalToTheUncachedSums)
{
    // Slots 0 and 6 are passed true and later have dynamicEnabled0 and dynamicEnabled6 switched
    // off, so they are the dynamic bands.
    setBand (*p, 0, band (0, 250.0f, 5.0f, 1.2f), true);
    setBand (*p, 1, band (1, 90.0f, -4.0f, 0.7f));
    setBand (*p, 2, band (2, 9000.0f, 3.0f, 1.0f));
    setBand (*p, 3, band (3, 40.0f, 0.0f, 0.707f, 3));
    setBand (*p, 5, band (4, 17000.0f, 0.0f, 0.9f, 0));
    setBand (*p, 6, band (0, 3000.0f, -6.0f, 4.0f), true);
    // Nonzero reduction on a dynamic band makes the dynamic curve differ from the static one.
    p->bands[0].dynamicReductionDb.store (2.5f);

    const auto expectMatch = [&] (const char* step)
    {
        // Rebuilt after every change; a cached column that missed the change would differ from the
        // direct sum below.
        analyser.updateResponseCurve();
        // Rebuilt per step because later steps change the size and the display range.
        const ExpectedPlot now { static_cast<float> (analyser.getWidth()), static_cast<float> (analyser.getHeight()),
                                 analyser.displayRangeDb };
        const auto statics = pathPoints (analyser.responsePath);
        const auto dynamics = pathPoints (analyser.dynamicResponsePath);
        ASSERT_EQ (statics.size(), static_cast<size_t> (now.width()) + 1) << step;
        ASSERT_EQ (dynamics.size(), statics.size()) << step;

        for (size_t i = 0; i < statics.size(); ++i)
        {
            // Uses the analyser's own column-to-frequency mapping, so each column is compared at
            // the exact frequency it was built at.
            const float f = SpectrumAnalyzer::columnFrequency (static_cast<int> (i), now.width());
            // With no dynamic band in use the dynamic path must carry the static sum.
            const float yD = analyser.hasDynamicBands ? now.responseY (analyser.summedMagnitudeResponseDb (f))
                                                      : now.responseY (analyser.summedStaticResponseDb (f));
            // Exact equality, not a tolerance: the cached curve must match the uncached sum bit
            // for bit.
            ASSERT_EQ (statics[i].y, now.responseY (analyser.summedStaticResponseDb (f))) << step << " column " << i;
            ASSERT_EQ (dynamics[i].y, yD) << step << " column " << i;
        }
    };

    // Each step touches one input the curves depend on; the two leading steps rebuild with nothing
    // changed.
    const std::vector<std::pair<const char*, std::function<void()>>> steps {
        { "first build", [] {} },
        { "unchanged", [] {} },
        { "gain", [&] { setParam (*p, "gain1", -9.0f); } },
        { "frequency", [&] { setParam (*p, "frequency2", 5000.0f); } },
        { "q", [&] { setParam (*p, "q6", 1.5f); } },
        { "type", [&] { setParam (*p, "filterType2", 0.0f); } },
        { "slope", [&] { setParam (*p, "filterSlope3", 1.0f); } },
        { "reduction", [&] { p->bands[0].dynamicReductionDb.store (6.0f); } },
        { "second dynamic band reducing", [&] { p->bands[6].dynamicReductionDb.store (1.0f); } },
        { "reduction back to zero", [&] { p->bands[0].dynamicReductionDb.store (0.0f); } },
        { "mute", [&] { setParam (*p, "mute1", 1.0f); } },
        { "removed", [&] { p->removeBand (2); } },
        { "added", [&] { setBand (*p, 9, band (0, 700.0f, 8.0f, 2.0f)); } },
        { "sample rate", [&] { p->setRateAndBufferSizeDetails (96000.0, 512); } },
        { "oversampling", [&] { setParam (*p, "oversampling", 2.0f); } },
        { "plot width", [&] { analyser.setSize (1100, 400); } },
        { "range", [&] { analyser.setDisplayRangeDb (6.0f); } },
        { "no dynamics left",
          [&]
          {
              setParam (*p, "dynamicEnabled0", 0.0f);
              setParam (*p, "dynamicEnabled6", 0.0f);
          } },
    };

    // Steps run in order and accumulate, so each one sees the changes before it.
    for (const auto& [name, change] : steps)
    {
        change();
        expectMatch (name);
    }

    // Both dynamic bands are now disabled, so the two paths must coincide.
    EXPECT_FALSE (analyser.hasDynamicBands);
    EXPECT_TRUE (analyser.dynamicResponsePath == analyser.responsePath);
}

//==============================================================================
TEST_F (Analyser, HitTestTakesTheNearestNodeWithinTwelvePixelsAndTiesGoToTheLowerSlot)
{
    // At 0 dB the node sits on the zero line of the response scale.
    setBand (*p, 5, band (0, 1000.0f, 0.0f, 1.0f));
    const auto at = nodePosition (5);

    EXPECT_EQ (analyser.bandNodeNear (at.x, at.y), 5);
    EXPECT_EQ (analyser.bandNodeNear (at.x, at.y + 11.5f), 5);
    EXPECT_EQ (analyser.bandNodeNear (at.x, at.y + 12.0f), -1); // exactly 12 pixels does not count
    // 12.5 pixels to the left is outside as well.
    EXPECT_EQ (analyser.bandNodeNear (at.x - 12.5f, at.y), -1);

    // Same frequency and gain as slot 5, so this node sits at the same point.
    setBand (*p, 3, band (0, 1000.0f, 0.0f, 1.0f));
    // Both nodes are 3 pixels away; the lower slot wins the tie.
    EXPECT_EQ (analyser.bandNodeNear (at.x, at.y + 3.0f), 3);

    // The nearer node wins over the lower slot; muted nodes can be hit too.
    setBand (*p, 8, band (0, 1000.0f, 1.0f, 1.0f));
    // Muted, yet still a target for the hit test.
    setParam (*p, "mute8", 1.0f);
    const auto at8 = nodePosition (8);
    // Node 8 is at +1 dB, above the two 0 dB nodes, so a point just above it is nearest to it.
    EXPECT_EQ (analyser.bandNodeNear (at8.x, at8.y - 1.0f), 8);
}

TEST_F (Analyser, DragMovesTheNodeToThePointerInsideOneGesturePerParameter)
{
    setBand (*p, 2, band (0, 1000.0f, 0.0f, 1.0f));
    // Selection cleared so the press can be seen to select.
    p->selectedBand.store (-1);
    GestureCounter gestures;
    p->addListener (&gestures);

    analyser.mouseDown (mouseEvent (analyser, nodePosition (2)));
    EXPECT_EQ (p->selectedBand.load(), 2);
    EXPECT_TRUE (gestures.begins.empty()); // a press alone opens nothing

    // The first drag opens gestures on frequency and gain; the second stays inside them.
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (3000.0f), plot.responseY (-4.0f) }));
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (4000.0f), plot.responseY (6.0f) }));
    EXPECT_NEAR (node ("frequency", 2), 4000.0f, 0.5f);
    EXPECT_NEAR (node ("gain", 2), 6.0f, 0.01f);
    // A plain drag does not solo.
    EXPECT_EQ (plainValue (*p, "solo2"), 0.0f);

    analyser.mouseUp (mouseEvent (analyser, { plot.x (4000.0f), plot.responseY (6.0f) }));
    // Exactly one begin and one end per parameter across two drags and a release.
    for (const char* id : { "frequency2", "gain2" })
    {
        EXPECT_EQ (gestures.begins[parameterIndex (id)], 1) << id;
        EXPECT_EQ (gestures.ends[parameterIndex (id)], 1) << id;
    }

    // After the release, movement changes nothing.
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (200.0f), plot.responseY (-10.0f) }));
    EXPECT_NEAR (node ("frequency", 2), 4000.0f, 0.5f);
    p->removeListener (&gestures);
}

TEST_F (Analyser, DragsAreClampedToThePlotAndTheDisplayRange)
{
    setBand (*p, 0, band (0, 1000.0f, 0.0f, 1.0f));
    // Narrows the range to ±6 dB.
    analyser.setDisplayRangeDb (6.0f);
    // Keeps the mirror on the same range so its y mapping matches.
    plot.rangeDb = 6.0f;

    // Pointers beyond both corners clamp to 20 Hz / +6 dB and 20000 Hz / -6 dB; the plot centre is
    // 20 x 1000^0.5 ≈ 632.5 Hz at 0 dB.
    const struct
    {
        juce::Point<float> pointer;
        float frequency, gain;
    } cases[] = {
        { { -100.0f, -100.0f }, 20.0f, 6.0f },
        { { analyserWidth + 100.0f, analyserHeight + 100.0f }, 20000.0f, -6.0f },
        { { plot.left() + plot.width() / 2.0f, plot.top() + plot.height() / 2.0f }, 632.5f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Each case presses the node where the previous case left it.
        analyser.mouseDown (mouseEvent (analyser, nodePosition (0)));
        analyser.mouseDrag (mouseEvent (analyser, c.pointer));
        analyser.mouseUp (mouseEvent (analyser, c.pointer));
        EXPECT_NEAR (node ("frequency", 0), c.frequency, 0.5f) << c.pointer.toString();
        EXPECT_NEAR (node ("gain", 0), c.gain, 0.01f) << c.pointer.toString();
    }
}

TEST_F (Analyser, CtrlDragSolosWhileHeldAndChangesOnlyTheGain)
{
    // Ctrl solos and locks the frequency; on macOS cmd also solos but moves the frequency too.
    const struct
    {
        const char* name;
        juce::ModifierKeys mods;
        bool gainOnly;
    } cases[] = {
        { "ctrl", juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier),
          true },
#if JUCE_MAC
        { "cmd", juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::leftButtonModifier),
          false },
#endif
    };

    for (const auto& c : cases)
    {
        // Resets the band each round so the frequency starts at 1000 Hz again.
        setBand (*p, 4, band (0, 1000.0f, 0.0f, 1.0f));
        GestureCounter gestures;
        p->addListener (&gestures);

        analyser.mouseDown (mouseEvent (analyser, nodePosition (4), c.mods));
        // The press alone sets solo and selects the band.
        EXPECT_EQ (plainValue (*p, "solo4"), 1.0f) << c.name;
        EXPECT_EQ (p->selectedBand.load(), 4) << c.name;

        analyser.mouseDrag (mouseEvent (analyser, { plot.x (5000.0f), plot.responseY (-9.0f) }, c.mods));
        EXPECT_NEAR (node ("gain", 4), -9.0f, 0.01f) << c.name;
        EXPECT_NEAR (node ("frequency", 4), c.gainOnly ? 1000.0f : 5000.0f, 0.5f) << c.name;
        EXPECT_EQ (plainValue (*p, "solo4"), 1.0f) << c.name;

        analyser.mouseUp (mouseEvent (analyser, { plot.x (5000.0f), plot.responseY (-9.0f) }, c.mods));
        // Releasing clears the solo.
        EXPECT_EQ (plainValue (*p, "solo4"), 0.0f) << c.name;
        // count avoids inserting an entry; in gain-only mode no frequency gesture is opened at
        // all.
        EXPECT_EQ (gestures.begins.count (parameterIndex ("frequency4")), c.gainOnly ? 0u : 1u) << c.name;
        EXPECT_EQ (gestures.ends[parameterIndex ("gain4")], 1) << c.name;
        p->removeListener (&gestures);
    }
}

TEST_F (Analyser, PressAwayFromNodesArmsNothingAndTheWheelFallsBackToTheSelection)
{
    setBand (*p, 1, band (0, 1000.0f, 0.0f, 1.0f));
    setBand (*p, 2, band (0, 100.0f, 0.0f, 1.0f));
    p->selectedBand.store (2);

    // +18 dB at 8 kHz is far from both nodes, which sit at 0 dB.
    const juce::Point<float> empty { plot.x (8000.0f), plot.responseY (18.0f) };
    analyser.mouseDown (mouseEvent (analyser, empty));
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (5000.0f), plot.responseY (-9.0f) }));
    analyser.mouseUp (mouseEvent (analyser, empty));
    // A press away from every node keeps the earlier selection, and the drag that follows edits
    // nothing.
    EXPECT_EQ (p->selectedBand.load(), 2);
    EXPECT_EQ (node ("gain", 1), 0.0f);
    EXPECT_EQ (node ("gain", 2), 0.0f);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    // Nothing is under the pointer, so the selected band 2 is adjusted: deltaY 0.1 multiplies Q by
    // e^0.2, from 1 to about 1.2214.
    analyser.mouseWheelMove (mouseEvent (analyser, empty), wheel);
    EXPECT_NEAR (node ("q", 2), std::exp (0.2f), 0.001f);
    // Band 1 is left alone.
    EXPECT_EQ (node ("q", 1), 1.0f);

    // Over a node the wheel acts on that node instead.
    analyser.mouseWheelMove (mouseEvent (analyser, nodePosition (1)), wheel);
    EXPECT_NEAR (node ("q", 1), std::exp (0.2f), 0.001f);
}

TEST_F (Analyser, WheelScalesQExponentiallyWithinItsRange)
{
    setBand (*p, 0, band (0, 1000.0f, 0.0f, 2.0f));
    GestureCounter gestures;
    p->addListener (&gestures);
    const auto at = nodePosition (0);
    // Turns the wheel over node 0 and returns its Q afterwards.
    const auto turn = [&] (float dx, float dy)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = dx;
        wheel.deltaY = dy;
        analyser.mouseWheelMove (mouseEvent (analyser, at), wheel);
        return node ("q", 0);
    };

    // Q scales by exp (2 x deltaY): 2 x e^0.2 ≈ 2.4428.
    EXPECT_NEAR (turn (0.0f, 0.1f), 2.0f * 1.2214028f, 0.001f);
    // Each wheel event makes its own begin and end pair.
    EXPECT_EQ (gestures.begins[parameterIndex ("q0")], 1);
    EXPECT_EQ (gestures.ends[parameterIndex ("q0")], 1);
    // The opposite turn undoes it, within rounding of the stored value.
    EXPECT_NEAR (turn (0.0f, -0.1f), 2.0f, 0.002f);

    const float before = node ("q", 0);
    EXPECT_EQ (turn (0.7f, 0.0f), before); // horizontal only: nothing
    // A horizontal-only turn still opens a gesture even though Q stays put.
    EXPECT_EQ (gestures.begins[parameterIndex ("q0")], 2);

    // Each 0.5 step multiplies Q by e, so 20 steps run far past the top and Q rests at its upper
    // limit of 18.
    for (int i = 0; i < 20; ++i)
        turn (0.0f, 0.5f);
    EXPECT_NEAR (node ("q", 0), 18.0f, 1e-4f);
    for (int i = 0; i < 20; ++i)
        turn (0.0f, -0.5f);
    // The same in reverse ends at the lower limit of 0.1.
    EXPECT_NEAR (node ("q", 0), 0.1f, 1e-4f);

    // Nothing near and nothing selected: no target.
    p->selectedBand.store (-1);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.3f;
    // Far from node 0 at 1 kHz and 0 dB, and with selection -1 no band is adjusted.
    analyser.mouseWheelMove (mouseEvent (analyser, { plot.x (50.0f), plot.responseY (20.0f) }), wheel);
    EXPECT_NEAR (node ("q", 0), 0.1f, 1e-4f);
    p->removeListener (&gestures);
}

TEST_F (Analyser, DoubleClickAddsAtTheClickedFrequencyOrRemovesTheNode)
{
    // Replays a double click: press with click count 2, release, then the double-click callback.
    const auto doubleClick = [&] (juce::Point<float> at)
    {
        analyser.mouseDown (mouseEvent (analyser, at, juce::ModifierKeys::leftButtonModifier, 2));
        analyser.mouseUp (mouseEvent (analyser, at, {}, 2));
        analyser.mouseDoubleClick (mouseEvent (analyser, at, {}, 2));
    };

    // Margins and the bottom label strip add nothing.
    for (auto at : { juce::Point<float> { 5.0f, 100.0f },
                     { plot.left() + plot.width() + 3.0f, 100.0f },
                     { 500.0f, plot.bottom() + 4.0f },
                     { 500.0f, 4.0f } })
        doubleClick (at);
    // None of the points, in the side margins, the label strip below the plot or the strip above
    // it, adds a band.
    EXPECT_TRUE (p->getActiveBandSlots().empty());

    // The middle of the plot is 20 x 1000^0.5 Hz, whatever the height.
    doubleClick ({ plot.left() + plot.width() / 2.0f, plot.top() + 30.0f });
    // The first free slot is used and the new band becomes the selection.
    ASSERT_EQ (p->getActiveBandSlots(), std::vector<int> { 0 });
    // Half the width of a log axis covering three decades from 20 Hz: 20 x 1000^0.5 ≈ 632.456 Hz.
    EXPECT_NEAR (node ("frequency", 0), 632.456f, 0.1f);
    EXPECT_EQ (p->selectedBand.load(), 0);

    // The second add takes slot 1 and moves the selection to it.
    doubleClick ({ plot.x (5000.0f), plot.top() + 100.0f });
    ASSERT_EQ (p->getActiveBandSlots(), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (p->selectedBand.load(), 1);

    // On a node: its own press selected it, so the selection moves to the first remaining band.
    doubleClick (nodePosition (1));
    // Slot 1 is gone and slot 0 remains.
    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 0 });
    EXPECT_EQ (p->selectedBand.load(), 0);
}

TEST_F (Analyser, RemovingTheNodeUnderAHeldDragReleasesItsSoloAndGestures)
{
    setBand (*p, 0, band (0, 300.0f, 0.0f, 1.0f));
    setBand (*p, 1, band (0, 3000.0f, 0.0f, 1.0f));
    GestureCounter gestures;
    p->addListener (&gestures);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

    // The ctrl press solos band 1; the drag opens its gain gesture.
    analyser.mouseDown (mouseEvent (analyser, nodePosition (1), ctrl));
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (3000.0f), plot.responseY (3.0f) }, ctrl));
    // A double click on the held node removes it while the drag is still open.
    analyser.mouseDoubleClick (mouseEvent (analyser, nodePosition (1), ctrl, 2));

    EXPECT_EQ (p->getActiveBandSlots(), std::vector<int> { 0 });
    EXPECT_EQ (plainValue (*p, "solo1"), 0.0f); // an inactive slot left soloed would silence every band
    // Removal ends the open gain gesture.
    EXPECT_EQ (gestures.ends[parameterIndex ("gain1")], 1);

    // Further drag and release on the removed slot must change nothing and must not end the
    // gesture a second time.
    analyser.mouseDrag (mouseEvent (analyser, { plot.x (3000.0f), plot.responseY (-12.0f) }, ctrl));
    analyser.mouseUp (mouseEvent (analyser, { plot.x (3000.0f), plot.responseY (-12.0f) }, ctrl));
    // Gain stays at the 3 dB set before the removal.
    EXPECT_NEAR (node ("gain", 1), 3.0f, 0.01f);
    EXPECT_EQ (gestures.ends[parameterIndex ("gain1")], 1);
    p->removeListener (&gestures);
}

//==============================================================================
TEST (AnalyserPainting, PaintsEveryLayerAtTinyAndLargeSizes)
{
    auto p = makePreparedProcessor();
    setBand (*p, 0, band (0, 120.0f, 30.0f, 1.0f), true); // beyond the range: drawn on the edge
    setBand (*p, 1, band (3, 30.0f, 0.0f, 0.7f, 3));
    setBand (*p, 2, band (2, 8000.0f, -4.0f, 0.7f));
    setParam (*p, "solo2", 1.0f);
    setParam (*p, "mute1", 1.0f);
    p->bands[0].dynamicReductionDb.store (5.0f);
    p->selectedBand.store (2);
    {
        // Profiles are replaced under matchEQ.lock.
        const juce::ScopedLock sl (p->matchEQ.lock);
        p->matchEQ.referenceProfile = flatProfile (-30.0, 48000.0);
        // A NaN bin in the reference and a target at -200 dB, far below the floor, test the
        // profile drawing with non-finite and out-of-range values.
        p->matchEQ.referenceProfile.db[40] = std::numeric_limits<double>::quiet_NaN();
        p->matchEQ.targetProfile = flatProfile (-200.0, 32000.0);
    }

    SpectrumAnalyzer analyser (*p);
    // Sizes from empty to larger than the fixture's, including both sides of the 66-wide
    // threshold.
    for (auto [w, h] : { std::pair { 0, 0 },
                         { 1, 1 },
                         { 40, 8 },
                         { 66, 66 },
                         { 67, 33 },
                         { 300, 120 },
                         { 1712, 597 },
                         { 1800, 1200 } })
    {
        analyser.setSize (w, h);
        // Refilled every round because each tick takes the blocks and clears the flags.
        fillSine (p->analyserInputBlock, 0.02, 0.8f);
        fillSine (p->analyserOutputBlock, 0.03, 0.5f);
        p->analyserInputReady = true;
        p->analyserOutputReady = true;
        analyser.timerCallback();

        const auto image = render (analyser);
        EXPECT_TRUE (image.isValid());
        for (const auto* path :
             { &analyser.inputPath, &analyser.outputPath, &analyser.responsePath, &analyser.dynamicResponsePath })
            EXPECT_TRUE (allFinite (*path)) << w << "x" << h;
    }
}

TEST_F (Analyser, SelectedNodeIsDrawnWhereTheMathSays)
{
    setBand (*p, 3, band (0, 2000.0f, 9.0f, 1.0f));
    // One tick builds the paths before painting.
    analyser.timerCallback();
    const auto at = nodePosition (3);
    const juce::Colour selected (0xffffcc33);

    p->selectedBand.store (3);
    auto image = render (analyser);
    // The node's centre pixel carries the selection colour.
    EXPECT_TRUE (near (image.getPixelAt (static_cast<int> (at.x), static_cast<int> (at.y)), selected))
        << image.getPixelAt (static_cast<int> (at.x), static_cast<int> (at.y)).toString();
    // The ring passes 5.5 pixels from the centre.
    EXPECT_TRUE (near (image.getPixelAt (static_cast<int> (at.x), static_cast<int> (at.y - 5.5f)), selected, 60));

    p->selectedBand.store (-1);
    image = render (analyser);
    // Deselected, the centre no longer shows that colour even loosely.
    EXPECT_FALSE (near (image.getPixelAt (static_cast<int> (at.x), static_cast<int> (at.y)), selected, 60));
}

TEST_F (Analyser, LearnedProfilesAreDrawnAboveTheirLevelsUpToTheirBandEdge)
{
    const juce::Colour reference (AnalyserColours::reference), target (AnalyserColours::target);
    const auto pixel = [&] (float x, float y)
    { return render (analyser).getPixelAt (juce::roundToInt (x), juce::roundToInt (y)); };
    // The profile line is checked at its -30 dB level raised by the offset used here, on the
    // spectrum scale.
    const float y = plot.spectrumY (-30.0f + 6.0206f);
    // First legend swatch; a second entry sits 148 pixels further right.
    const float legendSwatchX = plot.left() + 8.0f + 13.0f, legendSwatchY = plot.top() + 4.0f + 9.0f;

    {
        const juce::ScopedLock sl (p->matchEQ.lock);
        p->matchEQ.targetProfile = flatProfile (-30.0, 32000.0);
    }
    // A 32 kHz target is drawn at 1 kHz.
    EXPECT_TRUE (near (pixel (plot.x (1000.0f), y), target)) << pixel (plot.x (1000.0f), y).toString();
    EXPECT_FALSE (near (pixel (plot.x (17000.0f), y), target, 60)); // stops below 15680 Hz
    // With no valid reference, the target's legend takes the first place.
    EXPECT_TRUE (near (pixel (legendSwatchX, legendSwatchY), target));

    {
        const juce::ScopedLock sl (p->matchEQ.lock);
        p->matchEQ.referenceProfile = flatProfile (-30.0, 48000.0);
        // An invalid target is neither drawn nor listed in the legend.
        p->matchEQ.targetProfile.valid = false;
    }
    // The 48 kHz reference reaches past 17 kHz, where the 32 kHz target stopped.
    EXPECT_TRUE (near (pixel (plot.x (17000.0f), y), reference));
    EXPECT_TRUE (near (pixel (legendSwatchX, legendSwatchY), reference));
    // Only the reference is listed, so nothing of the target's colour is in the second place.
    EXPECT_FALSE (near (pixel (legendSwatchX + 148.0f, legendSwatchY), target, 60));
}

TEST_F (Analyser, DynamicLegendAndMarkerShowOnlyWhileTheyMeanSomething)
{
    // The swatches are thin lines and the marker is translucent: compare with what they leave on
    // the dark background, loosely.
    const juce::Colour dynamic (0xffffb930), correction (0xff82e040);
    // The expected marker pixel is the translucent marker colour over the dark background.
    const auto marker = juce::Colour (0xff0b0d10).overlaidWith (juce::Colour (0xccffb930));
    setBand (*p, 0, band (0, 1000.0f, 6.0f, 1.0f), true);
    const auto at = nodePosition (0);
    // Swatches sit on the same row, 13 pixels below the plot top.
    const float legendSwatchY = plot.top() + 13.0f;
    // The dynamic swatch sits 128 pixels right of the correction swatch.
    const float correctionSwatchX = plot.left() + 21.0f, dynamicSwatchX = correctionSwatchX + 128.0f;
    // Ticks before each render so a changed reduction or parameter is reflected in the paths.
    const auto pixel = [&] (float x, float y)
    {
        analyser.timerCallback();
        return render (analyser).getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
    };
    // Middle of the marker line, 8 pixels right of the node, between gain and gain - reduction.
    const auto markerMiddle = [&] (float reduction)
    { return juce::Point<float> (at.x + 8.0f, (at.y + plot.responseY (6.0f - reduction)) / 2.0f); };

    // 8 dB of reduction shows both swatches and a marker.
    p->bands[0].dynamicReductionDb.store (8.0f);
    EXPECT_TRUE (near (pixel (correctionSwatchX, legendSwatchY), correction, 64));
    EXPECT_TRUE (near (pixel (dynamicSwatchX, legendSwatchY), dynamic, 64));
    EXPECT_TRUE (near (pixel (markerMiddle (8.0f).x, markerMiddle (8.0f).y), marker));

    p->bands[0].dynamicReductionDb.store (0.1f); // too small for a marker, the legend stays
    // The marker is gone at 0.1 dB.
    EXPECT_FALSE (near (pixel (markerMiddle (8.0f).x, markerMiddle (8.0f).y), marker, 64));
    EXPECT_TRUE (near (pixel (dynamicSwatchX, legendSwatchY), dynamic, 64));

    // With dynamics disabled only the correction entry remains in the legend.
    setParam (*p, "dynamicEnabled0", 0.0f);
    EXPECT_TRUE (near (pixel (correctionSwatchX, legendSwatchY), correction, 64));
    EXPECT_FALSE (near (pixel (dynamicSwatchX, legendSwatchY), dynamic, 64));
}

//==============================================================================
// The audio thread's side of the hand-over as the processor runs it: fill the block only while
// the flag is clear, then publish it with a release store. Each block holds one value, so a
// block the analyser copied while it was being written would show two.
TEST (AnalyserHandOver, BlocksArriveWholeWhileAudioRunsThreaded)
{
    auto p = makePreparedProcessor();
    setBand (*p, 0, band (0, 1000.0f, 6.0f, 1.0f), true);
    SpectrumAnalyzer analyser (*p);
    analyser.setSize (600, 200);
    // Set from the main thread to end the audio loop.
    std::atomic<bool> stop { false };
    std::atomic<int> published { 0 };

    std::thread audio (
        [&]
        {
            // k counts rounds; each fill value 0.001 x (k mod 997) differs from the previous
            // round's, so a copy taken mid-fill would mix two values.
            for (int k = 1; !stop.load(); ++k)
            {
                for (auto [ready, block] : { std::pair { &p->analyserInputReady, p->analyserInputBlock },
                                             { &p->analyserOutputReady, p->analyserOutputBlock } })
                {
                    // A tap the analyser has not taken yet is skipped, so its block is never
                    // overwritten while published.
                    if (ready->load (std::memory_order_acquire))
                        continue;
                    std::fill (block, block + SpectrumAnalyzer::fftSize, 0.001f * static_cast<float> (k % 997));
                    ready->store (true, std::memory_order_release);
                    published.fetch_add (1);
                }
                // The reduction also changes concurrently, so the dynamic response is rebuilt
                // while audio runs.
                p->bands[0].dynamicReductionDb.store (static_cast<float> (k % 7));
            }
        });

    int taken = 0;
    // Runs at least 300 ticks and until 50 blocks were taken; the 100000-tick cutoff ends the loop
    // if blocks stop arriving.
    for (int tick = 0; tick < 300 || taken < 50; ++tick)
    {
        // Read before the tick; if the flag was set, this tick takes that block, so inputBlock
        // holds it afterwards.
        const bool arriving = p->analyserInputReady.load();
        analyser.timerCallback();
        if (arriving)
        {
            ++taken;
            const auto first = analyser.inputBlock.front();
            // Any value differing from the first marks a torn copy.
            ASSERT_TRUE (std::all_of (analyser.inputBlock.begin(), analyser.inputBlock.end(),
                                      [first] (float v) { return v == first; }))
                << "torn block at tick " << tick;
        }
        if (tick > 100000)
            break;
    }

    stop = true;
    audio.join();
    EXPECT_GE (taken, 50);
    EXPECT_GT (published.load(), 0);
    // Output blocks were taken too, so the output path was built.
    EXPECT_FALSE (analyser.outputPath.isEmpty());
}

TEST (AnalyserHandOver, ProcessorBlocksReachTheDisplayWhileAudioRunsThreaded)
{
    // Prepared at 48 kHz with 512-sample blocks, matching the buffers fed below.
    auto p = makePreparedProcessor (48000.0, 512);
    setBand (*p, 0, band (0, 5000.0f, -6.0f, 1.0f), true);
    SpectrumAnalyzer analyser (*p);
    analyser.setSize (600, 200);
    std::atomic<bool> stop { false };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            // start is the absolute sample position, so the sine stays continuous across buffers.
            for (juce::int64 start = 0; !stop.load(); start += 512)
            {
                // A full-scale sine on bin 100 of the analyser's transform.
                for (int i = 0; i < 512; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i,
                                          static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 100.0 /
                                                                        4096.0 * static_cast<double> (start + i))));
                // processBlock fills and publishes the tap blocks itself; the main thread only
                // takes them.
                p->processBlock (buffer, midi);
            }
        });

    int taken = 0;
    // Caps the wait at 20 seconds so a stalled hand-over fails instead of hanging.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (taken < 20 && juce::Time::getMillisecondCounter() < deadline)
    {
        // Counted before the tick, which then takes the block.
        if (p->analyserInputReady.load())
            ++taken;
        analyser.timerCallback();
        std::this_thread::yield();
    }

    stop = true;
    audio.join();
    // Exactly 20, since the loop stops as soon as the count is reached.
    ASSERT_EQ (taken, 20);
    // A steady tone alternates between its level and one decay step below it: a block that does
    // not exceed the stored magnitude decays it.
    const float level = 20.0f * std::log10 (analyser.inputMagnitudes[100]);
    // Either 0 dB or 20 x log10 (0.76) ≈ -2.38 dB.
    EXPECT_TRUE (std::abs (level) < 0.1f || std::abs (level - 20.0f * std::log10 (0.76f)) < 0.1f) << level;
    // The processor also fed the output tap, so its path was built.
    EXPECT_FALSE (analyser.outputPath.isEmpty());
}
