#include "PluginEditor.h"
#include "PluginProcessor.h"

KyrelAudioProcessorEditor::KyrelAudioProcessorEditor (KyrelAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    setSize (480, 240);
}

KyrelAudioProcessorEditor::~KyrelAudioProcessorEditor() = default;

void KyrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff17171a));
    g.setColour (juce::Colour (0xffececec));
    g.setFont (22.0f);
    g.drawText ("Kyrel EQ", getLocalBounds(), juce::Justification::centred);
}
