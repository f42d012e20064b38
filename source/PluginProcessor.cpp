/*
 * Implements the audio processor. It declares the parameter layout and caches raw parameter
 * pointers, so the audio thread reads values without lookups. Each block is cleaned of non-finite
 * samples, captured for matching, metered and tapped for the analyser, then passed through a
 * bypass delay that matches the latency, the band chain (oversampled in chunks when a factor is
 * set), auto gain and output gain. Editing calls made away from the audio thread (adding, removing
 * and soloing bands, A/B switches, applying and undoing Match) write parameters with host gestures
 * inside EditHistory steps and keep selectedBand on an active slot. State is saved as the
 * parameter tree's XML plus the A/B slots, the match engine's element and the display range;
 * loading it repairs non-finite values and adds parameters missing from older states.
 */
#include "PluginProcessor.h"
#include "BandTail.h"
#include "PluginEditor.h"
#include "SafeXml.h"
#include "dsp/AutoGain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

const juce::StringArray& oversamplingNames()
{
    // The order is the choice index and also the factor's exponent: index 2 is "4x", that is 1 <<
    // 2.
    static const juce::StringArray names { "Off", "2x", "4x", "8x" };
    return names;
}

namespace
{

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                      float end, float interval, float skew, float defaultValue,
                                                      const juce::String& label)
{
    // All parameter IDs use version 1; interval and skew go directly into the normalised range.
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

    // Number kinds leave the switch and are built by the float maker below. Toggles always start
    // off, whatever the spec's default is.
    switch (spec.kind)
    {
        case BandParameters::Kind::toggle:
            return makeBool (id, name);
        case BandParameters::Kind::choice:
            // A choice's default is the spec's default value read as an index.
            return makeChoice (id, name, spec.choices(), static_cast<int> (spec.defaultValue));
        case BandParameters::Kind::number:
            break;
    }

    return makeFloat (id, name, spec.start, spec.end, spec.interval, spec.skew, spec.defaultValue, spec.unit);
}

int roundedChoice (const std::atomic<float>* raw) noexcept
{
    // Rounds the stored value, so a choice stored as 1.9999 reads as 2.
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
    // Appends the slot number to the base, so base "x" and slot 3 give "x3".
    return juce::String (base) + juce::String (slot);
}

juce::AudioProcessorValueTreeState::ParameterLayout KyrelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // These three come first, followed by every slot's band parameters.
    layout.add (makeBool ("bypass", "Bypass"));
    layout.add (makeFloat ("output", "Output", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"));
    layout.add (makeChoice ("oversampling", "Oversampling", oversamplingNames(), 0));

    // Each slot's parameters in table order; those registered after the slots follow.
    for (const bool afterSlots : { false, true })
        for (int n = 0; n < numBandSlots; ++n)
            for (const auto& spec : BandParameters::table)
                if (spec.registeredAfterSlots == afterSlots)
                    layout.add (makeBandParameter (spec, n));

    // Appended after every band parameter for the same reason.
    layout.add (makeBool ("autoGain", "Auto Gain"));

    return layout;
}

//==============================================================================
KyrelAudioProcessor::KyrelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    // Each pointer stays valid as long as the tree lives, so reads later need no lookup. The
    // jassert checks for a missing ID in debug builds only.
    auto raw = [this] (const juce::String& id)
    {
        auto* p = apvts.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    bypassRaw = raw ("bypass");
    outputRaw = raw ("output");
    oversamplingRaw = raw ("oversampling");
    autoGainRaw = raw ("autoGain");

    // Fills bandRaw at each parameter's table index, so bandRaw[n][param] is a direct pointer
    // read.
    for (int n = 0; n < numBandSlots; ++n)
        for (const auto& spec : BandParameters::table)
            bandRaw[static_cast<size_t> (n)].values[BandParameters::indexOf (spec.param)] =
                raw (bandParameterID (spec.param, n));

    // A slot holds every band parameter and the output gain.
    std::vector<juce::RangedAudioParameter*> slotParameters;
    // Every parameter except bypass, oversampling and autoGain goes into the A/B slots, so
    // switching A and B never changes those three.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto id = ranged->getParameterID();
            if (id != "bypass" && id != "oversampling" && id != "autoGain")
                slotParameters.push_back (ranged);
        }

    // ABCompare writes values through this callback, wrapped in a gesture so the host records each
    // change like an edit.
    abCompare = std::make_unique<ABCompare> (std::move (slotParameters),
                                             [] (juce::RangedAudioParameter& param, float value)
                                             {
                                                 param.beginChangeGesture();
                                                 param.setValueNotifyingHost (param.convertTo0to1 (value));
                                                 param.endChangeGesture();
                                             });
    // Created after abCompare, which it takes by reference.
    history = std::make_unique<EditHistory> (*this, *abCompare);
    // After an undo or redo is applied, the selection moves off any slot that became inactive and
    // the host is told that the state changed.
    history->onApplied = [this]
    {
        keepSelectionOnAnActiveBand();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    };

    // Computed now, so an offset exists before the first timer tick or prepareToPlay.
    updateAutoGainOffset();
    startTimerHz (15);
}

KyrelAudioProcessor::~KyrelAudioProcessor()
{
    // The processor's own timer first, then the message thread is held still: a host may delete
    // the processor on its own thread while the plug-in's message thread runs the parameter
    // tree's timer, so that thread must not run until the members have gone.
    stopTimer();
    messageThreadPause.pause();
}

const juce::String KyrelAudioProcessor::getName() const
{
    return "Kyrel EQ";
}

void KyrelAudioProcessor::releaseResources() {}

double KyrelAudioProcessor::bandRateFor (double hostRate) const noexcept
{
    // The index is clamped to 0..3, so the band rate is 1, 2, 4 or 8 times the host rate; 48 kHz
    // at "4x" gives 192 kHz.
    return hostRate * static_cast<double> (1 << juce::jlimit (0, 3, roundedChoice (oversamplingRaw)));
}

double KyrelAudioProcessor::getTailLengthSeconds() const
{
    // Any thread, the audio thread included: reads the parameters and designs on the stack.
    // Each active band rings down by 96 dB plus its boost (its ringing starts that much above
    // the input); the slowest one sets the tail, after the reported latency.
    const double hostRate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    const double bandRate = bandRateFor (hostRate);
    double ring = 0.0;

    for (int slot = 0; slot < numBandSlots; ++slot)
    {
        const auto i = static_cast<size_t> (slot);

        // Inactive and muted bands add nothing to the tail.
        if (!isSwitchOn (bandRaw[i][BandParam::active]) || isSwitchOn (bandRaw[i][BandParam::mute]))
            continue;

        const auto p = getBandParams (slot);
        SlopeFilter filter;
        filter.setCoefficients (bandRate, p.frequency, p.gain, p.q, p.type, p.slope);
        // A band boosting by 12 dB must ring down 108 dB. Cuts use 96 dB, since a negative gain is
        // floored at 0.
        const double decayDb = 96.0 + std::max (0.0f, p.gain);
        ring = std::max (ring, BandTail::ringSeconds (filter, bandRate, decayDb, maxTailSeconds));
    }

    // The latency in host samples is converted to seconds and added, and the total is capped at
    // maxTailSeconds.
    return std::min (maxTailSeconds, ring + getLatencySamples() / hostRate);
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

    // Only mono or stereo, and the output must match the input, so mono in with stereo out is
    // rejected.
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

//==============================================================================
std::vector<int> KyrelAudioProcessor::getActiveBandSlots() const
{
    // In ascending slot order; callers take front() as the lowest active slot.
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

    // An out-of-range slot gets a default-constructed Params.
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
    // Choices are rounded before the cast, so each enum value equals the choice index.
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
    // Unknown IDs and parameters that aren't ranged are ignored.
    if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (parameterID)))
    {
        param->beginChangeGesture();
        // convertTo0to1 maps the plain value into the normalised 0..1 form that the host receives.
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
        param->endChangeGesture();
    }
}

void KyrelAudioProcessor::setBandParameter (BandParam param, int slot, float plainValue)
{
    // Out-of-range slots are ignored.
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
    // Chosen by how many bands are active, one octave apart from 100 Hz. With 3 active bands a new
    // band starts at 800 Hz; with 8 the index wraps back to 100 Hz.
    static constexpr float defaults[] = { 100.0f, 200.0f, 400.0f, 800.0f, 1600.0f, 3200.0f, 6400.0f, 12800.0f };

    const auto active = getActiveBandSlots();
    int slot = -1;

    // The lowest inactive slot is reused first.
    for (int n = 0; n < numBandSlots; ++n)
    {
        if (!isSwitchOn (bandRaw[static_cast<size_t> (n)][BandParam::active]))
        {
            slot = n;
            break;
        }
    }

    // When every slot is active, nothing is added and no step is recorded.
    if (slot < 0)
        return;

    // NaN and anything not above zero mean "choose for me".
    if (!(frequencyHz > 0.0f))
        frequencyHz = defaults[active.size() % std::size (defaults)];

    // All the writes below form one undo step named after the slot.
    const EditHistory::ScopedStep step (*history, "Add Band " + juce::String (slot + 1));
    writeFreshBand (slot, frequencyHz);

    // The reset is requested before the slot is switched on: the audio thread skips inactive
    // slots, so the first sample it processes for the new band already starts from clean memories.
    bands[static_cast<size_t> (slot)].resetRequested.store (true);

    setBandParameter (BandParam::active, slot, 1.0f);
    // The new band becomes the selected one.
    selectedBand.store (slot);
}

void KyrelAudioProcessor::removeBand (int slot)
{
    // An inactive or out-of-range slot is left alone, and no step is recorded.
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::active]))
        return;

    const EditHistory::ScopedStep step (*history, "Remove Band " + juce::String (slot + 1));
    // Only the active switch is cleared; the other values stay until writeFreshBand overwrites
    // them when the slot is reused.
    setBandParameter (BandParam::active, slot, 0.0f);

    if (selectedBand.load() == slot)
    {
        // The selection moves to the lowest remaining active slot, or to -1 when none remain.
        const auto remaining = getActiveBandSlots();
        selectedBand.store (remaining.empty() ? -1 : remaining.front());
    }
}

void KyrelAudioProcessor::setSolo (int slot, bool shouldSolo)
{
    // An inactive or out-of-range slot is ignored, so no step is recorded for it.
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::active]))
        return;

    const EditHistory::ScopedStep step (*history,
                                        (shouldSolo ? "Solo Band " : "Unsolo Band ") + juce::String (slot + 1));
    setBandParameter (BandParam::solo, slot, shouldSolo ? 1.0f : 0.0f);
}

void KyrelAudioProcessor::switchABSlot (int slot)
{
    // Switching to the slot that is already active records no step.
    if (slot == abCompare->getActive())
        return;

    const EditHistory::ScopedStep step (*history, slot == ABCompare::slotB ? "Switch to B" : "Switch to A");
    abCompare->switchTo (slot);
    // The other slot may hold a different set of active bands, so the selection is checked again.
    keepSelectionOnAnActiveBand();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void KyrelAudioProcessor::copyAToB()
{
    const EditHistory::ScopedStep step (*history, "Copy A to B");
    abCompare->copyAToB();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void KyrelAudioProcessor::keepSelectionOnAnActiveBand()
{
    const int selected = selectedBand.load();
    if (selected < 0 || selected >= numBandSlots ||
        !isSwitchOn (bandRaw[static_cast<size_t> (selected)][BandParam::active]))
    {
        const auto active = getActiveBandSlots();
        selectedBand.store (active.empty() ? -1 : active.front());
    }
}

bool KyrelAudioProcessor::undo()
{
    return history->undo();
}

bool KyrelAudioProcessor::redo()
{
    return history->redo();
}

bool KyrelAudioProcessor::hasLearnedProfiles() const
{
    // The profiles are read under the match engine's lock, which guards them while they are being
    // learned.
    const juce::ScopedLock sl (matchEQ.lock);
    return matchEQ.referenceProfile.valid || matchEQ.targetProfile.valid;
}

//==============================================================================
float KyrelAudioProcessor::updateAutoGainOffset()
{
    // The same band rate the chain runs at, assuming 48 kHz before prepare.
    const double bandRate = bandRateFor (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);

    std::array<EQBand::Params, numBandSlots> settings;
    std::array<bool, numBandSlots> muted {};
    // A key of everything the offset depends on: the band rate, then seven values for each active,
    // unmuted band. Two such bands give 1 + 2 x 7 = 15 floats.
    std::vector<float> inputs;
    inputs.reserve (1 + numBandSlots * 8);
    inputs.push_back (static_cast<float> (bandRate));

    for (int n = 0; n < numBandSlots; ++n)
    {
        const auto i = static_cast<size_t> (n);
        settings[i] = getBandParams (n);
        muted[i] = isSwitchOn (bandRaw[i][BandParam::mute]);
        const auto& b = settings[i];
        if (b.active && !muted[i])
            inputs.insert (inputs.end(),
                           { static_cast<float> (n), b.frequency, b.gain, b.q, static_cast<float> (b.type),
                             static_cast<float> (b.slope), static_cast<float> (b.channelMode) });
    }

    // Guards the stored key and the stored offset, since this runs from prepareToPlay as well as
    // from the timer.
    const juce::ScopedLock sl (autoGainLock);

    // The costly AutoGain calculation runs only when an input has changed; otherwise the stored
    // offset is returned.
    if (inputs != lastAutoGainInputs)
    {
        lastAutoGainInputs = std::move (inputs);
        autoGainOffsetDb.store (AutoGain::offsetDb (settings.data(), muted.data(), settings.size(), bandRate));
    }

    return autoGainOffsetDb.load();
}

void KyrelAudioProcessor::timerCallback()
{
    updateAutoGainOffset();
}

void KyrelAudioProcessor::applyAutoGainAndOutput (juce::AudioBuffer<float>& bus) noexcept
{
    // The output gain is read each block and applied without smoothing; only the auto gain ramps.
    const float output = juce::Decibels::decibelsToGain (outputRaw->load());
    // With auto gain off, the target is unity, so switching it either way glides over the
    // smoother's 50 ms ramp.
    autoGainSmoother.setTargetValue (isSwitchOn (autoGainRaw) ? juce::Decibels::decibelsToGain (autoGainOffsetDb.load())
                                                              : 1.0f);

    // Steady state: one multiply by the combined gain.
    if (!autoGainSmoother.isSmoothing())
    {
        bus.applyGain (output * autoGainSmoother.getCurrentValue());
        return;
    }

    const float start = autoGainSmoother.getCurrentValue();
    // skip advances the smoother by the block and returns its value at the end; the block then
    // ramps linearly between the two gains.
    const float end = autoGainSmoother.skip (bus.getNumSamples());
    bus.applyGainRamp (0, bus.getNumSamples(), output * start, output * end);
}

//==============================================================================
namespace
{
// References to the processor's members for one analyser tap, so one function serves both the
// input tap and the output tap.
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

    // An index outside the fifo restarts it at 0 instead of writing past its end.
    if (tap.index < 0 || tap.index >= size)
        tap.index = 0;

    for (int i = 0; i < numSamples;)
    {
        // Copies at most the fifo's free space at a time. With 48 places free and a 100-sample
        // block, 48 samples fill the fifo, it is handed over, and the other 52 start the next one.
        const int count = std::min (numSamples - i, size - tap.index);
        std::copy (data + i, data + i + count, tap.fifo + tap.index);
        tap.index += count;
        i += count;

        if (tap.index == size)
        {
            tap.index = 0;

            // Pairs acquire and release with the display. A flag that is still set means the
            // display hasn't taken the last block, so this one is dropped instead of overwriting a
            // block being read.
            if (!tap.ready.load (std::memory_order_acquire))
            {
                std::copy (tap.fifo, tap.fifo + size, tap.block);
                tap.ready.store (true, std::memory_order_release);
            }
        }
    }
}

bool containsNonFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getChannelPointer (ch);
        // Ors over the whole channel with no early exit, so the inner loop has no branch.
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
void KyrelAudioProcessor::runBypassDelay (juce::AudioBuffer<float>& bus, bool replaceWithDelayed) noexcept
{
    // The capacity is a power of two, so & mask wraps indices, and the delay is clamped to
    // capacity - 1.
    constexpr int mask = bypassDelayCapacity - 1;
    static_assert ((bypassDelayCapacity & mask) == 0, "the delay ring must be a power of two");

    // The delay equals the reported latency, so bypassed audio lines up in time with processed
    // audio.
    const int delay = juce::jlimit (0, mask, getLatencySamples());
    // Only the first two channels have rings.
    const int numChannels = std::min (bus.getNumChannels(), 2);
    const int numSamples = bus.getNumSamples();

    if (!replaceWithDelayed)
    {
        // Only the latest samples can be read later: the ring takes the last of the block, in
        // at most two copies, where writing every sample would leave the same contents.
        const int keep = std::min (numSamples, bypassDelayCapacity);
        // With a capacity of 8 for illustration, a write position of 6 and a 10-sample block: keep
        // 8, start (6 + 10 - 8) & 7 = 0, first 8, so one copy fills the whole ring and the write
        // position moves to 0.
        const int start = (bypassDelayWrite + numSamples - keep) & mask;
        const int first = std::min (keep, bypassDelayCapacity - start);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* data = bus.getReadPointer (ch) + (numSamples - keep);
            std::copy (data, data + first, bypassDelay[ch] + start);
            std::copy (data + first, data + keep, bypassDelay[ch]);
        }

        bypassDelayWrite = (bypassDelayWrite + numSamples) & mask;
        return;
    }

    // Bypassed: each sample is written, then the sample from delay places back is read. With a
    // delay of 0 the read returns the sample just written, so the audio passes unchanged.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = bus.getWritePointer (ch);
        auto* ring = bypassDelay[ch];
        int write = bypassDelayWrite;

        for (int i = 0; i < numSamples; ++i)
        {
            ring[write] = data[i];
            // write - delay can go negative; & mask wraps it, e.g. (2 - 5) & 7 = 5.
            data[i] = ring[(write - delay) & mask];
            write = (write + 1) & mask;
        }
    }

    // Both branches advance the ring by the block, so turning bypass on reads history that was
    // written while it was off.
    bypassDelayWrite = (bypassDelayWrite + numSamples) & mask;
}

void KyrelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A fresh ring, so bypass right after prepare plays silence for the latency instead of old
    // audio.
    std::memset (bypassDelay, 0, sizeof (bypassDelay));
    bypassDelayWrite = 0;
    matchEQ.setCaptureSampleRate (sampleRate);
    // Every resampler is built here, so a later change of oversampling only switches between them.
    oversampler.prepare (sampleRate, maximumExpectedSamplesPerBlock, getMainBusNumOutputChannels(),
                         roundedChoice (oversamplingRaw));
    // The chain runs at the band rate, which depends on the chosen factor.
    chain.prepare (oversampler.getBandRate());
    // The latency comes from the resampler alone and is 0 without oversampling.
    setLatencySamples (oversampler.getLatencySamples());

    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);

    // Starts at the offset of the current settings, so a render is level-matched from its
    // first sample.
    const float offset = updateAutoGainOffset();
    // A 50 ms ramp for later auto gain changes; the line after it sets the current value straight
    // to the offset.
    autoGainSmoother.reset (sampleRate, 0.05);
    autoGainSmoother.setCurrentAndTargetValue (isSwitchOn (autoGainRaw) ? juce::Decibels::decibelsToGain (offset)
                                                                        : 1.0f);
}

void KyrelAudioProcessor::followOversamplingParameter() noexcept
{
    const auto factorBefore = oversampler.getFactor();

    // Nothing happens unless the resampler switched and the factor really changed; only then are
    // the chain's rates redone and the new latency reported.
    if (!oversampler.followIndex (roundedChoice (oversamplingRaw)) || oversampler.getFactor() == factorBefore)
        return;

    chain.prepare (oversampler.getBandRate());
    setLatencySamples (oversampler.getLatencySamples());
}

void KyrelAudioProcessor::readBandSettings() noexcept
{
    // Each switch is read once, so the solo decision and the skipping agree for the whole block.
    for (size_t n = 0; n < numBandSlots; ++n)
    {
        auto& params = bandSettings.params[n];
        // Inactive slots keep their previous values; only their switches are refreshed.
        params.active = isSwitchOn (bandRaw[n][BandParam::active]);
        bandSettings.solo[n] = isSwitchOn (bandRaw[n][BandParam::solo]);
        bandSettings.mute[n] = isSwitchOn (bandRaw[n][BandParam::mute]);

        if (params.active)
            params = getBandParams (static_cast<int> (n));
    }

    // The chain gets this block's snapshot before any chunk runs, so every chunk of a split block
    // uses the same settings.
    chain.beginBlock (bandSettings);
}

bool KyrelAudioProcessor::processBands (juce::dsp::AudioBlock<float> block) noexcept
{
    // With no channels there is nothing to process, and the result counts as finite.
    if (block.getNumChannels() == 0)
        return true;

    // A mono bus passes null as the second channel.
    return chain.process (block.getChannelPointer (0),
                          block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr,
                          static_cast<int> (block.getNumSamples()));
}

void KyrelAudioProcessor::processChunk (juce::AudioBuffer<float>& bus, int startSample, int numSamples) noexcept
{
    auto hostBlock = juce::dsp::AudioBlock<float> (bus).getSubBlock (static_cast<size_t> (startSample),
                                                                     static_cast<size_t> (numSamples));
    // Null when oversampling is off; the bands then run on the host samples in place.
    auto* resampler = oversampler.current();

    if (resampler == nullptr)
    {
        processBands (hostBlock);
        return;
    }

    // The resampler was built for the bus's channel count at prepare; never hand it more.
    auto resampled = hostBlock.getSubsetChannelBlock (
        0, std::min (hostBlock.getNumChannels(), static_cast<size_t> (oversampler.numChannels)));

    const bool finite = processBands (resampler->processSamplesUp (resampled));
    // Downsampling writes the result back into the host block in place.
    resampler->processSamplesDown (resampled);

    // An overflow would stay in the resampler's filter memories for good.
    if (!finite || containsNonFinite (resampled))
        resampler->reset();
}

void KyrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Denormals are flushed to zero for the whole block.
    juce::ScopedNoDenormals noDenormals;
    // The main bus only; any other buses in the buffer are left untouched.
    auto bus = getBusBuffer (buffer, true, 0);
    const auto numChannels = bus.getNumChannels();
    const auto numSamples = bus.getNumSamples();

    // The output is always finite: NaN and infinity in the input become silence, here, before
    // they can reach any memory.
    for (int ch = 0; ch < numChannels; ++ch)
        BandChain::replaceNonFinite (bus.getWritePointer (ch), numSamples);

    // Learning hears the input before bypass and before any processing.
    matchEQ.pushCaptureAudio (bus.getArrayOfReadPointers(), numChannels, numSamples);
    inputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);

    // Checked at each block boundary, so a factor change takes effect with its new latency before
    // any samples are processed.
    followOversamplingParameter();

    const Tap inputTap { analyserInputFifo, analyserInputBlock, analyserInputFifoIndex, analyserInputReady };
    const Tap outputTap { analyserOutputFifo, analyserOutputBlock, analyserOutputFifoIndex, analyserOutputReady };

    // The taps follow channel 0 only.
    if (numChannels > 0)
        pushToTap (inputTap, bus.getReadPointer (0), numSamples);

    const bool bypassed = isSwitchOn (bypassRaw);
    // Runs every block. When not bypassed it records the input; when bypassed it replaces the bus
    // with that input, delayed by the latency.
    runBypassDelay (bus, bypassed);

    if (bypassed)
    {
        if (numChannels > 0)
            pushToTap (outputTap, bus.getReadPointer (0), numSamples);
        // Bypassed audio skips the bands, auto gain and output gain.
        outputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);
        return;
    }

    // Read once per host block. With a maxBlockSize of 512, a 1300-sample block then runs as
    // chunks of 512, 512 and 276, all with these settings.
    readBandSettings();

    // Hosts may deliver more than they announced; the resampler holds only maxBlockSize input
    // samples, so longer blocks go through in pieces.
    for (int start = 0; start < numSamples; start += oversampler.maxBlockSize)
        processChunk (bus, start, std::min (oversampler.maxBlockSize, numSamples - start));

    // The gains apply to the whole block after every chunk has run.
    applyAutoGainAndOutput (bus);
    // Cleaned again after the gains, which could push a large value to infinity.
    for (int ch = 0; ch < numChannels; ++ch)
        BandChain::replaceNonFinite (bus.getWritePointer (ch), numSamples);

    if (numChannels > 0)
        pushToTap (outputTap, bus.getReadPointer (0), numSamples);
    outputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);
}

//==============================================================================
void KyrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // Nothing is written if the tree or its XML can't be made.
    if (!state.isValid())
        return;

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    // A restored tree may carry stale copies; the engine's element is always the only one.
    while (auto* stale = MatchEQ::findStateElement (*xml))
        xml->removeChildElement (stale, true);
    while (auto* stale = xml->getChildByName (ABCompare::xmlTag))
        xml->removeChildElement (stale, true);

    // Fresh elements from the live A/B and match state; the XML takes ownership of the released
    // pointers.
    xml->addChildElement (abCompare->createXml().release());
    xml->addChildElement (matchEQ.createStateXml().release());

    // The display range is stored as an attribute on the root.
    xml->setAttribute ("displayRange", static_cast<double> (displayRangeDb.load()));
    copyXmlToBinary (*xml, destData);
}

void KyrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // SafeXml::fromBinary gives null for data it can't read; then only the selection is reset, at
    // the end.
    auto xml = SafeXml::fromBinary (data, sizeInBytes);

    // The root tag must match the parameter tree's type; any other data leaves the current state
    // as it is.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        const juce::ScopedLock undoLock (matchUndoLock);
        // A loaded state drops any pending Match undo, which would refer to the bands it replaces.
        matchUndoSnapshot.clear();

        auto* matchElement = MatchEQ::findStateElement (*xml);
        // Called even when the element is null. The element is then removed, so the parameter tree
        // is built without it.
        matchEQ.restoreState (matchElement);
        if (matchElement != nullptr)
            xml->removeChildElement (matchElement, true);

        std::unique_ptr<juce::XmlElement> slotsElement;
        if (auto* found = xml->getChildByName (ABCompare::xmlTag))
        {
            // Copied before the originals are removed; every copy of the tag is then stripped from
            // the parameter XML.
            slotsElement = std::make_unique<juce::XmlElement> (*found);
            while (auto* stale = xml->getChildByName (ABCompare::xmlTag))
                xml->removeChildElement (stale, true);
        }

        const auto range = xml->getDoubleAttribute ("displayRange", 24.0);
        // A non-finite range falls back to 24 dB and any other is clamped to 1..48 dB, so a stored
        // 100 loads as 48. The attribute is removed, so it doesn't reach the tree.
        displayRangeDb.store (std::isfinite (range) ? static_cast<float> (juce::jlimit (1.0, 48.0, range)) : 24.0f);
        xml->removeAttribute ("displayRange");

        auto tree = juce::ValueTree::fromXml (*xml);
        const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");
        std::set<juce::String> ids;

        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            auto child = tree.getChild (i);
            if (!child.hasType (paramType))
                continue;

            // IDs present in the saved state, used below to find the parameters it lacks.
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
                    // Added as PARAM children holding the spec's default, in the same form as the
                    // saved ones.
                    juce::ValueTree param (paramType);
                    param.setProperty (idProperty, id, nullptr);
                    param.setProperty (valueProperty, static_cast<double> (spec.defaultValue), nullptr);
                    tree.appendChild (param, nullptr);
                }
            }
        }

        // States saved before auto gain existed load with it off.
        if (ids.count ("autoGain") == 0)
        {
            juce::ValueTree param (paramType);
            param.setProperty (idProperty, "autoGain", nullptr);
            param.setProperty (valueProperty, 0.0, nullptr);
            tree.appendChild (param, nullptr);
        }

        apvts.replaceState (tree);

        // States saved without the slots load into A, with B a copy of it.
        abCompare->restoreXml (slotsElement.get());
        // Cleared so that undo can't step back into the state that was replaced.
        history->clear();
    }

    // Runs even when the data was rejected: the selection moves to the lowest active slot, or to
    // -1.
    const auto active = getActiveBandSlots();
    selectedBand.store (active.empty() ? -1 : active.front());
}

//==============================================================================
juce::String KyrelAudioProcessor::applyMatchEQ()
{
    // The same rate the chain runs at: 44.1 kHz at "2x" fits at 88.2 kHz.
    const int factorIndex = juce::jlimit (0, 3, roundedChoice (oversamplingRaw));
    const double fs = getSampleRate() * static_cast<double> (1 << factorIndex);

    MatchEQ::Profile reference, target;
    MatchEQ::Settings options;
    {
        // The profiles and settings are copied under the lock; the fit then works on the copies
        // without holding it.
        const juce::ScopedLock sl (matchEQ.lock);
        if (matchEQ.captureKind != MatchEQ::Capture::none)
            return "Stop learning before applying Match.";

        reference = matchEQ.referenceProfile;
        target = matchEQ.targetProfile;
        options = matchEQ.settings;
    }

    if (!reference.valid || !target.valid)
        return "Learn both reference and target first.";

    // A profile whose rate is non-finite or below 8 kHz is refused.
    for (const auto* profile : { &reference, &target })
        if (!std::isfinite (profile->sampleRate) || profile->sampleRate < 8000.0)
            return "Invalid spectral profile sample rate.";

    // Before prepare the sample rate is 0, which is caught here.
    if (!std::isfinite (fs) || fs < 8000.0)
        return "Start audio playback before applying Match.";

    // An error from the fit is returned as it is, and nothing is changed.
    const auto fit = MatchFit::fit (reference, target, options, fs);
    if (fit.error.isNotEmpty())
        return fit.error;

    // Held through the whole rewrite, so undoMatchEQ or a state load waits until it is complete.
    const juce::ScopedLock undoLock (matchUndoLock);
    const EditHistory::ScopedStep step (*history, "Apply Match");

    // A snapshot of every parameter of every slot, active switches included, for undoMatchEQ.
    matchUndoSnapshot.clear();
    matchUndoSnapshot.reserve (numBandSlots * BandParameters::table.size());
    for (int n = 0; n < numBandSlots; ++n)
        for (const auto& spec : BandParameters::table)
            matchUndoSnapshot.emplace_back (bandParameterID (spec.param, n),
                                            bandRaw[static_cast<size_t> (n)][spec.param]->load());

    // Every slot is switched off, and its solo and range are cleared, so no earlier band plays
    // alongside the fitted ones.
    for (int n = 0; n < numBandSlots; ++n)
    {
        setBandParameter (BandParam::active, n, 0.0f);
        setBandParameter (BandParam::solo, n, 0.0f);
        setBandParameter (BandParam::range, n, 0.0f);
    }

    int slot = 0;
    // The fitted bands fill slots from 0 upward.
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

    // The first fitted band is selected, or none when the fit returned no bands.
    selectedBand.store (fit.bands.empty() ? -1 : 0);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return {};
}

bool KyrelAudioProcessor::undoMatchEQ()
{
    // Recognises active-switch IDs by their base prefix.
    const auto isActiveSwitch = [] (const juce::String& id)
    { return id.startsWith (BandParameters::spec (BandParam::active).idBase); };

    const juce::ScopedLock undoLock (matchUndoLock);

    // Nothing to undo: returns before any step is recorded.
    if (matchUndoSnapshot.empty())
        return false;

    const EditHistory::ScopedStep step (*history, "Undo Match");
    // Every band is switched off first, so the restored values land on silent bands.
    for (int n = 0; n < numBandSlots; ++n)
        setBandParameter (BandParam::active, n, 0.0f);

    // Every other value first, the switches last, so no band plays half restored.
    for (const auto& [id, value] : matchUndoSnapshot)
        if (!isActiveSwitch (id))
            setParameterWithGesture (id, value);

    for (const auto& [id, value] : matchUndoSnapshot)
        if (isActiveSwitch (id))
            setParameterWithGesture (id, value);

    // One level only: the snapshot is dropped after use, so a second call returns false.
    matchUndoSnapshot.clear();
    const auto active = getActiveBandSlots();
    selectedBand.store (active.empty() ? -1 : active.front());
    return true;
}

juce::String KyrelAudioProcessor::matchResultMessage (const juce::String& applyResult) const
{
    // A non-empty result is an error from applyMatchEQ and is shown unchanged.
    if (applyResult.isNotEmpty())
        return applyResult;

    if (isSwitchOn (bypassRaw))
        return "Match applied. Turn off Bypass to hear the correction.";

    int numDynamic = 0;
    for (int slot : getActiveBandSlots())
        if (isSwitchOn (bandRaw[static_cast<size_t> (slot)][BandParam::dynamicEnabled]))
            ++numDynamic;

    juce::String message ("Match applied");
    // With two dynamic bands the message reads "Match applied (2 dynamic). Bands are editable."
    if (numDynamic > 0)
        message << " (" << numDynamic << " dynamic)";

    return message + ". Bands are editable.";
}

juce::Result KyrelAudioProcessor::loadMatchReference (const juce::File& file)
{
    auto result = matchEQ.loadReferenceFile (file);

    // The host is told only when loading succeeded.
    if (result.wasOk())
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));

    return result;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The entry point JUCE's plug-in wrapper calls to create each instance.
    return new KyrelAudioProcessor();
}
