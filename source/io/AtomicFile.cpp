#include "io/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
} // namespace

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
    if (temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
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
