#pragma once

#include "BandParameters.h"
#include "MatchEQ.h"
#include "MessageThreadPause.h"
#include "Oversampler.h"
#include "dsp/BandChain.h"
#include "dsp/LevelMeter.h"
#include "workflow/ABCompare.h"
#include "workflow/EditHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

// The oversampling choices, shared by the parameter layout and the editor's combo box.
const juce::StringArray& oversamplingNames();

class KyrelAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr int numBandSlots = BandChain::numSlots;
    static constexpr int analyserBlockSize = 4096;

    KyrelAudioProcessor();
    ~KyrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** A band parameter's ID: its base name followed by the slot in decimal ("gain7"). */
    static juce::String bandParameterID (BandParam, int slot);
    static juce::String bandParameterID (const char* base, int slot);

    /** A switch parameter counts as on from a raw value of 0.5. */
    static bool isSwitchOn (const std::atomic<float>* raw) noexcept { return raw->load() >= 0.5f; }

    // Band-slot operations, message thread.
    std::vector<int> getActiveBandSlots() const;
    /** Activates the lowest free slot as a fresh band (every parameter at its default) at the
        given frequency, or at a spread default frequency when it is not above 0; selects it. */
    void addBand (float frequencyHz);
    void removeBand (int slot);
    void setSolo (int slot, bool shouldSolo);

    /** Snapshot of a slot's parameters; defaults for a slot outside 0..99. */
    EQBand::Params getBandParams (int slot) const;

    // Match EQ, message thread.
    /** Fits the learned profiles and replaces the bands; empty on success, else the message. */
    juce::String applyMatchEQ();
    /** Restores the bands from before the last Apply Match; false when there was nothing to undo. */
    bool undoMatchEQ();
    /** The text to show after Apply Match, given what applyMatchEQ returned. */
    juce::String matchResultMessage (const juce::String& applyResult) const;
    /** Loads a reference file into the match engine and tells the host when the state changed;
        a failure carries the text to show. */
    juce::Result loadMatchReference (const juce::File& file);

    /** Sets a parameter's plain value as one host gesture; unknown IDs are ignored. */
    void setParameterWithGesture (const juce::String& parameterID, float plainValue);

    /** The same for a band parameter of `slot`; slots outside 0..99 are ignored. */
    void setBandParameter (BandParam, int slot, float plainValue);

    /** The longest ringing reported as the tail, in seconds. */
    static constexpr double maxTailSeconds = 30.0;

private:
    // First member, so destroyed last: the destructor pauses the message thread here until
    // every member it could reach is gone.
    MessageThreadPause messageThreadPause;

public:
    // Editing workflow, message thread.
    /** Makes A or B the active settings slot, as one undo step. */
    void switchABSlot (int slot);
    /** Copies slot A into slot B, as one undo step. */
    void copyAToB();
    /** Undo and redo keep the selected band on an active band. */
    bool undo();
    bool redo();
    /** True when a reference or target profile has been learned (or loaded). */
    bool hasLearnedProfiles() const;

    /** Recomputes the auto gain offset from the band settings when they changed since the last
        time; any thread but the audio thread. Returns the offset in dB. */
    float updateAutoGainOffset();
    float getAutoGainOffsetDb() const noexcept { return autoGainOffsetDb.load(); }

    juce::AudioProcessorValueTreeState apvts;
    BandChain chain;
    std::array<BandState, numBandSlots>& bands = chain.bands;
    Oversampler oversampler;

    float analyserInputFifo[analyserBlockSize] = {};
    float analyserInputBlock[analyserBlockSize] = {};
    int analyserInputFifoIndex = 0;
    std::atomic<bool> analyserInputReady { false };

    float analyserOutputFifo[analyserBlockSize] = {};
    float analyserOutputBlock[analyserBlockSize] = {};
    int analyserOutputFifoIndex = 0;
    std::atomic<bool> analyserOutputReady { false };

    MatchEQ matchEQ;
    juce::CriticalSection matchUndoLock;
    std::vector<std::pair<juce::String, float>> matchUndoSnapshot;

    std::atomic<float>* bypassRaw = nullptr;
    std::atomic<float>* outputRaw = nullptr;
    std::atomic<float>* oversamplingRaw = nullptr;
    std::atomic<float>* autoGainRaw = nullptr;

    /** One slot's raw parameter values, indexed by BandParam. */
    struct BandRawValues
    {
        std::array<std::atomic<float>*, numBandParams> values {};

        std::atomic<float>* operator[] (BandParam p) const noexcept { return values[BandParameters::indexOf (p)]; }
    };

    std::array<BandRawValues, numBandSlots> bandRaw {};

    std::atomic<int> selectedBand { -1 };

    // Input and output levels for the meters, published by the audio thread.
    LevelMeter inputMeter, outputMeter;

    // The analyser's display range in dB, saved with the state.
    std::atomic<float> displayRangeDb { 24.0f };

    // Declared after the parameters they watch and write.
    std::unique_ptr<ABCompare> abCompare;
    std::unique_ptr<EditHistory> history;

private:
    /** The rate the bands run at for a host rate: it times the oversampling factor. */
    double bandRateFor (double hostRate) const noexcept;

    void timerCallback() override;
    void keepSelectionOnAnActiveBand();
    void applyAutoGainAndOutput (juce::AudioBuffer<float>& bus) noexcept;

    /** Sets every parameter of the slot but "active" to its default, the frequency to the given
        one (clamped); message thread. */
    void writeFreshBand (int slot, float frequencyHz);

    void followOversamplingParameter() noexcept;
    /** Reads the band switches and the active slots' parameters once, for the whole block. */
    void readBandSettings() noexcept;
    void processChunk (juce::AudioBuffer<float>& bus, int startSample, int numSamples) noexcept;
    /** False when the chain had to silence non-finite results. */
    bool processBands (juce::dsp::AudioBlock<float> block) noexcept;
    void runBypassDelay (juce::AudioBuffer<float>& bus, bool replaceWithDelayed) noexcept;

    // The input as it came in, kept for as long as the resampler delays the processed signal:
    // bypassed audio is delayed by the same reported latency, so a host's delay compensation
    // stays right and switching bypass never shifts the signal in time. Written every block so
    // that it is ready whenever bypass is switched on.
    static constexpr int bypassDelayCapacity = 256;
    float bypassDelay[2][bypassDelayCapacity] = {};
    int bypassDelayWrite = 0;

    // Audio thread only: the band settings as read at the start of the block.
    BandChain::Settings bandSettings;

    // Auto gain: the offset computed from the settings off the audio thread, and the audio
    // thread's ramp towards it. lastAutoGainInputs holds what the offset was computed from.
    std::atomic<float> autoGainOffsetDb { 0.0f };
    juce::SmoothedValue<float> autoGainSmoother { 1.0f };
    juce::CriticalSection autoGainLock;
    std::vector<float> lastAutoGainInputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KyrelAudioProcessor)
};
