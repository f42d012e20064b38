#include "io/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace kyrel
{
namespace
{
juce::Result failure (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("cannot write '" + file.getFullPathName() + "': " + reason);
}

juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

//==============================================================================
// The temporary files being written, where a signal handler can reach them: fixed storage, so
// the handler needs no allocation or lock. A slot is filled before it is marked ready, and the
// handler only reads ready slots.
struct PendingFile
{
    enum : int
    {
        unused,
        filling,
        ready
    };
    std::atomic<int> state { unused };
    char path[PATH_MAX] {};
};

PendingFile pendingFiles[16];

/** Returns the slot holding path, or -1 when every slot is taken or the path is too long (then
    a signal leaves that file behind, as before; nothing else changes). */
int registerPending (const juce::File& file)
{
    const auto* utf8 = file.getFullPathName().toRawUTF8();
    const auto length = std::strlen (utf8);
    if (length >= PATH_MAX)
        return -1;

    for (int i = 0; i < static_cast<int> (std::size (pendingFiles)); ++i)
    {
        auto& slot = pendingFiles[i];
        int expected = PendingFile::unused;
        if (slot.state.compare_exchange_strong (expected, PendingFile::filling))
        {
            std::memcpy (slot.path, utf8, length + 1);
            slot.state.store (PendingFile::ready);
            return i;
        }
    }
    return -1;
}

void unregisterPending (int index)
{
    if (index >= 0)
        pendingFiles[index].state.store (PendingFile::unused);
}

extern "C" void removePendingFilesAndDie (int signalNumber)
{
    const auto savedErrno = errno;
    for (auto& slot : pendingFiles)
        if (slot.state.load() == PendingFile::ready)
            ::unlink (slot.path);
    errno = savedErrno;

    // The handler was reset to the default on entry; the signal, blocked while this runs, is
    // delivered again on return and ends the process with the status a shell expects.
    ::raise (signalNumber);
}
} // namespace

void AtomicFile::removeTemporaryFilesOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = removePendingFilesAndDie;
    sigemptyset (&action.sa_mask);
    action.sa_flags = static_cast<int> (SA_RESETHAND);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal ignored by the parent (nohup, a background job) stays ignored.
        struct sigaction previous = {};
        if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction (signalNumber, &action, nullptr);
    }
}

AtomicFile::AtomicFile (const juce::File& targetFile)
    : target (targetFile)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    // Removed before it is forgotten: a signal in between only removes it again.
    if (temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    unregisterPending (pendingSlot);
    pendingSlot = -1;
    temporary = juce::File();
    written = false;
}

juce::Result AtomicFile::checkTarget (const juce::File& file)
{
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return failure (file, "it is a folder");
        if (!S_ISREG (info.st_mode))
            return failure (file, "it exists and is not a regular file");
    }

    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return failure (file, "the folder does not exist");

    // Checked up front so that no work is spent on an output that could never be written (a
    // read-only folder or mount).
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return failure (file, "the folder is not writable (" + systemError (errno) + ")");

    return juce::Result::ok();
}

juce::Result AtomicFile::write (const std::function<juce::Result (juce::OutputStream&)>& content)
{
    discard();

    if (auto check = checkTarget (target); check.failed())
        return check;

    // A fresh name beside the target, created exclusively, so nothing else is ever truncated.
    const auto folder = target.getParentDirectory();
    juce::Random random;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary =
            folder.getChildFile ("." + target.getFileName() + ".tmp-" + juce::String::toHexString (random.nextInt64()));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        const auto reason = systemError (errno);
        temporary = juce::File();
        return failure (target, reason);
    }
    pendingSlot = registerPending (temporary);

    // An overwritten file keeps its permissions.
    struct stat info;
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        ::fchmod (fd, info.st_mode & 07777);
    ::close (fd);

    juce::Result result = juce::Result::ok();
    {
        juce::FileOutputStream stream (temporary);
        if (!stream.openedOk())
            result = failure (target, stream.getStatus().getErrorMessage());
        else
        {
            result = content (stream);
            if (result.wasOk())
            {
                stream.flush();
                if (stream.getStatus().failed())
                    result = failure (target, stream.getStatus().getErrorMessage());
            }
        }
    }

    if (result.failed())
    {
        discard();
        return result;
    }

    written = true;
    return result;
}

juce::Result AtomicFile::commit()
{
    if (!written)
        return failure (target, "nothing was written");

    // Checked again: the target may have changed while the content was made.
    if (auto check = checkTarget (target); check.failed())
    {
        discard();
        return check;
    }

    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const auto reason = systemError (errno);
        discard();
        return failure (target, reason);
    }

    // After the rename the name is the target's: it is no longer ours to remove.
    unregisterPending (pendingSlot);
    pendingSlot = -1;
    temporary = juce::File();
    written = false;
    return juce::Result::ok();
}

juce::Result AtomicFile::replace (const juce::File& file,
                                  const std::function<juce::Result (juce::OutputStream&)>& content)
{
    AtomicFile output (file);
    if (auto result = output.write (content); result.failed())
        return result;
    return output.commit();
}

juce::Result AtomicFile::replaceWithData (const juce::File& file, const void* data, size_t numBytes)
{
    return replace (
        file, [&] (juce::OutputStream& out)
        { return numBytes == 0 || out.write (data, numBytes) ? juce::Result::ok() : failure (file, "write error"); });
}
} // namespace kyrel
