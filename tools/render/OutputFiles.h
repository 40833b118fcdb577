#pragma once

#include "Paths.h"

#include <initializer_list>

namespace QLM::Render
{

/** A file written beside its target under a hidden temporary name, and moved onto the
    target only by commitTogether(), so a failed or interrupted run leaves neither a partial
    file nor a changed target. Destroying it uncommitted removes the temporary file, and so
    does a termination signal (see removeTemporaryFilesOnSignals()). */
class PendingFile
{
public:
    /** Throws Failure (badOutput) when the target is a folder, its folder does not exist
        or the temporary file cannot be created there. */
    explicit PendingFile (const Path& target);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const Path& target() const { return targetPath; }
    const Path& temporary() const { return temporaryPath; }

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

    Path targetPath, temporaryPath;
    int fd = -1;
    int firstError = 0;
    int cleanupSlot = -1;
    bool committed = false;
};

/** Commits a run's outputs as one unit: closes every file (a failure throws and moves
    nothing), then renames each onto its target with the termination signals held back,
    so either all of them are in place or, when a rename fails, none of them is (those
    already moved are removed again). Null entries are skipped. Throws Failure (badOutput). */
void commitTogether (std::initializer_list<PendingFile*> files);

/** Installs the process's handlers: SIGINT, SIGTERM and SIGHUP remove every temporary
    file still pending and end the process by the same signal (a shell reports 128 + its
    number), unless the signal was ignored when the process started (nohup); SIGXFSZ is
    ignored, so a write past the file-size limit fails like a full
    disk instead of killing the process with the file half written. */
void removeTemporaryFilesOnSignals();

} // namespace QLM::Render
