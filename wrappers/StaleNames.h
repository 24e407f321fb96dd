#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The names a run that was killed outright leaves behind: a SIGKILL between
// the making of a shared object (shm_open, mq_open) and its unlinking,
// which follows at once, cannot be held off. The next run removes them.

// Writes into `name` (`room` bytes) a new name of this project's form for
// an object of this process's, "/pelkin-PID-SERIAL-HEX": the serial counts
// this process's names, the hex comes from the clock, so that another
// process cannot guess it ahead. Made with O_EXCL, a name someone planted is
// only passed over for the next.
void next_private_name(char *name, std::size_t room);

// Removes from `directory` (/dev/shm, /dev/mqueue) the entries named as
// this project names its objects, "pelkin-PID-SERIAL-HEX" and nothing more,
// whose process PID no longer exists, and that are regular files of this
// user's (the effective uid, root's too) with one link, as checked on a
// descriptor opened with O_NOFOLLOW and without blocking; each name is
// unlinked only while it still refers to the file checked. Nothing else is
// touched, not even read, and nothing here fails the run: a directory that
// is missing or of another file system than `magic` (statfs's f_type) is
// left alone.
void remove_stale_names(const char *directory, long magic);

// Where every file system of `type` is mounted, as /proc/self/mounts says,
// in its order: the mqueue file system has no fixed place, and a process
// may see several, one per IPC namespace that mounted one, its own last.
std::vector<std::string> mount_points(const char *type);
