#pragma once

#include "Paths.h"

#include <initializer_list>

namespace QLM::Render
{

/** What an output's name leads to now, links followed: a regular file (or none yet), which
    the run replaces, or a stream (a device, FIFO, socket or a descriptor of this process,
    standard output among them), which the run writes into and never replaces. */
struct OutputTarget
{
    /** The file to create or replace, where the name's links lead; for a stream, the name. */
    Path path;
    bool isStream = false;
    /** A descriptor of this process the name leads to (1 for "-" and /dev/stdout), or -1. */
    int descriptor = -1;
    /** For messages: "a character device", "a FIFO", "standard output", ... */
    juce::String kind;
};

/** Throws Failure (badOutput) when the name is a folder. */
OutputTarget examineOutput (const Path& name);

/** Throws Failure (usage) unless `name` leads to a regular file or to none: an audio file's
    header is completed by seeking back, which a stream cannot do. */
void requireFileOutput (const Path& name, const char* what);

/** An output. A file is written beside its target under a hidden temporary name, and moved
    onto the target only by commitTogether(), so a failed or interrupted run leaves neither
    a partial file nor a changed target; destroying it uncommitted removes the temporary
    file, and so does a signal that ends the run (see removeTemporaryFilesOnSignals()). A
    stream is written into as the run goes: what a reader took cannot be taken back. */
class PendingFile
{
public:
    enum class Streams
    {
        writtenInto,
        refused,
    };

    /** Throws Failure (badOutput) when the target is a folder, its folder does not exist
        or the temporary file cannot be created there (or the stream opened); Failure (usage)
        for a stream when `streams` refuses them. */
    explicit PendingFile (const Path& target, Streams streams = Streams::writtenInto);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const Path& target() const { return targetPath; }
    /** The temporary file being written; empty for a stream. */
    const Path& temporary() const { return temporaryPath; }
    bool writesStandardOutput() const { return standardOutput; }

    /** The open file, for positioned access (an audio writer seeks back to finish its
        header); -1 once closed. */
    int descriptor() const { return fd; }

    /** Writes every byte at the current position, retrying short writes. Never throws (it
        is called from inside the audio library); a failure is remembered, the first
        one's reason kept, and reported by close(). */
    bool write (const void* data, size_t size);

    /** The system's error number of the first failed write, 0 while none failed. */
    int failure() const { return firstError; }

    /** Records a failure seen by a caller working on descriptor() directly. */
    void recordFailure (int errorNumber);

    /** Closes the file; throws Failure (badOutput) naming the system's reason when any
        write or the close failed. */
    void close();

private:
    friend void commitTogether (std::initializer_list<PendingFile*> files);

    Path targetPath, replacedPath, temporaryPath;
    int fd = -1;
    bool standardOutput = false;
    int firstError = 0;
    int cleanupSlot = -1;
    bool committed = false;
};

/** Commits a run's outputs as one unit: closes every file (a failure throws and moves
    nothing), then renames each onto its target with the ending signals held back, so
    either all of them are in place or, when a rename fails, none of them is (those already
    moved are removed again). A target that is no longer a regular file by then is neither
    renamed over nor removed. Streams only close. Null entries are skipped. Throws Failure
    (badOutput). */
void commitTogether (std::initializer_list<PendingFile*> files);

/** Installs the process's handlers: every signal whose default action ends the process
    (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, the real-time ones, a crash's
    SIGSEGV, ...) removes every temporary file still pending and ends the process by the
    same signal (a shell reports 128 + its number; a core-dumping one still dumps), unless
    the signal was ignored when the process started (nohup). The SIGXFSZ the kernel sends
    for a write past the file-size limit does not end it: that write fails like a full
    disk. */
void removeTemporaryFilesOnSignals();

} // namespace QLM::Render
