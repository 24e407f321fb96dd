#include "wrappers/PrivateDirectory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

// A path as a message shows it: whole up to its last bytes, else its start
// and end around "...", so that a TMPDIR of any length leaves room in the
// line for what failed and why.
constexpr int kShownEnd = 60;

struct ShownPath {
    explicit ShownPath(const char *path) {
        const size_t length = std::strlen(path);
        if (length < sizeof text) {
            std::memcpy(text, path, length + 1);
        } else {
            std::snprintf(text, sizeof text, "%.*s...%s", kShownEnd, path,
                          path + length - kShownEnd);
        }
    }
    char text[2 * kShownEnd + 4];
};

}  // namespace

PrivateDirectory::PrivateDirectory(const char *prefix) : owner(getpid()) {
    const char *base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') {
        base = "/tmp";
    }
    const int length = std::snprintf(directory, sizeof directory, "%s/%sXXXXXX", base, prefix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof directory) {
        fatal("PrivateDirectory::PrivateDirectory: the path under %s is too long (TMPDIR "
              "has %zu bytes, a path at most %d)",
              ShownPath(base).text, std::strlen(base), PATH_MAX - 1);
    }
    // Made and registered with the signals held: on a slow TMPDIR (NFS, say)
    // a signal in between would end the process leaving it.
    const SignalsHeld held;
    if (mkdtemp(directory) == nullptr) {
        char what[sizeof ShownPath::text + 64];
        std::snprintf(what, sizeof what, "PrivateDirectory::PrivateDirectory: mkdtemp() in %s",
                      ShownPath(base).text);
        fatal_system(what);
    }
    remove_on_failure(this);
}

PrivateDirectory::~PrivateDirectory() { remove(); }

const char *PrivateDirectory::make_fifo(const char *name) {
    if (entry_count == kMaxEntries) {
        fatal("PrivateDirectory::make_fifo: no room for another entry");
    }
    char *entry = entries[entry_count];
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory, name);
    if (length < 0 || length >= PATH_MAX) {
        fatal("PrivateDirectory::make_fifo: the path of %s is too long", name);
    }
    std::memcpy(entry, path, static_cast<size_t>(length) + 1);
    const SignalsHeld held;  // likewise, till it is counted
    if (mkfifo(entry, 0600) == -1) {
        fatal_system("PrivateDirectory::make_fifo: mkfifo()");
    }
    ++entry_count;
    return entry;
}

void PrivateDirectory::remove() {
    // A forked child shares the memory image, not the directory's ownership.
    if (removed || getpid() != owner) {
        return;
    }
    // Marked only once done, so that a signal that interrupts this removal
    // finishes it rather than ending the process halfway through.
    for (int i = 0; i < entry_count; ++i) {
        unlink(entries[i]);
    }
    rmdir(directory);
    removed = true;
    remove_on_failure(nullptr);
}
