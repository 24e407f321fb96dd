/*
 * Sends messages by lending their pages to a pipe. The constructor makes the pipe and settles how
 * many messages the ring needs from its capacity; open_sending then maps the ring, in the sending
 * process only. From there claim gives the current place and send passes it to the pipe and moves
 * on.
 */
#include "transport/VmspliceTransport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/PipeCapacity.h"

VmspliceTransport::VmspliceTransport(const TransportSettings &settings)
    : VmspliceTransport(settings, 0) {}

VmspliceTransport::VmspliceTransport(const TransportSettings &settings, std::uint32_t messages)
    : ByteStream("VmspliceTransport", settings.message_size, -1, -1), ring_messages(messages) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) == -1) {
        fatal_system("VmspliceTransport::VmspliceTransport: pipe2()");
    }
    receiving_fd = ends[0];
    sending_fd = ends[1];
    const char *what = "VmspliceTransport::VmspliceTransport";
    // With a capacity of 65536 and messages of 4096 bytes this gives 16 + 1 = 17 messages, 69632
    // bytes. The sum is taken in 64 bits so that it cannot wrap.
    const std::uint32_t capacity = settings.buffer_bytes != 0
                                       ? set_pipe_capacity(sending_fd, settings.buffer_bytes, what)
                                       : pipe_capacity(sending_fd, what);
    // ceil(capacity / size) + 1 messages hold capacity + size bytes or more.
    const auto safe = static_cast<std::uint32_t>((std::uint64_t{capacity} + size - 1) / size + 1);
    // 0 asks for the computed count; a larger request is cut down to it.
    if (ring_messages == 0 || ring_messages > safe) {
        ring_messages = safe;
    }
}

VmspliceTransport::~VmspliceTransport() {
    // Still null in a process that never called open_sending, such as the receiver.
    if (ring != nullptr) {
        munmap(ring, ring_bytes);
    }
}

void VmspliceTransport::open_sending(Process *receiver) {
    // The ring stands in for the one buffer of the other byte streams.
    close_end(&receiving_fd);
    peer = receiver;
    ring_bytes = static_cast<std::size_t>(ring_messages) * size;
    // Page-aligned, and every page made before the run, as MessageBuffer's.
    void *memory = mmap(nullptr, ring_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) {
        fatal("VmspliceTransport: cannot allocate a ring of %u messages of %u bytes: %s",
              ring_messages, size, std::strerror(errno));
    }
    ring = static_cast<unsigned char *>(memory);
    std::memset(ring, 0, ring_bytes);
}

void VmspliceTransport::send() {
    iovec pages{claim(), size};
    while (pages.iov_len != 0) {
        // Without flags the call blocks while the pipe is full, and it may take only part of the
        // message, so the loop goes on from where it stopped.
        const ssize_t given = vmsplice(sending_fd, &pages, 1, 0);
        if (given == -1) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE && peer != nullptr) {
                peer_ended("send", "receiver");
            }
            failed("send", "vmsplice()");
        }
        pages.iov_base = static_cast<unsigned char *>(pages.iov_base) + given;
        pages.iov_len -= static_cast<std::size_t>(given);
    }
    // Moves on only once the whole message is in the pipe; after the last place comes 0 again.
    next = next + 1 == ring_messages ? 0 : next + 1;
}
