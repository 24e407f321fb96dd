#include "wrappers/StandardStreams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

#include "wrappers/Failure.h"

void hold_standard_streams() {
    // Past the file-size limit a write then fails with EFBIG, and is
    // reported, instead of the signal killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower numbers are open by now, so open takes this one.
        if (open("/dev/null", O_RDONLY) == -1) {
            fatal_system("hold_standard_streams: open()");
        }
    }
}
