#include "wrappers/SharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/StaleNames.h"

namespace {

// Opens a new object under a name no one else has, O_EXCL: a name another
// user planted is never opened, only passed over.
int create(char *name, std::size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_private_name(name, size);
        const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd != -1) {
            return fd;
        }
        if (errno != EEXIST) {
            fatal_system("SharedMemory::SharedMemory: shm_open()");
        }
    }
    fatal("SharedMemory::SharedMemory: shm_open(): no free name");
}

// A new object, its name already unlinked: at once after shm_open, with
// the signals held while it exists, so that only a SIGKILL in between can
// leave it, for the next run to remove (see StaleNames.h).
int unnamed_object() {
    static bool swept = false;
    if (!swept) {
        swept = true;
        remove_stale_names("/dev/shm", TMPFS_MAGIC);
    }
    const SignalsHeld held;
    char name[64];
    const int fd = create(name, sizeof name);
    if (shm_unlink(name) == -1) {
        fatal_system("SharedMemory::SharedMemory: shm_unlink()");
    }
    return fd;
}

// The mapping of a new object of `bytes`.
unsigned char *mapped_object(std::size_t bytes) {
    const int fd = unnamed_object();
    // Made by this process, so it must be a regular file of this user's,
    // empty, and linked nowhere now.
    struct stat status {};
    if (fstat(fd, &status) == -1) {
        fatal_system("SharedMemory::SharedMemory: stat()");
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_size != 0 ||
        status.st_nlink != 0) {
        fatal("SharedMemory::SharedMemory: not the object just made");
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) == -1) {
        fatal_system("SharedMemory::SharedMemory: ftruncate()");
    }
    // The pages taken now, so that /dev/shm short of room is a failure here
    // rather than a SIGBUS at some write of the run.
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (error != 0) {
        errno = error;
        fatal_system("SharedMemory::SharedMemory: posix_fallocate()");
    }
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        fatal_system("SharedMemory::SharedMemory: mmap()");
    }
    close(fd);
    return static_cast<unsigned char *>(mapped);
}

}  // namespace

SharedMemory::SharedMemory(std::size_t bytes) : memory(mapped_object(bytes)), length(bytes) {
    // Writing each page maps it, so that no run pays for that.
    std::memset(memory, 0, length);
}

SharedMemory::~SharedMemory() { munmap(memory, length); }
