#include "transport/MqTransport.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "wrappers/Failure.h"
#include "wrappers/Process.h"
#include "wrappers/StaleNames.h"

namespace {

// The largest message the kernel takes, whatever the settings and the
// capabilities (HARD_MSGSIZEMAX).
constexpr std::uint64_t kHardestMessageBytes = 16 * 1024 * 1024;
// How long a send or a receive waits before it looks whether the peer still
// runs: a peer that ends leaves the queue as it was.
constexpr long kPeerLookNanoseconds = 100 * 1000000L;

// A number from /proc/sys/fs/mqueue, or -1 where it cannot be read.
long mqueue_setting(const char *name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/sys/fs/mqueue/%s", name);
    std::FILE *file = std::fopen(path, "re");
    long value = -1;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld", &value) != 1) {
            value = -1;
        }
        std::fclose(file);
    }
    return value;
}

// Ends the process for a queue of `depth` messages of `size` bytes that
// mq_open refused with `error`, naming the limit and how to raise it.
[[noreturn]] void refuse(int error, long depth, std::uint32_t size) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "MqTransport::MqTransport: mq_open() of a queue of %ld messages of %" PRIu32
                  " bytes: %s",
                  depth, size, std::strerror(error));
    const long msgsize_max = mqueue_setting("msgsize_max");
    const long msg_max = mqueue_setting("msg_max");
    if (error == EINVAL && size > kHardestMessageBytes) {
        refused("%s: the kernel takes messages of at most %" PRIu64 " bytes, whatever its settings",
                what, kHardestMessageBytes);
    }
    if (error == EINVAL && msgsize_max >= 0 && size > msgsize_max) {
        refused("%s: above /proc/sys/fs/mqueue/msgsize_max, %ld bytes, the limit of a process "
                "without CAP_SYS_RESOURCE; raise it as root: sysctl fs.mqueue.msgsize_max=%" PRIu32,
                what, msgsize_max, size);
    }
    if (error == EINVAL && msg_max >= 0 && depth > msg_max) {
        refused("%s: above /proc/sys/fs/mqueue/msg_max, %ld messages, the limit of a process "
                "without CAP_SYS_RESOURCE; raise it as root: sysctl fs.mqueue.msg_max=%ld",
                what, msg_max, depth);
    }
    if (error == EMFILE) {
        // The other limit that says EMFILE: no descriptor left at all.
        const int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (probe == -1 && errno == EMFILE) {
            refused("%s: this process holds all the descriptors RLIMIT_NOFILE allows", what);
        }
        if (probe != -1) {
            close(probe);
        }
        rlimit limit{};
        getrlimit(RLIMIT_MSGQUEUE, &limit);
        refused("%s: above RLIMIT_MSGQUEUE, %llu bytes for all of this user's queues together, "
                "each counted as its messages' bytes and their bookkeeping; raise it in the shell "
                "that starts this with ulimit -q BYTES, up to its hard limit, which root may raise",
                what, static_cast<unsigned long long>(limit.rlim_cur));
    }
    if (error == ENOSPC) {
        refused("%s: this system has as many queues as /proc/sys/fs/mqueue/queues_max, %ld, "
                "allows; raise it as root: sysctl fs.mqueue.queues_max=NUMBER",
                what, mqueue_setting("queues_max"));
    }
    errno = error;
    fatal_system(what);
}

// A new queue of `depth` messages of `size` bytes, under a name no one else
// has, O_EXCL: a name another user planted is never opened, only passed
// over. Its name goes into `name`; -1 where mq_open refused it for a reason
// other than the name, with errno saying which.
mqd_t create(char *name, std::size_t room, long depth, std::uint32_t size) {
    mq_attr attributes{};
    attributes.mq_maxmsg = depth;
    attributes.mq_msgsize = size;
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_private_name(name, room);
        const mqd_t queue = mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attributes);
        if (queue != static_cast<mqd_t>(-1) || errno != EEXIST) {
            return queue;
        }
    }
    fatal("MqTransport::MqTransport: mq_open(): no free name");
}

// Which of the mqueue file systems mounted here shows this process's own
// IPC namespace's queues: the one where a queue just made appears. Another
// namespace's (the host's seen from a new one, or a container's) may hold
// names made under other PIDs' numbering, and is never swept. "" where none
// shows it, or the probe cannot be made.
std::string own_queue_mount() {
    const std::vector<std::string> mounts = mount_points("mqueue");
    if (mounts.empty()) {
        return "";
    }
    char name[64];
    const mqd_t probe = create(name, sizeof name, 1, 1);
    if (probe == static_cast<mqd_t>(-1)) {
        return "";
    }
    std::string own;
    for (const std::string &mount : mounts) {
        struct stat status {};
        if (stat((mount + name).c_str(), &status) == 0) {
            own = mount;
            break;
        }
    }
    mq_unlink(name);
    mq_close(probe);
    return own;
}

// The depth asked for: the buffer setting's bytes where given (fixed, so
// that a refusal is said rather than a smaller queue taken), else
// kMostMessages.
long wanted_depth(const TransportSettings &settings, bool *fixed) {
    *fixed = settings.buffer_bytes != 0;
    if (!*fixed) {
        return MqTransport::kMostMessages;
    }
    const std::uint64_t depth =
        (std::uint64_t{settings.buffer_bytes} + settings.message_size - 1) / settings.message_size;
    return depth < 2 ? 2 : static_cast<long>(depth);
}

// The deadline of a wait that looks at the peer next, on the clock that
// mq_timedsend and mq_timedreceive take.
timespec next_look() {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kPeerLookNanoseconds;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    return until;
}

}  // namespace

MqTransport::MqTransport(const TransportSettings &settings) : size(settings.message_size) {
    bool fixed = false;
    messages = wanted_depth(settings, &fixed);
    // Held while a name exists, since a signal that ended the process then
    // would leave it under /dev/mqueue.
    const SignalsHeld held;
    // Once per process: what runs killed outright left where the queues'
    // file system is mounted (/dev/mqueue, mostly).
    static bool swept = false;
    if (!swept) {
        swept = true;
        // The mqueue file system's f_type, which no user header exports.
        constexpr long kMqueueMagic = 0x19800202;
        const std::string queues = own_queue_mount();
        if (!queues.empty()) {
            remove_stale_names(queues.c_str(), kMqueueMagic);
        }
    }
    char name[64];
    for (;;) {
        queue = create(name, sizeof name, messages, size);
        if (queue != static_cast<mqd_t>(-1)) {
            break;
        }
        // Too many bytes for the user's RLIMIT_MSGQUEUE, or too many
        // messages for msg_max: fewer may do.
        const bool fewer_may_do =
            errno == EMFILE || (errno == EINVAL && messages > mqueue_setting("msg_max"));
        if (fewer_may_do && !fixed && messages > 2) {
            --messages;
            continue;
        }
        refuse(errno, messages, size);
    }
    mq_unlink(name);
    // Made just now by this process, so it must be what was asked for.
    mq_attr attributes{};
    if (mq_getattr(queue, &attributes) == -1) {
        fatal_system("MqTransport::MqTransport: mq_getattr()");
    }
    if (attributes.mq_maxmsg != messages || attributes.mq_msgsize != size ||
        attributes.mq_curmsgs != 0) {
        fatal("MqTransport::MqTransport: %s is not the queue just made", name);
    }
}

MqTransport::~MqTransport() { mq_close(queue); }

void MqTransport::open_end(Process *other, const char *operation) {
    peer = other;
    buffer.emplace(size, operation);
}

void MqTransport::open_sending(Process *receiver) {
    open_end(receiver, "MqTransport::open_sending");
}

void MqTransport::open_receiving(Process *sender) {
    open_end(sender, "MqTransport::open_receiving");
}

void MqTransport::send() {
    const char *message = reinterpret_cast<const char *>(buffer->data());
    for (;;) {
        const timespec until = peer != nullptr ? next_look() : timespec{};
        const int sent = peer != nullptr ? mq_timedsend(queue, message, size, 0, &until)
                                         : mq_send(queue, message, size, 0);
        if (sent == 0) {
            return;
        }
        if (errno == ETIMEDOUT && peer != nullptr && peer->ended()) {
            peer_ended(*peer, "MqTransport", "send", "receiver");
        }
        if (errno != ETIMEDOUT && errno != EINTR) {
            fatal_system("MqTransport::send: mq_send()");
        }
    }
}

void MqTransport::receive_into(unsigned char *place) {
    char *message = reinterpret_cast<char *>(place);
    for (;;) {
        const timespec until = peer != nullptr ? next_look() : timespec{};
        const ssize_t length = peer != nullptr
                                   ? mq_timedreceive(queue, message, size, nullptr, &until)
                                   : mq_receive(queue, message, size, nullptr);
        if (length == static_cast<ssize_t>(size)) {
            return;
        }
        if (length >= 0) {
            fatal("MqTransport::receive: a message of %zd bytes, not %" PRIu32, length, size);
        }
        if (errno == ETIMEDOUT && peer != nullptr && peer->ended()) {
            peer_ended(*peer, "MqTransport", "receive", "sender");
        }
        if (errno != ETIMEDOUT && errno != EINTR) {
            fatal_system("MqTransport::receive: mq_receive()");
        }
    }
}
