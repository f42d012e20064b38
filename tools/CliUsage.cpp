#include "CliCommands.h"

#include <iostream>

namespace kyrel::cli
{
void printUsage (std::ostream& out)
{
    out << "Usage: kyrel-eq COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  --version            print the version\n"
           "  params               list every parameter in host order (tab-separated: index, ID, name,\n"
           "                       kind, start, end, interval, skew, default, label)\n"
           "  snapshot --out FILE.png [--state FILE] [--set ID=VALUE]... [--audio FILE]\n"
           "           [--width W] [--height H] [--component analyser|editor]\n"
           "                       draw the analyser (default 1027 x 217, its size in the default window)\n"
           "                       to a PNG after playing the audio file (default: 4 s of pink noise)\n"
           "                       through the processor with the given state and settings\n";
}

int usageError (const juce::String& problem)
{
    std::cerr << "kyrel-eq: " << problem << "\n\n";
    printUsage (std::cerr);
    return 2;
}
} // namespace kyrel::cli
