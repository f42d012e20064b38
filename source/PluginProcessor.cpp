#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SafeXml.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

const juce::StringArray& oversamplingNames()
{
    static const juce::StringArray names { "Off", "2x", "4x", "8x" };
    return names;
}

namespace
{

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                      float end, float interval, float skew, float defaultValue,
                                                      const juce::String& label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const juce::String& id, const juce::String& name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}

std::unique_ptr<juce::RangedAudioParameter> makeBandParameter (const BandParameters::Spec& spec, int slot)
{
    const auto id = BandParameters::id (spec.param, slot);
    const auto name = BandParameters::name (spec.param, slot);

    switch (spec.kind)
    {
        case BandParameters::Kind::toggle:
            return makeBool (id, name);
        case BandParameters::Kind::choice:
            return makeChoice (id, name, spec.choices(), static_cast<int> (spec.defaultValue));
        case BandParameters::Kind::number:
            break;
    }

    return makeFloat (id, name, spec.start, spec.end, spec.interval, spec.skew, spec.defaultValue, spec.unit);
}

int roundedChoice (const std::atomic<float>* raw) noexcept
{
    return juce::roundToInt (raw->load());
}
} // namespace

//==============================================================================
juce::String KyrelAudioProcessor::bandParameterID (BandParam param, int slot)
{
    return BandParameters::id (param, slot);
}

juce::String KyrelAudioProcessor::bandParameterID (const char* base, int slot)
{
    return juce::String (base) + juce::String (slot);
}

juce::AudioProcessorValueTreeState::ParameterLayout KyrelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeBool ("bypass", "Bypass"));
    layout.add (makeFloat ("output", "Output", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"));
    layout.add (makeChoice ("oversampling", "Oversampling", oversamplingNames(), 0));

    // Each slot's parameters in table order; those registered after the slots follow.
    for (const bool afterSlots : { false, true })
        for (int n = 0; n < numBandSlots; ++n)
            for (const auto& spec : BandParameters::table)
                if (spec.registeredAfterSlots == afterSlots)
                    layout.add (makeBandParameter (spec, n));

    return layout;
}

//==============================================================================
KyrelAudioProcessor::KyrelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    auto raw = [this] (const juce::String& id)
    {
        auto* p = apvts.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    bypassRaw = raw ("bypass");
    outputRaw = raw ("output");
    oversamplingRaw = raw ("oversampling");

    for (int n = 0; n < numBandSlots; ++n)
        for (const auto& spec : BandParameters::table)
            bandRaw[static_cast<size_t> (n)].values[BandParameters::indexOf (spec.param)] =
                raw (bandParameterID (spec.param, n));
}

KyrelAudioProcessor::~KyrelAudioProcessor() = default;

const juce::String KyrelAudioProcessor::getName() const
{
    return "Kyrel EQ";
}

void KyrelAudioProcessor::releaseResources() {}

double KyrelAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool KyrelAudioProcessor::acceptsMidi() const
{
    return false;
}

bool KyrelAudioProcessor::producesMidi() const
{
    return false;
}

bool KyrelAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorParameter* KyrelAudioProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

juce::AudioProcessorEditor* KyrelAudioProcessor::createEditor()
{
    return new KyrelAudioProcessorEditor (*this);
}

bool KyrelAudioProcessor::hasEditor() const
{
    return true;
}

int KyrelAudioProcessor::getNumPrograms()
{
    return 1;
}

int KyrelAudioProcessor::getCurrentProgram()
{
    return 0;
}

void KyrelAudioProcessor::setCurrentProgram (int) {}

const juce::String KyrelAudioProcessor::getProgramName (int)
{
    return {};
}

void KyrelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool KyrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

//==============================================================================
std::vector<int> KyrelAudioProcessor::getActiveBandSlots() const
{
    std::vector<int> slots;
    slots.reserve (numBandSlots);

    for (int n = 0; n < numBandSlots; ++n)
        if (isSwitchOn (bandRaw[static_cast<size_t> (n)][BandParam::active]))
            slots.push_back (n);

    return slots;
}

EQBand::Params KyrelAudioProcessor::getBandParams (int slot) const
{
    EQBand::Params p;

    if (slot < 0 || slot >= numBandSlots)
        return p;

    const auto& raw = bandRaw[static_cast<size_t> (slot)];
    const auto value = [&raw] (BandParam param) { return raw[param]->load(); };
    const auto choice = [&raw] (BandParam param) { return roundedChoice (raw[param]); };
    const auto on = [&raw] (BandParam param) { return isSwitchOn (raw[param]); };

    p.active = on (BandParam::active);
    p.frequency = value (BandParam::frequency);
    p.gain = value (BandParam::gain);
    p.q = value (BandParam::q);
    p.type = static_cast<FilterType> (choice (BandParam::filterType));
    p.slope = static_cast<FilterSlope> (choice (BandParam::filterSlope));
    p.channelMode = static_cast<ChannelMode> (choice (BandParam::channelMode));
    p.dynamicEnabled = on (BandParam::dynamicEnabled);
    p.threshold = value (BandParam::threshold);
    p.ratio = value (BandParam::ratio);
    p.attack = value (BandParam::attack);
    p.release = value (BandParam::release);
    p.knee = value (BandParam::knee);
    p.range = value (BandParam::range);
    return p;
}

void KyrelAudioProcessor::setParameterWithGesture (const juce::String& parameterID, float plainValue)
{
    if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (parameterID)))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
        param->endChangeGesture();
    }
}

void KyrelAudioProcessor::setBandParameter (BandParam param, int slot, float plainValue)
{
    if (slot >= 0 && slot < numBandSlots)
        setParameterWithGesture (bandParameterID (param, slot), plainValue);
}

void KyrelAudioProcessor::writeFreshBand (int slot, float frequencyHz)
{
    // A removed band keeps its values; none of them (its solo above all) may come back with a
    // new band in the same slot.
    for (const auto& spec : BandParameters::table)
        if (spec.param != BandParam::active)
            setBandParameter (spec.param, slot,
                              spec.param == BandParam::frequency ? juce::jlimit (spec.start, spec.end, frequencyHz)
                                                                 : spec.defaultValue);
}

void KyrelAudioProcessor::addBand (float frequencyHz)
{
    static constexpr float defaults[] = { 100.0f, 200.0f, 400.0f, 800.0f, 1600.0f, 3200.0f, 6400.0f, 12800.0f };

    const auto active = getActiveBandSlots();
    int slot = -1;

    for (int n = 0; n < numBandSlots; ++n)
    {
        if (!isSwitchOn (bandRaw[static_cast<size_t> (n)][BandParam::active]))
        {
            slot = n;
            break;
        }
    }

    if (slot < 0)
        return;

    // NaN and anything not above zero mean "choose for me".
    if (!(frequencyHz > 0.0f))
        frequencyHz = defaults[active.size() % std::size (defaults)];

    writeFreshBand (slot, frequencyHz);

    // The reset is requested before the slot is switched on: the audio thread skips inactive
    // slots, so the first sample it processes for the new band already starts from clean memories.
    bands[static_cast<size_t> (slot)].resetRequested.store (true);

    setBandParameter (BandParam::active, slot, 1.0f);
    selectedBand.store (slot);
}

void KyrelAudioProcessor::removeBand (int slot)
{
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::active]))
        return;

    setBandParameter (BandParam::active, slot, 0.0f);

    if (selectedBand.load() == slot)
    {
        const auto remaining = getActiveBandSlots();
        selectedBand.store (remaining.empty() ? -1 : remaining.front());
    }
}

void KyrelAudioProcessor::setSolo (int slot, bool shouldSolo)
{
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::active]))
        return;

    setBandParameter (BandParam::solo, slot, shouldSolo ? 1.0f : 0.0f);
}

//==============================================================================
void BandState::prepare (double bandRate) noexcept
{
    sampleRate = bandRate;
    detector.prepare (bandRate);

    // A 20 ms ramp; the constant is 0.02 in single precision, the product is formed in double.
    const auto rampSteps = static_cast<int> (std::floor (bandRate * static_cast<double> (0.02f)));
    frequencySmoother.reset (rampSteps);
    gainSmoother.reset (rampSteps);
    qSmoother.reset (rampSteps);

    clearMemories();
}

void BandState::clearMemories() noexcept
{
    mainFilter.reset();
    rightFilter.reset();
    detector.reset();
    dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
    samplesSinceUpdate = coefficientUpdateInterval;
    lastDesign.valid = false;
    lastDesign.rightInSync = false;
}

namespace
{
constexpr int coefficientUpdateInterval = BandState::coefficientUpdateInterval;

struct Tap
{
    float* fifo;
    float* block;
    int& index;
    std::atomic<bool>& ready;
};

/** Appends samples to an analyser tap; each full fifo is handed over only while the display
    has taken the previous one, otherwise it is dropped. */
void pushToTap (Tap tap, const float* data, int numSamples) noexcept
{
    constexpr int size = KyrelAudioProcessor::analyserBlockSize;

    if (tap.index < 0 || tap.index >= size)
        tap.index = 0;

    for (int i = 0; i < numSamples;)
    {
        const int count = std::min (numSamples - i, size - tap.index);
        std::copy (data + i, data + i + count, tap.fifo + tap.index);
        tap.index += count;
        i += count;

        if (tap.index == size)
        {
            tap.index = 0;

            if (!tap.ready.load (std::memory_order_acquire))
            {
                std::copy (tap.fifo, tap.fifo + size, tap.block);
                tap.ready.store (true, std::memory_order_release);
            }
        }
    }
}

bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

bool containsNonFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getChannelPointer (ch);
        bool bad = false;

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            bad |= !std::isfinite (data[i]);

        if (bad)
            return true;
    }

    return false;
}
} // namespace

//==============================================================================
// The band loop. Every band works through its part of the block in segments during which its
// coefficients stay constant: the 32 samples between redesigns, or the rest of the block for a
// settled static band, whose redesigns would all write the coefficients it already has. The
// arithmetic per sample is exactly the plain per-sample form; only work whose result is already
// known is skipped. Filters and detector run from locals inside a segment, so that the compiler
// keeps their state in registers.
//
// GCC's straight-line vectoriser packs the two integrator updates of a section into one vector
// register; the shuffles that takes sit on the filter's feedback path and cost a quarter of the
// loop's speed (measured with bench/). The loop is bound by that path, so it stays scalar.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
namespace
{
// ChannelMode as the integers a segment carries.
enum ModeIndex
{
    modeStereo = static_cast<int> (ChannelMode::Stereo),
    modeMid = static_cast<int> (ChannelMode::Mid),
    modeSide = static_cast<int> (ChannelMode::Side),
    modeLeft = static_cast<int> (ChannelMode::Left),
    modeRight = static_cast<int> (ChannelMode::Right)
};

/** The redesign counter after n samples from s0, and whether a redesign fell among them. */
int advanceUpdateCounter (int s0, int n, bool& redesigned) noexcept
{
    const int first = s0 >= coefficientUpdateInterval ? 0 : coefficientUpdateInterval - s0;
    redesigned = first < n;
    return redesigned ? (n - first - 1) % coefficientUpdateInterval + 1 : s0 + n;
}

bool designMatches (const BandState::Design& last, float frequency, float gainDb, float q, FilterType type,
                    FilterSlope slope) noexcept
{
    return last.valid && sameBits (last.frequency, frequency) && sameBits (last.gainDb, gainDb) &&
           sameBits (last.q, q) && last.type == type && last.slope == slope;
}

void updateCoefficients (BandState& band, const EQBand::Params& s, float f, float g, float q) noexcept
{
    float offset = 0.0f;

    if (s.dynamicEnabled)
    {
        band.detector.updateReduction();
        offset = band.detector.reductionDb;
    }

    if (s.range > 0.0f)
        offset = std::min (offset, s.range);

    band.dynamicReductionDb.store (offset, std::memory_order_relaxed);

    const float gainDb = g - offset;
    auto& last = band.lastDesign;

    const auto type = s.type;
    const auto slope = s.slope;

    if (!designMatches (last, f, gainDb, q, type, slope))
    {
        // The prewarp depends on the frequency alone; dynamic bands mostly move only the gain.
        const float warped =
            last.valid && sameBits (last.frequency, f) ? last.warped : warpedFrequency (band.sampleRate, f);
        band.mainFilter.setCoefficientsWarped (warped, gainDb, q, type, slope);
        last = { f, gainDb, q, warped, type, slope, true, false };
    }

    if (s.channelMode == ChannelMode::Stereo && !last.rightInSync)
    {
        band.rightFilter.copyCoefficientsFrom (band.mainFilter);
        last.rightInSync = true;
    }
}

/** A band filter held in a local, of any structure. */
struct AnyStructure
{
    SlopeFilter filter;

    explicit AnyStructure (const SlopeFilter& f) noexcept
        : filter (f)
    {
    }
    void storeTo (SlopeFilter& f) const noexcept { f = filter; }
    float operator() (float x, float& d) noexcept { return filter.processSample (x, d); }
};

/** A band filter of a single state-variable section (bells, shelves, 12 dB/oct passes) held in
    a local: SlopeFilter::processSample for that structure, without its structure tests. */
template<bool IsPass>
struct OneSection
{
    SVFilter section;

    explicit OneSection (const SlopeFilter& f) noexcept
        : section (f.stages[0])
    {
    }
    void storeTo (SlopeFilter& f) const noexcept { f.stages[0] = section; }
    float operator() (float x, float& d) noexcept
    {
        float bp;
        const float y = section.processSample (x, bp);
        d = IsPass ? y : bp;
        return y;
    }
};

struct Segment
{
    int mode;
    float* L;
    float* R; // null with one channel
    int length;
    bool solo;
    const float* qValues; // the smoothed Q of each sample while it ramps, else null
    float q;              // the Q while it is settled
};

/** Runs a per-sample body over a segment; the body returns the detector signal's magnitude. */
template<typename Filter, bool Dynamic, bool UsesRight, typename Body>
void runSegment (BandState& band, int length, Body&& body) noexcept
{
    Filter main (band.mainFilter);
    Filter right (UsesRight ? band.rightFilter : band.mainFilter);
    auto follower = band.detector.beginFeeding();

    for (int j = 0; j < length; ++j)
    {
        const float level = body (j, main, right);

        if constexpr (Dynamic)
            follower.feed (level);
    }

    main.storeTo (band.mainFilter);
    if constexpr (UsesRight)
        right.storeTo (band.rightFilter);
    if constexpr (Dynamic)
        band.detector.endFeeding (follower);
}

/** Channel modes when no band is soloed. With one channel, R stands for L as an input and is
    never written. */
template<typename Filter, bool Dynamic>
void processModeSegment (BandState& band, const Segment& seg) noexcept
{
    float* const L = seg.L;
    float* const R = seg.R;
    const bool twoChannels = R != nullptr;

    switch (seg.mode)
    {
        case modeStereo:
            if (twoChannels)
                runSegment<Filter, Dynamic, true> (band, seg.length,
                                                   [=] (int j, Filter& main, Filter& right)
                                                   {
                                                       float dL, dR;
                                                       L[j] = main (L[j], dL);
                                                       R[j] = right (R[j], dR);
                                                       return std::max (std::abs (dL), std::abs (dR));
                                                   });
            else
                runSegment<Filter, Dynamic, true> (band, seg.length,
                                                   [=] (int j, Filter& main, Filter& right)
                                                   {
                                                       float dL, dR;
                                                       const float x = L[j];
                                                       L[j] = main (x, dL);
                                                       right (x, dR);
                                                       return std::max (std::abs (dL), std::abs (dR));
                                                   });
            break;

        case modeMid:
        case modeSide:
        {
            const bool side = seg.mode == modeSide;
            float* const Rin = twoChannels ? R : L;
            runSegment<Filter, Dynamic, false> (band, seg.length,
                                                [=] (int j, Filter& main, Filter&)
                                                {
                                                    float d;
                                                    float M = (L[j] + Rin[j]) * 0.5f;
                                                    float S = (L[j] - Rin[j]) * 0.5f;
                                                    if (side)
                                                        S = main (S, d);
                                                    else
                                                        M = main (M, d);
                                                    L[j] = M + S;
                                                    if (twoChannels)
                                                        R[j] = M - S;
                                                    return std::abs (d);
                                                });
            break;
        }

        case modeLeft:
        case modeRight:
        {
            // "Right" on a single channel has nothing to work on: no filter, no detector.
            float* const x = seg.mode == modeLeft ? L : R;
            if (x != nullptr)
                runSegment<Filter, Dynamic, false> (band, seg.length,
                                                    [=] (int j, Filter& main, Filter&)
                                                    {
                                                        float d;
                                                        x[j] = main (x[j], d);
                                                        return std::abs (d);
                                                    });
            break;
        }

        default:
            break;
    }
}

/** Solo listening: the band replaces the signal with its own region, normalised by its Q. */
template<typename Filter, bool Dynamic, bool SettledQ>
void processSoloSegment (BandState& band, const Segment& seg) noexcept
{
    const int mode = seg.mode;
    float* const L = seg.L;
    float* const R = seg.R;
    float* const Rin = R != nullptr ? R : L;
    const float* const qValues = seg.qValues;
    const float q = seg.q;

    runSegment<Filter, Dynamic, false> (band, seg.length,
                                        [=] (int j, Filter& main, Filter&)
                                        {
                                            float x;
                                            if (mode == modeRight)
                                                x = Rin[j];
                                            else if (mode == modeSide)
                                                x = (L[j] - Rin[j]) * 0.5f;
                                            else if (mode == modeMid)
                                                x = (L[j] + Rin[j]) * 0.5f;
                                            else
                                                x = L[j];

                                            float d;
                                            main (x, d);
                                            const float out = d / std::max (SettledQ ? q : qValues[j], 0.05f);
                                            L[j] = out;
                                            if (R != nullptr)
                                                R[j] = out;
                                            return std::abs (d);
                                        });
}

template<typename Filter, bool Dynamic>
void processSegmentWith (BandState& band, const Segment& seg) noexcept
{
    if (!seg.solo)
        processModeSegment<Filter, Dynamic> (band, seg);
    else if (seg.qValues == nullptr)
        processSoloSegment<Filter, Dynamic, true> (band, seg);
    else
        processSoloSegment<Filter, Dynamic, false> (band, seg);
}

template<typename Filter>
void processSegmentWith (BandState& band, bool dynamic, const Segment& seg) noexcept
{
    if (dynamic)
        processSegmentWith<Filter, true> (band, seg);
    else
        processSegmentWith<Filter, false> (band, seg);
}

void processSegment (BandState& band, bool dynamic, const Segment& seg) noexcept
{
    const auto& main = band.mainFilter;
    const auto& right = band.rightFilter;
    const bool usesRight = !seg.solo && seg.mode == modeStereo;
    const bool oneSection = main.numStages == 1 && !main.useOnePole &&
                            (!usesRight || (right.numStages == 1 && !right.useOnePole && right.isPass == main.isPass));

    if (oneSection && !main.isPass)
        processSegmentWith<OneSection<false>> (band, dynamic, seg);
    else if (oneSection)
        processSegmentWith<OneSection<true>> (band, dynamic, seg);
    else
        processSegmentWith<AnyStructure> (band, dynamic, seg);
}

void processBand (BandState& band, const EQBand::Params& s, float* L, float* R, int numSamples,
                  bool soloListening) noexcept
{
    auto& frequency = band.frequencySmoother;
    auto& q = band.qSmoother;
    auto& gain = band.gainSmoother;

    frequency.setTargetValue (s.frequency);
    q.setTargetValue (s.q);
    gain.setTargetValue (s.gain);
    band.detector.setParameters (s.threshold, s.ratio, s.attack, s.release, s.knee);

    float qValues[coefficientUpdateInterval];

    for (int i = 0; i < numSamples;)
    {
        Segment seg {
            static_cast<int> (s.channelMode), L + i, R != nullptr ? R + i : nullptr, 0, soloListening, nullptr, 0.0f
        };
        const bool settled = !frequency.isSmoothing() && !q.isSmoothing() && !gain.isSmoothing();

        if (settled && !s.dynamicEnabled &&
            designMatches (band.lastDesign, frequency.getTargetValue(), gain.getTargetValue() - 0.0f,
                           q.getTargetValue(), s.type, s.slope) &&
            (s.channelMode != ChannelMode::Stereo || band.lastDesign.rightInSync))
        {
            // Every redesign left in the block would write the coefficients the filters
            // already have and publish an offset of 0.
            seg.length = numSamples - i;
            seg.q = q.getTargetValue();
            bool redesigned = false;
            band.samplesSinceUpdate = advanceUpdateCounter (band.samplesSinceUpdate, seg.length, redesigned);
            if (redesigned)
                band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
        }
        else
        {
            const float fNow = frequency.getNextValue();
            const float qNow = q.getNextValue();
            const float gNow = gain.getNextValue();

            if (band.samplesSinceUpdate >= coefficientUpdateInterval)
            {
                band.samplesSinceUpdate = 0;
                updateCoefficients (band, s, fNow, gNow, qNow);
            }

            seg.length = std::min (numSamples - i, coefficientUpdateInterval - band.samplesSinceUpdate);
            band.samplesSinceUpdate += seg.length;
            seg.q = qNow;

            // The smoothers step every sample; between designs only the Q is used (solo).
            if (!settled)
            {
                qValues[0] = qNow;
                for (int j = 1; j < seg.length; ++j)
                {
                    frequency.getNextValue();
                    qValues[j] = q.getNextValue();
                    gain.getNextValue();
                }
                seg.qValues = qValues;
            }
        }

        processSegment (band, s.dynamicEnabled, seg);
        i += seg.length;
    }
}

/** Non-finite input leaves NaN or infinity in the memories, which would silence the band (or
    fill it with NaN) for good. Clears what went bad and designs the coefficients afresh. */
void recoverFromNonFinite (BandState& band) noexcept
{
    bool cleared = false;

    if (!band.mainFilter.memoriesAreFinite())
    {
        band.mainFilter.reset();
        cleared = true;
    }

    if (!band.rightFilter.memoriesAreFinite())
    {
        band.rightFilter.reset();
        cleared = true;
    }

    if (!band.detector.stateIsFinite())
    {
        band.detector.reset();
        band.dynamicReductionDb.store (0.0f, std::memory_order_relaxed);
        cleared = true;
    }

    if (cleared)
    {
        band.samplesSinceUpdate = coefficientUpdateInterval;
        band.lastDesign.valid = false;
    }
}
} // namespace
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

//==============================================================================
void KyrelAudioProcessor::applyPendingReset (BandState& band) noexcept
{
    if (band.resetRequested.exchange (false))
        band.clearMemories();
}

void KyrelAudioProcessor::prepareBandSlots (double bandRate) noexcept
{
    for (auto& band : bands)
        band.prepare (bandRate);
}

void KyrelAudioProcessor::runBypassDelay (juce::AudioBuffer<float>& bus, bool replaceWithDelayed) noexcept
{
    constexpr int mask = bypassDelayCapacity - 1;
    static_assert ((bypassDelayCapacity & mask) == 0, "the delay ring must be a power of two");

    const int delay = juce::jlimit (0, mask, getLatencySamples());
    const int numChannels = std::min (bus.getNumChannels(), 2);
    const int numSamples = bus.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = bus.getWritePointer (ch);
        auto* ring = bypassDelay[ch];
        int write = bypassDelayWrite;

        for (int i = 0; i < numSamples; ++i)
        {
            ring[write] = data[i];
            if (replaceWithDelayed)
                data[i] = ring[(write - delay) & mask];
            write = (write + 1) & mask;
        }
    }

    bypassDelayWrite = (bypassDelayWrite + numSamples) & mask;
}

void KyrelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    std::memset (bypassDelay, 0, sizeof (bypassDelay));
    bypassDelayWrite = 0;
    matchEQ.setCaptureSampleRate (sampleRate);
    oversampler.prepare (sampleRate, maximumExpectedSamplesPerBlock, getMainBusNumOutputChannels(),
                         roundedChoice (oversamplingRaw));
    prepareBandSlots (oversampler.getBandRate());
    setLatencySamples (oversampler.getLatencySamples());
}

void KyrelAudioProcessor::followOversamplingParameter()
{
    const auto factorBefore = oversampler.getFactor();

    // The only place the audio thread allocates: a new factor needs a new resampler.
    if (!oversampler.followIndex (roundedChoice (oversamplingRaw)) || oversampler.getFactor() == factorBefore)
        return;

    prepareBandSlots (oversampler.getBandRate());
    setLatencySamples (oversampler.getLatencySamples());
}

bool KyrelAudioProcessor::collectHeardSlots() noexcept
{
    // Each switch is read once, so the solo decision and the skipping agree for the whole block.
    bool active[numBandSlots], solo[numBandSlots], mute[numBandSlots];
    bool anySolo = false;

    for (size_t n = 0; n < numBandSlots; ++n)
    {
        active[n] = isSwitchOn (bandRaw[n][BandParam::active]);
        solo[n] = isSwitchOn (bandRaw[n][BandParam::solo]);
        mute[n] = isSwitchOn (bandRaw[n][BandParam::mute]);

        // Only an active slot's solo counts: a removed band or an empty slot with its switch
        // left on must not silence every other band.
        anySolo = anySolo || (active[n] && solo[n]);
    }

    numHeardSlots = 0;

    for (size_t n = 0; n < numBandSlots; ++n)
    {
        if (!active[n])
            continue;

        applyPendingReset (bands[n]);

        if (mute[n] || (anySolo && !solo[n]))
            continue;

        slotSettings[n] = getBandParams (static_cast<int> (n));
        heardSlots[static_cast<size_t> (numHeardSlots++)] = static_cast<int> (n);
    }

    return anySolo;
}

void KyrelAudioProcessor::processBands (juce::dsp::AudioBlock<float> block, bool soloListening) noexcept
{
    const auto numSamples = static_cast<int> (block.getNumSamples());

    if (numSamples == 0 || block.getNumChannels() == 0)
        return;

    float* const L = block.getChannelPointer (0);
    float* const R = block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr;

    for (int h = 0; h < numHeardSlots; ++h)
    {
        const auto n = static_cast<size_t> (heardSlots[static_cast<size_t> (h)]);
        processBand (bands[n], slotSettings[n], L, R, numSamples, soloListening);
        recoverFromNonFinite (bands[n]);
    }
}

void KyrelAudioProcessor::processChunk (juce::AudioBuffer<float>& bus, int startSample, int numSamples,
                                        bool soloListening) noexcept
{
    auto hostBlock = juce::dsp::AudioBlock<float> (bus).getSubBlock (static_cast<size_t> (startSample),
                                                                     static_cast<size_t> (numSamples));
    auto* resampler = oversampler.oversampling.get();

    if (resampler == nullptr)
    {
        processBands (hostBlock, soloListening);
        return;
    }

    // The resampler was built for the bus's channel count at prepare; never hand it more.
    auto resampled = hostBlock.getSubsetChannelBlock (
        0, std::min (hostBlock.getNumChannels(), static_cast<size_t> (oversampler.numChannels)));

    processBands (resampler->processSamplesUp (resampled), soloListening);
    resampler->processSamplesDown (resampled);

    // Non-finite input would stay in the resampler's filter memories for good.
    if (containsNonFinite (resampled))
        resampler->reset();
}

void KyrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    auto bus = getBusBuffer (buffer, true, 0);
    const auto numChannels = bus.getNumChannels();
    const auto numSamples = bus.getNumSamples();

    // Learning hears the input before bypass and before any processing.
    matchEQ.pushCaptureAudio (bus.getArrayOfReadPointers(), numChannels, numSamples);

    followOversamplingParameter();

    const Tap inputTap { analyserInputFifo, analyserInputBlock, analyserInputFifoIndex, analyserInputReady };
    const Tap outputTap { analyserOutputFifo, analyserOutputBlock, analyserOutputFifoIndex, analyserOutputReady };

    if (numChannels > 0)
        pushToTap (inputTap, bus.getReadPointer (0), numSamples);

    const bool bypassed = isSwitchOn (bypassRaw);
    runBypassDelay (bus, bypassed);

    if (bypassed)
    {
        if (numChannels > 0)
            pushToTap (outputTap, bus.getReadPointer (0), numSamples);
        return;
    }

    const bool anySolo = collectHeardSlots();

    // Hosts may deliver more than they announced; the resampler holds only maxBlockSize input
    // samples, so longer blocks go through in pieces.
    for (int start = 0; start < numSamples; start += oversampler.maxBlockSize)
        processChunk (bus, start, std::min (oversampler.maxBlockSize, numSamples - start), anySolo);

    bus.applyGain (juce::Decibels::decibelsToGain (outputRaw->load()));

    if (numChannels > 0)
        pushToTap (outputTap, bus.getReadPointer (0), numSamples);
}

//==============================================================================
void KyrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    if (!state.isValid())
        return;

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    // A restored tree may carry stale copies; the engine's element is always the only one.
    while (auto* stale = MatchEQ::findStateElement (*xml))
        xml->removeChildElement (stale, true);

    xml->addChildElement (matchEQ.createStateXml().release());
    copyXmlToBinary (*xml, destData);
}

void KyrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = SafeXml::fromBinary (data, sizeInBytes);

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        const juce::ScopedLock undoLock (matchUndoLock);
        matchUndoSnapshot.clear();

        auto* matchElement = MatchEQ::findStateElement (*xml);
        matchEQ.restoreState (matchElement);
        if (matchElement != nullptr)
            xml->removeChildElement (matchElement, true);

        auto tree = juce::ValueTree::fromXml (*xml);
        const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");
        std::set<juce::String> ids;

        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            auto child = tree.getChild (i);
            if (!child.hasType (paramType))
                continue;

            ids.insert (child.getProperty (idProperty).toString());

            // A non-finite value would reach the audio thread unclamped; let it take the default.
            if (child.hasProperty (valueProperty) && !std::isfinite (static_cast<double> (child[valueProperty])))
                child.removeProperty (valueProperty, nullptr);
        }

        // States saved before a later band parameter existed restore it at its default
        // ("range": no range cap).
        for (const auto& spec : BandParameters::table)
        {
            if (!spec.registeredAfterSlots)
                continue;

            for (int n = 0; n < numBandSlots; ++n)
            {
                const auto id = bandParameterID (spec.param, n);
                if (ids.count (id) == 0)
                {
                    juce::ValueTree param (paramType);
                    param.setProperty (idProperty, id, nullptr);
                    param.setProperty (valueProperty, static_cast<double> (spec.defaultValue), nullptr);
                    tree.appendChild (param, nullptr);
                }
            }
        }

        apvts.replaceState (tree);
    }

    const auto active = getActiveBandSlots();
    selectedBand.store (active.empty() ? -1 : active.front());
}

//==============================================================================
juce::String KyrelAudioProcessor::applyMatchEQ()
{
    const int factorIndex = juce::jlimit (0, 3, roundedChoice (oversamplingRaw));
    const double fs = getSampleRate() * static_cast<double> (1 << factorIndex);

    MatchEQ::Profile reference, target;
    MatchEQ::Settings options;
    {
        const juce::ScopedLock sl (matchEQ.lock);
        if (matchEQ.captureKind != MatchEQ::Capture::none)
            return "Stop learning before applying Match.";

        reference = matchEQ.referenceProfile;
        target = matchEQ.targetProfile;
        options = matchEQ.settings;
    }

    if (!reference.valid || !target.valid)
        return "Learn both reference and target first.";

    for (const auto* profile : { &reference, &target })
        if (!std::isfinite (profile->sampleRate) || profile->sampleRate < 8000.0)
            return "Invalid spectral profile sample rate.";

    if (!std::isfinite (fs) || fs < 8000.0)
        return "Start audio playback before applying Match.";

    const auto fit = MatchEQ::fitProfiles (reference, target, options, fs);
    if (fit.error.isNotEmpty())
        return fit.error;

    const juce::ScopedLock undoLock (matchUndoLock);

    matchUndoSnapshot.clear();
    matchUndoSnapshot.reserve (numBandSlots * BandParameters::table.size());
    for (int n = 0; n < numBandSlots; ++n)
        for (const auto& spec : BandParameters::table)
            matchUndoSnapshot.emplace_back (bandParameterID (spec.param, n),
                                            bandRaw[static_cast<size_t> (n)][spec.param]->load());

    for (int n = 0; n < numBandSlots; ++n)
    {
        setBandParameter (BandParam::active, n, 0.0f);
        setBandParameter (BandParam::solo, n, 0.0f);
        setBandParameter (BandParam::range, n, 0.0f);
    }

    int slot = 0;
    for (const auto& band : fit.bands)
    {
        writeFreshBand (slot, band.frequency);
        setBandParameter (BandParam::gain, slot, band.gain);
        setBandParameter (BandParam::q, slot, band.q);
        setBandParameter (BandParam::dynamicEnabled, slot, band.dynamic ? 1.0f : 0.0f);
        setBandParameter (BandParam::threshold, slot, band.threshold);
        setBandParameter (BandParam::ratio, slot, band.ratio);
        setBandParameter (BandParam::attack, slot, band.attack);
        setBandParameter (BandParam::release, slot, band.release);
        setBandParameter (BandParam::knee, slot, band.knee);
        setBandParameter (BandParam::range, slot, band.range);
        setBandParameter (BandParam::active, slot, 1.0f); // last: the band plays complete
        ++slot;
    }

    selectedBand.store (fit.bands.empty() ? -1 : 0);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return {};
}

bool KyrelAudioProcessor::undoMatchEQ()
{
    const auto isActiveSwitch = [] (const juce::String& id)
    { return id.startsWith (BandParameters::spec (BandParam::active).idBase); };

    const juce::ScopedLock undoLock (matchUndoLock);

    if (matchUndoSnapshot.empty())
        return false;

    for (int n = 0; n < numBandSlots; ++n)
        setBandParameter (BandParam::active, n, 0.0f);

    // Every other value first, the switches last, so no band plays half restored.
    for (const auto& [id, value] : matchUndoSnapshot)
        if (!isActiveSwitch (id))
            setParameterWithGesture (id, value);

    for (const auto& [id, value] : matchUndoSnapshot)
        if (isActiveSwitch (id))
            setParameterWithGesture (id, value);

    matchUndoSnapshot.clear();
    const auto active = getActiveBandSlots();
    selectedBand.store (active.empty() ? -1 : active.front());
    return true;
}

juce::String KyrelAudioProcessor::matchResultMessage (const juce::String& applyResult) const
{
    if (applyResult.isNotEmpty())
        return applyResult;

    if (isSwitchOn (bypassRaw))
        return "Match applied. Turn off Bypass to hear the correction.";

    int numDynamic = 0;
    for (int slot : getActiveBandSlots())
        if (isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::dynamicEnabled]))
            ++numDynamic;

    juce::String message ("Match applied");
    if (numDynamic > 0)
        message << " (" << numDynamic << " dynamic)";

    return message + ". Bands are editable.";
}

juce::String KyrelAudioProcessor::loadMatchReference (const juce::File& file)
{
    bool loaded = false;
    auto outcome = matchEQ.loadReferenceFile (file, &loaded);

    if (loaded)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));

    return outcome;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KyrelAudioProcessor();
}
