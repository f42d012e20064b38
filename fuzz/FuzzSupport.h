#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

// What the fuzz targets share: the readers under test take files, so each input is written to
// one scratch file of this process first.
namespace kyrel_fuzz
{
inline juce::File inputFile (const std::uint8_t* data, size_t size)
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kyrel-fuzz-" + juce::String (::getpid()) + ".input");
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), static_cast<std::streamsize> (size));
    return file;
}

/** Starts JUCE's message manager for a target whose code under test needs one (the parameter
    tree does) and leaves it running until the process ends. It is deliberately never shut down:
    libFuzzer ends a run with exit(), and by the time a static initialiser's destructor would
    shut JUCE down, JUCE's own static list of objects to delete at shutdown may already be gone,
    which frees that list twice. */
inline void initialiseJuce()
{
    static auto* const juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

/** A broken promise of the code under test: report it the way a sanitizer would, so libFuzzer
    keeps the input as a crash. */
[[noreturn]] inline void violated (const char* what)
{
    std::cerr << "kyrel-fuzz: " << what << std::endl;
    std::abort();
}
} // namespace kyrel_fuzz
