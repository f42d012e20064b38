/*
 * Holds the tool's help text and the shared way every command reports a misused command line.
 * printUsage writes the whole summary to any stream, so help can go to standard output. usageError
 * sends the same text to standard error after the problem, prefixed with the tool name. The 2 it
 * returns is passed straight back as the exit status by the command runners and by main.
 */
#include "CliCommands.h"

#include <iostream>

namespace kyrel::cli
{
void printUsage (std::ostream& out)
{
    // One long string literal split over lines. It is the user's only reference for options and
    // defaults, so it must stay in step with each command's parsing, such as the params column
    // order, the 512 block default or the 979 x 217 and 1080 x 654 snapshot sizes.
    out << "Usage: kyrel-eq COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  --version            print the version\n"
           "  params               list every parameter in host order (tab-separated: index, ID, name,\n"
           "                       kind, start, end, interval, skew, default, label)\n"
           "  learn IN --out REF.kyeqref [--start S]\n"
           "                       learn a match reference from 12 s of an audio file (from S seconds)\n"
           "                       and save it as a reference file for the plug-in's \"Load Ref...\"\n"
           "  match --reference REF --target TGT [--amount P] [--smoothing OCT] [--limit DB]\n"
           "        [--fit classic|precise] [--start S] [--target-start S] [--save-state OUT]\n"
           "        [--render OUT.wav]\n"
           "                       fit the match EQ of target TGT towards REF (audio or .kyeqref), print\n"
           "                       the 16 bands, optionally save the state and render TGT through them;\n"
           "                       --fit precise also moves the bells' frequencies and Q (default classic)\n"
           "  render IN OUT [--state FILE] [--set ID=VALUE]... [--block N] [--bits 16|24|32]\n"
           "                       process a WAV, AIFF or FLAC file offline at its own rate and write\n"
           "                       a WAV with the same channels and length, lined up with the input\n"
           "                       (the latency is compensated); 32-bit float unless --bits says\n"
           "                       otherwise. --state loads a saved state file, --set sets one\n"
           "                       parameter (plain value in its units, choices by index or name),\n"
           "                       --block sets the block size (default 512)\n"
           "  snapshot --out FILE.png [--state FILE] [--set ID=VALUE]... [--audio FILE]\n"
           "           [--width W] [--height H] [--component analyser|editor]\n"
           "                       draw the analyser (default 979 x 217) or the whole editor (default\n"
           "                       1080 x 654), each at its size in the default window,\n"
           "                       to a PNG after playing the audio file (default: 4 s of pink noise)\n"
           "                       through the processor with the given state and settings\n"
           "  response [--state FILE] [--set ID=VALUE]... [--rate HZ] [--points N]\n"
           "           [--channel all|mid|side|left|right]\n"
           "                       print the static summed EQ response the analyser draws: N lines\n"
           "                       (default 256) of frequency in Hz and level in dB, tab-separated,\n"
           "                       log-spaced from 20 Hz to 20 kHz, for host rate HZ (default 48000);\n"
           "                       --channel gives the curve of one channel (the Stereo bands and\n"
           "                       those of that channel mode) instead of every band\n";
}

int usageError (const juce::String& problem)
{
    std::cerr << "kyrel-eq: " << problem << "\n\n";
    printUsage (std::cerr);
    // Exit status 2 marks a command-line mistake. Failures while running are reported through fail
    // instead.
    return 2;
}
} // namespace kyrel::cli
