/*
 * Implements the params command. It lists each ranged parameter of a fresh processor on one
 * tab-separated line, in the host's index order. Parameters that are not RangedAudioParameter are
 * skipped, so the index column can have gaps.
 */
#include "CliCommands.h"
#include "PluginProcessor.h"

#include <iostream>

namespace kyrel::cli
{
namespace
{
juce::String kindOf (juce::AudioProcessorParameter& param)
{
    // Bool is tested before choice, and anything else is reported as float. A choice parameter
    // lists its options joined by '|'.
    if (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr)
        return "bool";

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param))
        return "choice(" + choice->choices.joinIntoString ("|") + ")";

    return "float";
}
} // namespace

int runParams (const juce::StringArray& args)
{
    if (!args.isEmpty())
        return usageError ("params takes no options, got '" + args[0] + "'");

    KyrelAudioProcessor processor;
    const auto& params = processor.getParameters();

    for (int index = 0; index < params.size(); ++index)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        if (param == nullptr)
            continue;

        const auto& range = param->getNormalisableRange();
        // The default is held normalised from 0 to 1 and is converted to the plain value. For a
        // linear 0 to 100 range, a normalised 0.5 prints as 50.
        const auto defaultPlain = range.convertFrom0to1 (param->getDefaultValue());

        juce::StringArray columns { juce::String (index),          param->getParameterID(),
                                    param->getName (1024),         kindOf (*param),
                                    juce::String (range.start),    juce::String (range.end),
                                    juce::String (range.interval), juce::String (range.skew),
                                    juce::String (defaultPlain),   param->getLabel() };
        std::cout << columns.joinIntoString ("\t") << "\n";
    }

    std::cout.flush();
    return 0;
}
} // namespace kyrel::cli
