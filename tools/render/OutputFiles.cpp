#include "OutputFiles.h"

#include "Failure.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

/** Every signal whose default action ends the process; SIGKILL and SIGSTOP reach no
    handler. The real-time signals, which end it too, are added at installation. */
constexpr int kEndingSignals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGPOLL,
    SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

/** A fault's signal comes back at once however long it is held, so holding it is no use. */
bool isFault (int s)
{
    return s == SIGILL || s == SIGTRAP || s == SIGBUS || s == SIGFPE || s == SIGSEGV || s == SIGSYS;
}

sigset_t endingSignals (bool faultsToo)
{
    sigset_t set;
    sigemptyset (&set);

    for (const auto s : kEndingSignals)
        if (faultsToo || ! isFault (s))
            sigaddset (&set, s);

    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset (&set, s);

    return set;
}

/** Set while commitTogether() renames. The committing thread holds the ending signals
    back, but another thread of the process (the loudness meter's) may take one meanwhile:
    it waits until every output is in place, so a run never ends half committed. */
std::atomic<bool> committing{ false };

void removeTemporaryFilesAndEnd (int signalNumber, siginfo_t* info, void*)
{
    // The kernel sends SIGXFSZ as if from the process itself when a write passes the
    // file-size limit; once the handler returns, that write fails with EFBIG and the run
    // reports it like a full disk. Sent by anyone else, it ends the run like the others.
    if (signalNumber == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid())
        return;

    // A fault is the faulting thread's own, and may be the committing thread's.
    while (! isFault (signalNumber) && committing.load())
        ;

    for (auto& slot : cleanupSlots)
        if (slot.inUse.load())
            ::unlink (slot.name);

    // Ended by the signal itself, not by exit(): a shell running a loop of renders then
    // stops the loop on Ctrl-C, as it does for any program that a signal ends. The signal
    // stays blocked until the handler returns, and is then delivered at its default action.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

/** Holds the ending signals back while it lives. */
class TerminationSignalsHeld
{
public:
    TerminationSignalsHeld()
    {
        const auto held = endingSignals (false);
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

/** The descriptor a name such as /proc/<this process>/fd/3 (what /dev/stdout and
    /dev/fd/3 lead to) stands for, or -1. `name` has its folder's links resolved. */
int ownDescriptor (const Path& name)
{
    std::vector<std::string> parts;
    for (const auto& part : name)
        parts.push_back (part.native());

    // "/", "proc", pid, ["task", tid,] "fd", N
    const auto pid = std::to_string (::getpid());
    const bool direct = parts.size() == 5 && parts[1] == "proc" && parts[2] == pid && parts[3] == "fd";
    const bool thread = parts.size() == 7 && parts[1] == "proc" && parts[2] == pid && parts[3] == "task" && parts[5] == "fd";

    if (! direct && ! thread)
        return -1;

    const auto& number = parts.back();

    if (number.empty() || number.size() > 9 || number.find_first_not_of ("0123456789") != std::string::npos)
        return -1;

    return std::stoi (number);
}

/** A name under /proc/<pid>/fd of any process: a link that leads to an open file rather
    than to a name, so nothing can be renamed over it. */
bool isDescriptorLink (const Path& name)
{
    const auto text = name.native();
    return text.rfind ("/proc/", 0) == 0 && text.find ("/fd/") != std::string::npos;
}

juce::String kindOf (mode_t mode)
{
    if (S_ISCHR (mode))
        return "a character device";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a regular file";
}

int openStream (const OutputTarget& target)
{
    if (target.descriptor >= 0)
        return ::fcntl (target.descriptor, F_DUPFD_CLOEXEC, 3);

    struct stat status
    {
    };

    if (::stat (target.path.c_str(), &status) == 0 && S_ISSOCK (status.st_mode))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;

        if (target.path.native().size() >= sizeof (address.sun_path))
        {
            errno = ENAMETOOLONG;
            return -1;
        }

        std::memcpy (address.sun_path, target.path.c_str(), target.path.native().size() + 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            const auto error = errno;
            ::close (fd);
            errno = error;
            return -1;
        }

        return fd;
    }

    // No O_CREAT: if the stream went away, nothing is made in its place.
    return ::open (target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

/** The temporary file's name beside `target`: the target's own name with a prefix and a
    suffix, its start only when the whole would pass the longest name the folder takes. */
std::string temporaryPattern (const Path& target)
{
    const auto folder = target.parent_path();
    const auto longest = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    const size_t limit = longest > 0 ? (size_t) longest : 255;
    const std::string prefix = ".", suffix = ".opx7-XXXXXX";
    auto name = target.filename().native();

    if (prefix.size() + name.size() + suffix.size() > limit)
        name.resize (limit > prefix.size() + suffix.size() ? limit - prefix.size() - suffix.size() : 0);

    return (folder / (prefix + name + suffix)).native();
}
} // namespace

OutputTarget examineOutput (const Path& name)
{
    OutputTarget target{ name, false, -1, {} };

    // Without a /dev to look in, standard output is still standard output.
    if (name == standardOutputPath())
        return { name, true, 1, "standard output" };

    auto current = name;

    // A link is followed to what it leads to, as a shell's "> link" does: a file there is
    // replaced and the link kept. The bound stops a loop of links, as the system's own does.
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code error;
        const auto folder = std::filesystem::canonical (current.parent_path(), error);

        if (error)
            break; // the folder's absence is reported when the file is created

        current = folder / current.filename();

        if (const auto descriptor = ownDescriptor (current); descriptor >= 0)
            return { name, true, descriptor, descriptor == 1 ? "standard output" : "descriptor " + juce::String (descriptor) };

        struct stat status
        {
        };

        if (::lstat (current.c_str(), &status) != 0)
            break;

        if (S_ISLNK (status.st_mode))
        {
            if (isDescriptorLink (current))
                return { name, true, -1, "an open file of another process" };

            std::string link (4096, '\0');
            const auto length = ::readlink (current.c_str(), link.data(), link.size());

            if (length <= 0 || (size_t) length >= link.size())
                break;

            link.resize ((size_t) length);
            current = current.parent_path() / Path (link);
            continue;
        }

        if (S_ISDIR (status.st_mode))
            throw Failure (ExitCode::badOutput, "the output " + displayPath (name) + " is a folder; give a file name");

        if (! S_ISREG (status.st_mode))
            return { name, true, -1, kindOf (status.st_mode) };

        break;
    }

    target.path = current;
    return target;
}

void requireFileOutput (const Path& name, const char* what)
{
    const auto target = examineOutput (name);

    if (target.isStream)
        throw Failure (ExitCode::usage, displayPath (name) + " is " + target.kind + "; " + what + " is written only as a file (its header is finished by seeking back, which a stream cannot do), so give a file name");
}

PendingFile::PendingFile (const Path& target, Streams streams)
    : targetPath (target)
{
    const auto shown = displayPath (targetPath);
    const auto examined = examineOutput (targetPath);

    if (examined.isStream)
    {
        if (streams == Streams::refused)
            requireFileOutput (targetPath, "this output");

        fd = openStream (examined);

        if (fd < 0)
            throw Failure (ExitCode::badOutput, "cannot write into " + shown + ", " + examined.kind + " (" + reason (errno) + ")");

        standardOutput = examined.descriptor == 1;
        return;
    }

    replacedPath = examined.path;
    std::error_code error;
    const auto folder = replacedPath.parent_path();

    if (! std::filesystem::is_directory (folder, error))
        throw Failure (ExitCode::badOutput, "cannot write " + shown + ": the folder " + displayPath (folder) + " does not exist; create it first");

    auto pattern = temporaryPattern (replacedPath);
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

    if (! committed && ! temporaryPath.empty())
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

    struct Committing
    {
        Committing() { committing.store (true); }
        ~Committing() { committing.store (false); }
    } marked;

    // Checked once more at the last moment: what took a regular file's place during the
    // run is not the run's to replace.
    for (auto* file : files)
    {
        struct stat status
        {
        };

        if (file != nullptr && ! file->temporaryPath.empty() && ::lstat (file->replacedPath.c_str(), &status) == 0 && ! S_ISREG (status.st_mode))
            throw Failure (ExitCode::badOutput, displayPath (file->targetPath) + " is no longer a regular file but " + kindOf (status.st_mode) + "; no output of this run was kept");
    }

    std::vector<PendingFile*> moved;

    for (auto* file : files)
    {
        if (file == nullptr || file->temporaryPath.empty())
            continue;

        if (::rename (file->temporaryPath.c_str(), file->replacedPath.c_str()) != 0)
        {
            const auto error = errno;

            for (auto* done : moved)
                ::unlink (done->replacedPath.c_str());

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
    // A crash from running out of stack still has a stack to remove the files on.
    static char alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    ::sigaltstack (&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = removeTemporaryFilesAndEnd;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;

    // Each handler holds the others back, so two signals never remove files at once.
    action.sa_mask = endingSignals (true);

    // A signal ignored from the start stays ignored: nohup's SIGHUP, and SIGINT for a job
    // a shell started in the background, are meant not to end the run.
    for (int s = 1; s <= SIGRTMAX; ++s)
    {
        struct sigaction current
        {
        };

        if (sigismember (&action.sa_mask, s) == 1 && ::sigaction (s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction (s, &action, nullptr);
    }
}

} // namespace QLM::Render
