#include "wrappers/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>

#include "wrappers/Failure.h"

void hold_standard_streams() {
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
