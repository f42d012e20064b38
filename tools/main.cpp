/*
 * Entry point of the command-line tool. It sets up JUCE, turns argv into a string array and
 * dispatches on the first word to a command function. That function receives the remaining
 * arguments and returns the exit status. Version and help are handled before the table lookup.
 */
#include "CliCommands.h"
#include "io/AtomicFile.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct Command
{
    const char* name;
    int (*run) (const juce::StringArray&);
};

// Names are compared exactly, so commands are case-sensitive. Adding a command needs only a row
// here.
const Command commands[] = {
    { "params", kyrel::cli::runParams },     { "render", kyrel::cli::runRender },
    { "learn", kyrel::cli::runLearn },       { "match", kyrel::cli::runMatch },
    { "snapshot", kyrel::cli::runSnapshot }, { "response", kyrel::cli::runResponse },
};
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter tree (and any editor drawn to a picture) needs a MessageManager.
    juce::ScopedJuceInitialiser_GUI juceInit;

    // Ctrl-C during a long render leaves no temporary file beside the output.
    kyrel::AtomicFile::removeTemporaryFilesOnSignals();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return kyrel::cli::usageError ("no command given");

    const auto command = args[0];
    // The command word is removed, so each runner sees only its own options and positional
    // arguments.
    args.remove (0);

    if (command == "--version" || command == "-V")
    {
        std::cout << "kyrel-eq " << JucePlugin_VersionString << std::endl;
        return 0;
    }

    if (command == "--help" || command == "-h" || command == "help")
    {
        kyrel::cli::printUsage (std::cout);
        return 0;
    }

    for (const auto& c : commands)
        if (command == c.name)
            return c.run (args);

    return kyrel::cli::usageError ("unknown command '" + command + "'");
}
