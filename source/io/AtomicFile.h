#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kyrel
{
/** One output file written all or nothing. The content goes to a new temporary file in the
    target's folder and is renamed over the target only by commit(), keeping the permissions of
    the file it replaces; until then the target is untouched, and an uncommitted temporary file
    is removed when this object goes. Several outputs of one command can each be written first
    and committed together at the end, so a failure in any of them leaves every target as it was.

    A target that exists and is not a regular file (a folder, a device, a pipe) is refused rather
    than replaced by a regular file. */
class AtomicFile
{
public:
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();

    AtomicFile (const AtomicFile&) = delete;
    AtomicFile& operator= (const AtomicFile&) = delete;

    /** The checks made before any work: the target is a regular file or does not exist, and
        its folder exists and can be written. */
    static juce::Result checkTarget (const juce::File& target);

    /** Writes the temporary file with content (any earlier write is discarded). A failure of
        content or of the file system is returned, and nothing is left behind. */
    juce::Result write (const std::function<juce::Result (juce::OutputStream&)>& content);

    /** Renames the written temporary file over the target. */
    juce::Result commit();

    /** checkTarget, write and commit in one go. */
    static juce::Result replace (const juce::File& target,
                                 const std::function<juce::Result (juce::OutputStream&)>& content);

    /** The same for a block of bytes. */
    static juce::Result replaceWithData (const juce::File& target, const void* data, size_t numBytes);

    const juce::File& getTarget() const noexcept { return target; }

    /** Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of every AtomicFile being
        written before the process ends as the signal would end it, so that a command stopped
        with Ctrl-C leaves nothing behind. Targets are never touched. For programs that have no
        handler of their own for these signals (the command line tool); call once at start. */
    static void removeTemporaryFilesOnSignals();

private:
    void discard();

    juce::File target, temporary;
    int pendingSlot = -1; // where a signal handler finds the temporary file, or -1
    bool written = false;
};
} // namespace kyrel
