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
           "  render IN OUT [--state FILE] [--set ID=VALUE]... [--block N] [--bits 16|24|32]\n"
           "                       process a WAV, AIFF or FLAC file offline at its own rate and write\n"
           "                       a WAV with the same channels and length, lined up with the input\n"
           "                       (the latency is compensated); 32-bit float unless --bits says\n"
           "                       otherwise. --state loads a saved state file, --set sets one\n"
           "                       parameter (plain value in its units, choices by index or name),\n"
           "                       --block sets the block size (default 512)\n";
}

int usageError (const juce::String& problem)
{
    std::cerr << "kyrel-eq: " << problem << "\n\n";
    printUsage (std::cerr);
    return 2;
}
} // namespace kyrel::cli
