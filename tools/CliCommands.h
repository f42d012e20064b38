#pragma once

#include <juce_core/juce_core.h>

// Each sub-command of kyrel-eq takes its arguments after the command name and returns the
// process exit code: 0 success, 1 failure (reported on stderr), 2 bad usage.
namespace kyrel::cli
{
int runParams (const juce::StringArray& args);
int runRender (const juce::StringArray& args);
int runLearn (const juce::StringArray& args);
int runMatch (const juce::StringArray& args);
int runSnapshot (const juce::StringArray& args);
int runResponse (const juce::StringArray& args);

/** Writes the usage text. */
void printUsage (std::ostream& out);

/** Prints usage to stderr and returns 2, for unknown commands and options. */
int usageError (const juce::String& problem);
} // namespace kyrel::cli
