#include "OutputFiles.h"

#include "Failure.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLM::Render
{
namespace
{
/** The temporary files a signal handler must remove: fixed storage, so the handler reads
    nothing that could be moving under it. A slot's name is written before the slot is
    marked in use, and the mark is cleared before the name can change. */
struct CleanupSlot
{
    std::atomic<bool> inUse{ false };
    char name[4096]{};
};

constexpr int kCleanupSlots = 16;
CleanupSlot cleanupSlots[kCleanupSlots];

int claimCleanupSlot (const Path& file)
{
    const auto& name = file.native();

    if (name.size() >= sizeof (CleanupSlot::name))
        return -1;

    // Slots are claimed and released on the main thread only; the handler only reads them.
    for (int i = 0; i < kCleanupSlots; ++i)
    {
        auto& slot = cleanupSlots[i];

        if (! slot.inUse.load())
        {
            std::memcpy (slot.name, name.c_str(), name.size() + 1);
            slot.inUse.store (true);
            return i;
        }
    }

    return -1;
}

void releaseCleanupSlot (int index)
{
    if (index < 0)
        return;

    cleanupSlots[index].inUse.store (false);
    cleanupSlots[index].name[0] = 0;
}

constexpr int kTerminationSignals[] = { SIGINT, SIGTERM, SIGHUP };

void removeTemporaryFilesAndEnd (int signalNumber)
{
    for (auto& slot : cleanupSlots)
        if (slot.inUse.load())
            ::unlink (slot.name);

    // Ended by the signal itself, not by exit(): a shell running a loop of renders then
    // stops the loop on Ctrl-C, as it does for any program that a signal ends.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

/** Holds the termination signals back while it lives. */
class TerminationSignalsHeld
{
public:
    TerminationSignalsHeld()
    {
        sigset_t held;
        sigemptyset (&held);

        for (const auto s : kTerminationSignals)
            sigaddset (&held, s);

        pthread_sigmask (SIG_BLOCK, &held, &previous);
    }

    ~TerminationSignalsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

juce::String reason (int errorNumber)
{
    return systemErrorText (errorNumber);
}

mode_t creationMode()
{
    // A new file gets what the user's umask allows, as any program's output does; the
    // temporary file starts private only until it is complete.
    const auto mask = ::umask (0);
    ::umask (mask);
    return 0666 & ~mask;
}
} // namespace

PendingFile::PendingFile (const Path& target)
    : targetPath (target)
{
    const auto shown = displayPath (targetPath);
    std::error_code error;

    if (std::filesystem::is_directory (targetPath, error))
        throw Failure (ExitCode::badOutput, "the output " + shown + " is a folder; give a file name");

    const auto folder = targetPath.parent_path();

    if (! std::filesystem::is_directory (folder, error))
        throw Failure (ExitCode::badOutput, "cannot write " + shown + ": the folder " + displayPath (folder) + " does not exist; create it first");

    auto pattern = (folder / ("." + targetPath.filename().native() + ".opx7-XXXXXX")).native();
    fd = ::mkstemp (pattern.data());

    if (fd < 0)
        throw Failure (ExitCode::badOutput, "cannot write " + shown + " (" + reason (errno) + "); choose a folder you can write to");

    temporaryPath = pattern;
    cleanupSlot = claimCleanupSlot (temporaryPath);
    ::fchmod (fd, creationMode());
}

PendingFile::~PendingFile()
{
    if (fd >= 0)
        ::close (fd);

    if (! committed)
        ::unlink (temporaryPath.c_str());

    releaseCleanupSlot (cleanupSlot);
}

bool PendingFile::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            recordFailure (written < 0 ? errno : ENOSPC);
            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

void PendingFile::recordFailure (int errorNumber)
{
    if (firstError == 0)
        firstError = errorNumber != 0 ? errorNumber : EIO;
}

void PendingFile::close()
{
    if (fd >= 0)
    {
        // Some file systems report a failed write only when the file is closed.
        if (::close (fd) != 0)
            recordFailure (errno);

        fd = -1;
    }

    if (firstError != 0)
        throw Failure (ExitCode::badOutput, "writing " + displayPath (targetPath) + " failed (" + reason (firstError) + "); nothing was written under that name; check the free space on its disk");
}

void commitTogether (std::initializer_list<PendingFile*> files)
{
    for (auto* file : files)
        if (file != nullptr)
            file->close();

    TerminationSignalsHeld held;
    std::vector<PendingFile*> moved;

    for (auto* file : files)
    {
        if (file == nullptr)
            continue;

        if (::rename (file->temporaryPath.c_str(), file->targetPath.c_str()) != 0)
        {
            const auto error = errno;

            for (auto* done : moved)
                ::unlink (done->targetPath.c_str());

            throw Failure (ExitCode::badOutput, "cannot put " + displayPath (file->targetPath) + " in place (" + reason (error) + "); no output of this run was kept");
        }

        file->committed = true;
        moved.push_back (file);
    }

    for (auto* file : moved)
    {
        releaseCleanupSlot (file->cleanupSlot);
        file->cleanupSlot = -1;
    }
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporaryFilesAndEnd;
    sigemptyset (&action.sa_mask);

    // Each handler holds the others back, so two signals never remove files at once.
    for (const auto s : kTerminationSignals)
        sigaddset (&action.sa_mask, s);

    // A signal ignored from the start stays ignored: nohup's SIGHUP, and SIGINT for a job
    // a shell started in the background, are meant not to end the run.
    for (const auto s : kTerminationSignals)
    {
        struct sigaction current
        {
        };

        if (::sigaction (s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction (s, &action, nullptr);
    }

    ::signal (SIGXFSZ, SIG_IGN);
}

} // namespace QLM::Render
