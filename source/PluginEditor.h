#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KyrelAudioProcessor;

// Interim window content: the full editor replaces it.
class KyrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KyrelAudioProcessorEditor (KyrelAudioProcessor&);
    ~KyrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KyrelAudioProcessorEditor)
};
