#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SafeXml.h"
#include "dsp/AutoGain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

const juce::StringArray& filterTypeNames()
{
    static const juce::StringArray names { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass" };
    return names;
}

const juce::StringArray& filterSlopeNames()
{
    static const juce::StringArray names { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct" };
    return names;
}

const juce::StringArray& channelModeNames()
{
    static const juce::StringArray names { "Stereo", "Mid", "Side", "Left", "Right" };
    return names;
}

const juce::StringArray& oversamplingNames()
{
    static const juce::StringArray names { "Off", "2x", "4x", "8x" };
    return names;
}

namespace
{

juce::String bandName (const char* displayBase, int slot)
{
    return juce::String (displayBase) + " " + juce::String (slot + 1);
}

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

int roundedChoice (const std::atomic<float>* raw) noexcept
{
    return juce::roundToInt (raw->load());
}
} // namespace

//==============================================================================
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

    for (int n = 0; n < numBandSlots; ++n)
    {
        layout.add (makeBool (bandParameterID ("active", n), bandName ("Active", n)));
        layout.add (makeFloat (bandParameterID ("frequency", n), bandName ("Frequency", n), 20.0f, 20000.0f, 0.1f,
                               0.25f, 1000.0f, "Hz"));
        layout.add (
            makeFloat (bandParameterID ("gain", n), bandName ("Gain", n), -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"));
        layout.add (makeFloat (bandParameterID ("q", n), bandName ("Q", n), 0.1f, 18.0f, 0.001f, 0.4f, 0.707f, {}));
        layout.add (makeChoice (bandParameterID ("filterType", n), bandName ("Filter type", n), filterTypeNames(), 0));
        layout.add (
            makeChoice (bandParameterID ("filterSlope", n), bandName ("Filter slope", n), filterSlopeNames(), 1));
        layout.add (
            makeChoice (bandParameterID ("channelMode", n), bandName ("Channel mode", n), channelModeNames(), 0));
        layout.add (makeBool (bandParameterID ("dynamicEnabled", n), bandName ("Dynamic", n)));
        layout.add (makeFloat (bandParameterID ("threshold", n), bandName ("Threshold", n), -60.0f, 0.0f, 0.01f, 1.0f,
                               -24.0f, "dB"));
        layout.add (
            makeFloat (bandParameterID ("ratio", n), bandName ("Ratio", n), 1.0f, 20.0f, 0.01f, 0.45f, 2.0f, ":1"));
        layout.add (
            makeFloat (bandParameterID ("attack", n), bandName ("Attack", n), 0.1f, 200.0f, 0.01f, 0.35f, 15.0f, "ms"));
        layout.add (makeFloat (bandParameterID ("release", n), bandName ("Release", n), 5.0f, 2000.0f, 0.1f, 0.35f,
                               150.0f, "ms"));
        layout.add (
            makeFloat (bandParameterID ("knee", n), bandName ("Knee", n), 0.0f, 24.0f, 0.01f, 1.0f, 6.0f, "dB"));
        layout.add (makeBool (bandParameterID ("solo", n), bandName ("Solo", n)));
        layout.add (makeBool (bandParameterID ("mute", n), bandName ("Mute", n)));
    }

    // "range" arrived after the other band parameters; it stays last so that hosts keep the
    // parameter indices of sessions saved before it existed.
    for (int n = 0; n < numBandSlots; ++n)
        layout.add (
            makeFloat (bandParameterID ("range", n), bandName ("Range", n), 0.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"));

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

    for (int n = 0; n < numBandSlots; ++n)
    {
        const auto i = static_cast<size_t> (n);
        activeRaw[i] = raw (bandParameterID ("active", n));
        frequencyRaw[i] = raw (bandParameterID ("frequency", n));
        gainRaw[i] = raw (bandParameterID ("gain", n));
        qRaw[i] = raw (bandParameterID ("q", n));
        filterTypeRaw[i] = raw (bandParameterID ("filterType", n));
        filterSlopeRaw[i] = raw (bandParameterID ("filterSlope", n));
        channelModeRaw[i] = raw (bandParameterID ("channelMode", n));
        dynamicEnabledRaw[i] = raw (bandParameterID ("dynamicEnabled", n));
        thresholdRaw[i] = raw (bandParameterID ("threshold", n));
        ratioRaw[i] = raw (bandParameterID ("ratio", n));
        attackRaw[i] = raw (bandParameterID ("attack", n));
        releaseRaw[i] = raw (bandParameterID ("release", n));
        kneeRaw[i] = raw (bandParameterID ("knee", n));
        soloRaw[i] = raw (bandParameterID ("solo", n));
        muteRaw[i] = raw (bandParameterID ("mute", n));
        rangeRaw[i] = raw (bandParameterID ("range", n));
    }

    // A slot holds every band parameter and the output gain.
    std::vector<juce::RangedAudioParameter*> slotParameters;
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto id = ranged->getParameterID();
            if (id != "bypass" && id != "oversampling" && id != "autoGain")
                slotParameters.push_back (ranged);
        }

    abCompare = std::make_unique<ABCompare> (std::move (slotParameters),
                                             [] (juce::RangedAudioParameter& param, float value)
                                             {
                                                 param.beginChangeGesture();
                                                 param.setValueNotifyingHost (param.convertTo0to1 (value));
                                                 param.endChangeGesture();
                                             });
    history = std::make_unique<EditHistory> (*this, *abCompare);
    history->onApplied = [this]
    {
        const auto active = getActiveBandSlots();
        const int selected = selectedBand.load();
        if (selected < 0 || selected >= numBandSlots || !isSwitchOn (activeRaw[static_cast<size_t> (selected)]))
            selectedBand.store (active.empty() ? -1 : active.front());
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    };

    updateAutoGainOffset();
    startTimerHz (15);
}

KyrelAudioProcessor::~KyrelAudioProcessor()
{
    stopTimer();
}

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
        if (isSwitchOn (activeRaw[static_cast<size_t> (n)]))
            slots.push_back (n);

    return slots;
}

EQBand::Params KyrelAudioProcessor::getBandParams (int slot) const
{
    EQBand::Params p;

    if (slot < 0 || slot >= numBandSlots)
        return p;

    const auto i = static_cast<size_t> (slot);
    p.active = isSwitchOn (activeRaw[i]);
    p.frequency = frequencyRaw[i]->load();
    p.gain = gainRaw[i]->load();
    p.q = qRaw[i]->load();
    p.type = roundedChoice (filterTypeRaw[i]);
    p.slope = roundedChoice (filterSlopeRaw[i]);
    p.channelMode = roundedChoice (channelModeRaw[i]);
    p.dynamicEnabled = isSwitchOn (dynamicEnabledRaw[i]);
    p.threshold = thresholdRaw[i]->load();
    p.ratio = ratioRaw[i]->load();
    p.attack = attackRaw[i]->load();
    p.release = releaseRaw[i]->load();
    p.knee = kneeRaw[i]->load();
    p.range = rangeRaw[i]->load();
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

void KyrelAudioProcessor::addBand (float frequencyHz)
{
    static constexpr float defaults[] = { 100.0f, 200.0f, 400.0f, 800.0f, 1600.0f, 3200.0f, 6400.0f, 12800.0f };

    const auto active = getActiveBandSlots();
    int slot = -1;

    for (int n = 0; n < numBandSlots; ++n)
    {
        if (!isSwitchOn (activeRaw[static_cast<size_t> (n)]))
        {
            slot = n;
            break;
        }
    }

    if (slot < 0)
        return;

    if (frequencyHz <= 0.0f)
        frequencyHz = defaults[active.size() % std::size (defaults)];

    const EditHistory::ScopedStep step (*history, "Add Band " + juce::String (slot + 1));

    setParameterWithGesture (bandParameterID ("frequency", slot), juce::jlimit (20.0f, 20000.0f, frequencyHz));

    // The reset is requested before the slot is switched on: the audio thread skips inactive
    // slots, so the first sample it processes for the new band already starts from clean memories.
    bands[static_cast<size_t> (slot)].resetRequested.store (true);

    setParameterWithGesture (bandParameterID ("active", slot), 1.0f);
    setParameterWithGesture (bandParameterID ("range", slot), 0.0f);
    selectedBand.store (slot);
}

void KyrelAudioProcessor::removeBand (int slot)
{
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (activeRaw[static_cast<size_t> (slot)]))
        return;

    const EditHistory::ScopedStep step (*history, "Remove Band " + juce::String (slot + 1));
    setParameterWithGesture (bandParameterID ("active", slot), 0.0f);

    if (selectedBand.load() == slot)
    {
        const auto remaining = getActiveBandSlots();
        selectedBand.store (remaining.empty() ? -1 : remaining.front());
    }
}

void KyrelAudioProcessor::setSolo (int slot, bool shouldSolo)
{
    if (slot < 0 || slot >= numBandSlots || !isSwitchOn (activeRaw[static_cast<size_t> (slot)]))
        return;

    const EditHistory::ScopedStep step (*history, (shouldSolo ? "Solo Band " : "Unsolo Band ") +
                                                      juce::String (slot + 1));
    setParameterWithGesture (bandParameterID ("solo", slot), shouldSolo ? 1.0f : 0.0f);
}

void KyrelAudioProcessor::switchABSlot (int slot)
{
    if (slot == abCompare->getActive())
        return;

    const EditHistory::ScopedStep step (*history, slot == ABCompare::slotB ? "Switch to B" : "Switch to A");
    abCompare->switchTo (slot);

    const int selected = selectedBand.load();
    if (selected < 0 || selected >= numBandSlots || !isSwitchOn (activeRaw[static_cast<size_t> (selected)]))
    {
        const auto active = getActiveBandSlots();
        selectedBand.store (active.empty() ? -1 : active.front());
    }
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void KyrelAudioProcessor::copyAToB()
{
    const EditHistory::ScopedStep step (*history, "Copy A to B");
    abCompare->copyAToB();
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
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
    const juce::ScopedLock sl (matchEQ.lock);
    return matchEQ.referenceProfile.valid || matchEQ.targetProfile.valid;
}

//==============================================================================
float KyrelAudioProcessor::updateAutoGainOffset()
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    const double bandRate = rate * static_cast<double> (1 << juce::jlimit (0, 3, roundedChoice (oversamplingRaw)));

    std::array<EQBand::Params, numBandSlots> settings;
    std::array<bool, numBandSlots> muted {};
    std::vector<float> inputs;
    inputs.reserve (1 + numBandSlots * 8);
    inputs.push_back (static_cast<float> (bandRate));

    for (int n = 0; n < numBandSlots; ++n)
    {
        const auto i = static_cast<size_t> (n);
        settings[i] = getBandParams (n);
        muted[i] = isSwitchOn (muteRaw[i]);
        const auto& b = settings[i];
        if (b.active && !muted[i])
            inputs.insert (inputs.end(), { static_cast<float> (n), b.frequency, b.gain, b.q,
                                           static_cast<float> (b.type), static_cast<float> (b.slope),
                                           static_cast<float> (b.channelMode) });
    }

    const juce::ScopedLock sl (autoGainLock);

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
    const float output = juce::Decibels::decibelsToGain (outputRaw->load());
    autoGainSmoother.setTargetValue (isSwitchOn (autoGainRaw) ? juce::Decibels::decibelsToGain (autoGainOffsetDb.load())
                                                              : 1.0f);

    if (!autoGainSmoother.isSmoothing())
    {
        bus.applyGain (output * autoGainSmoother.getCurrentValue());
        return;
    }

    const float start = autoGainSmoother.getCurrentValue();
    const float end = autoGainSmoother.skip (bus.getNumSamples());
    bus.applyGainRamp (0, bus.getNumSamples(), output * start, output * end);
}

//==============================================================================
namespace
{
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
    chain.prepare (oversampler.getBandRate());
    setLatencySamples (oversampler.getLatencySamples());

    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);

    // Starts at the offset of the current settings, so a render is level-matched from its
    // first sample.
    const float offset = updateAutoGainOffset();
    autoGainSmoother.reset (sampleRate, 0.05);
    autoGainSmoother.setCurrentAndTargetValue (isSwitchOn (autoGainRaw) ? juce::Decibels::decibelsToGain (offset)
                                                                         : 1.0f);
}

void KyrelAudioProcessor::followOversamplingParameter()
{
    const auto factorBefore = oversampler.getFactor();

    // The only place the audio thread allocates: a new factor needs a new resampler.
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
        params.active = isSwitchOn (activeRaw[n]);
        bandSettings.solo[n] = isSwitchOn (soloRaw[n]);
        bandSettings.mute[n] = isSwitchOn (muteRaw[n]);

        if (params.active)
            params = getBandParams (static_cast<int> (n));
    }

    chain.beginBlock (bandSettings);
}

void KyrelAudioProcessor::processBands (juce::dsp::AudioBlock<float> block) noexcept
{
    if (block.getNumChannels() == 0)
        return;

    chain.process (block.getChannelPointer (0), block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr,
                   static_cast<int> (block.getNumSamples()));
}

void KyrelAudioProcessor::processChunk (juce::AudioBuffer<float>& bus, int startSample, int numSamples) noexcept
{
    auto hostBlock = juce::dsp::AudioBlock<float> (bus).getSubBlock (static_cast<size_t> (startSample),
                                                                     static_cast<size_t> (numSamples));
    auto* resampler = oversampler.oversampling.get();

    if (resampler == nullptr)
    {
        processBands (hostBlock);
        return;
    }

    // The resampler was built for the bus's channel count at prepare; never hand it more.
    auto resampled = hostBlock.getSubsetChannelBlock (
        0, std::min (hostBlock.getNumChannels(), static_cast<size_t> (oversampler.numChannels)));

    processBands (resampler->processSamplesUp (resampled));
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
    inputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);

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
        outputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);
        return;
    }

    readBandSettings();

    // Hosts may deliver more than they announced; the resampler holds only maxBlockSize input
    // samples, so longer blocks go through in pieces.
    for (int start = 0; start < numSamples; start += oversampler.maxBlockSize)
        processChunk (bus, start, std::min (oversampler.maxBlockSize, numSamples - start));

    applyAutoGainAndOutput (bus);

    if (numChannels > 0)
        pushToTap (outputTap, bus.getReadPointer (0), numSamples);
    outputMeter.process (bus.getArrayOfReadPointers(), numChannels, numSamples);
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
    while (auto* stale = xml->getChildByName (ABCompare::xmlTag))
        xml->removeChildElement (stale, true);

    xml->addChildElement (abCompare->createXml().release());
    xml->addChildElement (matchEQ.createStateXml().release());

    xml->setAttribute ("displayRange", static_cast<double> (displayRangeDb.load()));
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

        std::unique_ptr<juce::XmlElement> slotsElement;
        if (auto* found = xml->getChildByName (ABCompare::xmlTag))
        {
            slotsElement = std::make_unique<juce::XmlElement> (*found);
            while (auto* stale = xml->getChildByName (ABCompare::xmlTag))
                xml->removeChildElement (stale, true);
        }

        const auto range = xml->getDoubleAttribute ("displayRange", 24.0);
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

            ids.insert (child.getProperty (idProperty).toString());

            // A non-finite value would reach the audio thread unclamped; let it take the default.
            if (child.hasProperty (valueProperty) && !std::isfinite (static_cast<double> (child[valueProperty])))
                child.removeProperty (valueProperty, nullptr);
        }

        // States saved before "range" existed restore every band with no range cap, and those
        // saved before "autoGain" with auto gain off.
        std::vector<juce::String> appended { "autoGain" };
        for (int n = 0; n < numBandSlots; ++n)
            appended.push_back (bandParameterID ("range", n));

        for (const auto& id : appended)
        {
            if (ids.count (id) == 0)
            {
                juce::ValueTree param (paramType);
                param.setProperty (idProperty, id, nullptr);
                param.setProperty (valueProperty, 0.0, nullptr);
                tree.appendChild (param, nullptr);
            }
        }

        apvts.replaceState (tree);

        // States saved without the slots load into A, with B a copy of it.
        abCompare->restoreXml (slotsElement.get());
        history->clear();
    }

    const auto active = getActiveBandSlots();
    selectedBand.store (active.empty() ? -1 : active.front());
}

//==============================================================================
namespace
{
// The band parameters an Apply Match snapshot holds per slot, in snapshot order.
const char* const matchSnapshotNames[] = { "active",     "frequency",   "gain",        "q",
                                           "filterType", "filterSlope", "channelMode", "dynamicEnabled",
                                           "threshold",  "ratio",       "attack",      "release",
                                           "knee",       "range",       "solo",        "mute" };
} // namespace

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
    const EditHistory::ScopedStep step (*history, "Apply Match");

    matchUndoSnapshot.clear();
    matchUndoSnapshot.reserve (numBandSlots * std::size (matchSnapshotNames));
    for (int n = 0; n < numBandSlots; ++n)
        for (const auto* name : matchSnapshotNames)
            matchUndoSnapshot.emplace_back (bandParameterID (name, n),
                                            apvts.getRawParameterValue (bandParameterID (name, n))->load());

    for (int n = 0; n < numBandSlots; ++n)
    {
        setParameterWithGesture (bandParameterID ("active", n), 0.0f);
        setParameterWithGesture (bandParameterID ("solo", n), 0.0f);
        setParameterWithGesture (bandParameterID ("range", n), 0.0f);
    }

    int slot = 0;
    for (const auto& band : fit.bands)
    {
        setParameterWithGesture (bandParameterID ("frequency", slot), band.frequency);
        setParameterWithGesture (bandParameterID ("gain", slot), band.gain);
        setParameterWithGesture (bandParameterID ("q", slot), band.q);
        setParameterWithGesture (bandParameterID ("filterType", slot), 0.0f);
        setParameterWithGesture (bandParameterID ("filterSlope", slot), 1.0f);
        setParameterWithGesture (bandParameterID ("channelMode", slot), 0.0f);
        setParameterWithGesture (bandParameterID ("dynamicEnabled", slot), band.dynamic ? 1.0f : 0.0f);
        setParameterWithGesture (bandParameterID ("threshold", slot), band.threshold);
        setParameterWithGesture (bandParameterID ("ratio", slot), band.ratio);
        setParameterWithGesture (bandParameterID ("attack", slot), band.attack);
        setParameterWithGesture (bandParameterID ("release", slot), band.release);
        setParameterWithGesture (bandParameterID ("knee", slot), band.knee);
        setParameterWithGesture (bandParameterID ("range", slot), band.range);
        setParameterWithGesture (bandParameterID ("mute", slot), 0.0f);
        setParameterWithGesture (bandParameterID ("active", slot), 1.0f); // last: the band plays complete
        ++slot;
    }

    selectedBand.store (fit.bands.empty() ? -1 : 0);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return {};
}

bool KyrelAudioProcessor::undoMatchEQ()
{
    const juce::ScopedLock undoLock (matchUndoLock);

    if (matchUndoSnapshot.empty())
        return false;

    const EditHistory::ScopedStep step (*history, "Undo Match");
    for (int n = 0; n < numBandSlots; ++n)
        setParameterWithGesture (bandParameterID ("active", n), 0.0f);

    // Every other value first, the switches last, so no band plays half restored.
    for (const auto& [id, value] : matchUndoSnapshot)
        if (!id.startsWith ("active"))
            setParameterWithGesture (id, value);

    for (const auto& [id, value] : matchUndoSnapshot)
        if (id.startsWith ("active"))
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
        if (isSwitchOn (dynamicEnabledRaw[static_cast<size_t> (slot)]))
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
