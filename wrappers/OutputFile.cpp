#include "wrappers/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `folder` (a real path) is this process's descriptors' folder in
// /proc (/proc/PID/fd, /proc/PID/task/TID/fd), or another's.
enum class Descriptors { none, ours, others };

Descriptors descriptors_folder(const std::string &folder) {
    const size_t fd = folder.size() > 3 ? folder.size() - 3 : 0;
    if (folder.rfind("/proc/", 0) != 0 || folder.compare(fd, 3, "/fd") != 0) {
        return Descriptors::none;
    }
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    return folder.rfind(own, 0) == 0 ? Descriptors::ours : Descriptors::others;
}

constexpr int kNoDescriptor = -2;
constexpr int kOthersDescriptor = -1;

// Where `path` leads, through its links, to an open descriptor's entry in
// /proc (/dev/stdout, /dev/fd/N): that descriptor's number if it is this
// process's, kOthersDescriptor if another's, else kNoDescriptor.
int descriptor_of(const char *path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit
        char folder[PATH_MAX];
        if (realpath(folder_of(current).c_str(), folder) == nullptr) {
            return kNoDescriptor;
        }
        const Descriptors whose = descriptors_folder(folder);
        if (whose != Descriptors::none) {
            const std::string name = name_of(current);
            if (whose == Descriptors::others || name.empty() ||
                name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) {
                return kOthersDescriptor;
            }
            return std::stoi(name);
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) {
            return kNoDescriptor;
        }
        target[length] = '\0';
        current = target[0] == '/' ? std::string(target) : std::string(folder) + "/" + target;
    }
    return kNoDescriptor;
}

enum class Kind { replace, in_place };

// How `path` is written, or the errno that forbids it.
int kind_of(const char *path, Kind *kind) {
    const std::string name = name_of(path);
    if (name.empty() || name == "." || name == "..") {
        return *path == '\0' ? ENOENT : EISDIR;
    }
    struct stat status {};
    if (stat(path, &status) == -1) {
        if (errno == ENOENT) {
            *kind = Kind::replace;  // nothing there, or a link to nothing
            return 0;
        }
        return errno;
    }
    if (S_ISDIR(status.st_mode)) {
        return EISDIR;
    }
    if (S_ISREG(status.st_mode) && descriptor_of(path) == kNoDescriptor) {
        *kind = Kind::replace;
        return 0;
    }
    // Never written through a name another user could have planted.
    struct stat folder {};
    struct stat entry {};
    if (stat(folder_of(path).c_str(), &folder) == 0 && (folder.st_mode & S_IWOTH) != 0 &&
        (lstat(path, &entry) == -1 || entry.st_uid != geteuid())) {
        return EPERM;
    }
    *kind = Kind::in_place;
    return 0;
}

int write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written == -1) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

std::string temporary_template(const char *path) {
    // A dot file named after the target, short enough for any name's room.
    return folder_of(path) + "/." + name_of(path).substr(0, 100) + ".XXXXXX";
}

int write_in_place(const char *path, const std::string &text) {
    if (const int own = descriptor_of(path); own >= 0) {
        // One of this process's own, written as it stands: a file behind it
        // (/dev/stdout > FILE) gets this after what the descriptor wrote.
        std::fflush(nullptr);
        return write_all(own, text);
    }
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        return errno;
    }
    struct stat status {};
    // Another process's file keeps what it holds.
    int error = fstat(fd, &status) == -1 ? errno : 0;
    if (error == 0 && S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_END) == -1) {
        error = errno;
    }
    if (error == 0) {
        error = write_all(fd, text);
    }
    if (close(fd) == -1 && error == 0) {
        error = errno;
    }
    return error;
}

int replace(const char *path, const std::string &text) {
    const SignalsHeld held;
    std::string temporary = temporary_template(path);
    const int fd = mkstemp(temporary.data());
    if (fd == -1) {
        return errno;
    }
    const mode_t mask = umask(0);
    umask(mask);
    int error = write_all(fd, text);
    if (error == 0 && fchmod(fd, 0666 & ~mask) == -1) {
        error = errno;
    }
    if (error == 0 && fsync(fd) == -1) {
        error = errno;
    }
    if (close(fd) == -1 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), path) == -1) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}

}  // namespace

int check_output_file(const char *path) {
    Kind kind = Kind::replace;
    if (const int error = kind_of(path, &kind); error != 0) {
        return error;
    }
    if (kind == Kind::in_place) {
        return access(path, W_OK) == 0 ? 0 : errno;
    }
    struct stat status {};
    if (stat(path, &status) == 0 && access(path, W_OK) == -1) {
        return errno;
    }
    const SignalsHeld held;
    std::string trial = temporary_template(path);
    const int fd = mkstemp(trial.data());
    if (fd == -1) {
        return errno;
    }
    close(fd);
    unlink(trial.c_str());
    return 0;
}

int write_output_file(const char *path, const std::string &text) {
    Kind kind = Kind::replace;
    if (const int error = kind_of(path, &kind); error != 0) {
        return error;
    }
    return kind == Kind::in_place ? write_in_place(path, text) : replace(path, text);
}
