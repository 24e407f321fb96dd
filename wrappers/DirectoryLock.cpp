/*
 * Holds a directory through flock on a descriptor opened for it, ending the process if the lock
 * cannot be had.
 */
#include "wrappers/DirectoryLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "wrappers/Failure.h"

DirectoryLock::DirectoryLock(const char *path)
    // Close-on-exec, so that a child started later does not keep the hold.
    : fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd == -1) {
        fatal_system("DirectoryLock::DirectoryLock: open()");
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // run.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        if (errno == EWOULDBLOCK) {
            fatal("DirectoryLock::DirectoryLock: another run is using directory \"%s\"", path);
        }
        fatal_system("DirectoryLock::DirectoryLock: flock()");
    }
}

// Closing the last copy of the descriptor drops the lock, so no explicit unlock is needed.
DirectoryLock::~DirectoryLock() { close(fd); }
