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
           "                       kind, start, end, interval, skew, default, label)\n";
}

int usageError (const juce::String& problem)
{
    std::cerr << "kyrel-eq: " << problem << "\n\n";
    printUsage (std::cerr);
    return 2;
}
} // namespace kyrel::cli
