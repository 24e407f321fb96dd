#pragma once

#include <climits>
#include <sys/types.h>

// A fresh directory of this process's own under $TMPDIR (or /tmp), readable
// by its owner alone, for the named pipes of one run: the run then needs no
// writable working directory, and no other run's pipes can meet its own.
// The directory and the pipes made in it are removed on destruction, on
// remove(), and when this process ends on a failure or on a signal (see
// Failure.h). Only the process that made it removes it, never a child
// forked from that process.
class PrivateDirectory {
public:
    // `prefix` begins the directory's name, as in "pelkin-latency-".
    explicit PrivateDirectory(const char *prefix);
    ~PrivateDirectory();

    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;

    // Makes the named pipe `name` here; returns its path, which lives as
    // long as this object.
    const char *make_fifo(const char *name);

    // Removes the pipes and the directory now, at most once; safe in a
    // signal handler. Pipes already open work on without their names.
    void remove();

    const char *path() const { return directory; }

private:
    static constexpr int kMaxEntries = 4;

    char directory[PATH_MAX];
    char entries[kMaxEntries][PATH_MAX];
    int entry_count = 0;
    pid_t owner;
    volatile bool removed = false;
};
