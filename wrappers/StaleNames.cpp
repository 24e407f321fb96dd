#include "wrappers/StaleNames.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Digits alone, into `value`, up to `limit`; the character after them.
const char *digits(const char *at, int base, std::uint64_t limit, std::uint64_t *value) {
    const char *start = at;
    std::uint64_t result = 0;
    for (;; ++at) {
        int digit = -1;
        if (*at >= '0' && *at <= '9') {
            digit = *at - '0';
        } else if (base == 16 && *at >= 'a' && *at <= 'f') {
            digit = *at - 'a' + 10;
        }
        if (digit < 0) {
            break;
        }
        if (result >
            (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return nullptr;
        }
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    *value = result;
    return at == start ? nullptr : at;
}

// The PID of a name "pelkin-PID-SERIAL-HEX", as SharedMemory and
// MqTransport make them, or 0 for any other name.
pid_t pid_of(const char *name) {
    static const char kPrefix[] = "pelkin-";
    for (const char *p = kPrefix; *p != '\0'; ++p, ++name) {
        if (*name != *p) {
            return 0;
        }
    }
    std::uint64_t pid = 0;
    std::uint64_t ignored = 0;
    const char *at = digits(name, 10, INT32_MAX, &pid);
    if (at == nullptr || *at != '-' || (at = digits(at + 1, 10, UINT32_MAX, &ignored)) == nullptr ||
        *at != '-' || (at = digits(at + 1, 16, UINT64_MAX, &ignored)) == nullptr || *at != '\0') {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// No process of that id exists, in this PID namespace; one of another
// user's answers EPERM, and lives.
bool dead(pid_t pid) { return pid != getpid() && kill(pid, 0) == -1 && errno == ESRCH; }

void remove_if_stale(int folder, const char *name) {
    const pid_t pid = pid_of(name);
    if (pid <= 0 || !dead(pid)) {
        return;
    }
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        return;
    }
    struct stat opened {};
    struct stat named {};
    // The name is looked at again just before it goes, so that one put in
    // the place of the file checked is left; in a sticky directory only its
    // owner, or root, could have done that.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
        opened.st_nlink == 1 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        unlinkat(folder, name, 0);
    }
    close(fd);
}

bool octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

void remove_stale_names(const char *directory, long magic) {
    const int folder = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder == -1) {
        return;
    }
    struct statfs system {};
    DIR *entries = nullptr;
    if (fstatfs(folder, &system) == 0 && static_cast<long>(system.f_type) == magic) {
        // fdopendir takes the descriptor: a duplicate keeps `folder` ours.
        const int listed = dup(folder);
        entries = listed == -1 ? nullptr : fdopendir(listed);
        if (entries == nullptr && listed != -1) {
            close(listed);
        }
    }
    if (entries != nullptr) {
        while (const dirent *entry = readdir(entries)) {
            remove_if_stale(folder, entry->d_name);
        }
        closedir(entries);
    }
    close(folder);
}

std::vector<std::string> mount_points(const char *type) {
    std::vector<std::string> places;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, place, kind;
        if (fields >> source >> place >> kind && kind == type) {
            // Blanks and the like are written as a backslash and three octal
            // digits.
            std::string plain;
            for (std::size_t i = 0; i < place.size(); ++i) {
                const bool escaped = place[i] == '\\' && i + 3 < place.size() &&
                                     octal(place[i + 1]) && octal(place[i + 2]) &&
                                     octal(place[i + 3]);
                if (escaped) {
                    plain += static_cast<char>((place[i + 1] - '0') * 64 +
                                               (place[i + 2] - '0') * 8 + (place[i + 3] - '0'));
                    i += 3;
                } else {
                    plain += place[i];
                }
            }
            places.push_back(plain);
        }
    }
    return places;
}

void next_private_name(char *name, std::size_t room) {
    static unsigned serial = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::snprintf(name, room, "/pelkin-%d-%u-%lx", static_cast<int>(getpid()), serial++,
                  static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec)
                                                                << 20);
}
