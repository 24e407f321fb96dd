// transport_twin: the reference pelkin-transport is held to. The same work
// through the same transport, written apart from the project's code (none
// of its headers): each message's number in its first bytes and fresh
// counter bytes after it, a terminator of '*' bytes, every byte of every
// data message checked at the other end, by the fastest means this file
// knows. Prints pelkin's report line, the size,
// a tab and MiB/s: every byte written, terminator included, over the time
// from both ends ready to the receiver's end.
//
//   transport_twin [--cpus S:R|C] <fifo|pipe|unix|tcp|vmsplice|shm|spin|futex|mq>
//                  <size> <ms>
//
// A bench tool: it checks what it is given only as far as a bench needs.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kRingBytes = 65536;  // a pipe's default capacity
constexpr unsigned char kStar = '*';

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

[[noreturn]] void complain(const std::string &what) {
    std::fprintf(stderr, "transport_twin: %s\n", what.c_str());
    std::exit(1);
}

std::size_t round_up(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Page-aligned, faulted in before the clock starts.
unsigned char *pages(std::size_t bytes, bool shared) {
    void *memory = mmap(nullptr, round_up(bytes, kPage), PROT_READ | PROT_WRITE,
                        MAP_ANONYMOUS | (shared ? MAP_SHARED : MAP_PRIVATE), -1, 0);
    if (memory == MAP_FAILED) {
        fail("transport_twin: mmap()");
    }
    std::memset(memory, 0, bytes);
    return static_cast<unsigned char *>(memory);
}

void pin(int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) == -1) {
        fail("transport_twin: sched_setaffinity()");
    }
}

double now_ms() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

// A tenth of a second from now on the clock sem_timedwait and mq_timedsend
// take: how long a wait lasts before it looks whether the receiver still runs.
timespec in_100_ms() {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    return until;
}

// ------------------------------------------------------------ the payload

// Byte i of the stream is i mod 256; a message starts where the last ended.
void fill_plain(unsigned char *message, std::size_t from, std::size_t size, unsigned char first) {
    for (std::size_t i = from; i < size; ++i) {
        message[i] = static_cast<unsigned char>(first + i);
    }
}

std::size_t first_wrong(const unsigned char *message, std::size_t from, std::size_t size,
                        unsigned char first) {
    for (std::size_t i = from; i < size; ++i) {
        if (message[i] != static_cast<unsigned char>(first + i)) {
            return i;
        }
    }
    return size;
}

#if defined(__x86_64__)
const bool kAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) __m256i lanes_from(unsigned char first) {
    const __m256i lanes =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(first)));
}

// 128 bytes a step, then 32: the byte lanes wrap at 256 as the counter does.
__attribute__((target("avx2"))) void fill_avx2(unsigned char *message, std::size_t size,
                                               unsigned char first) {
    __m256i pattern = lanes_from(first);
    const __m256i step = _mm256_set1_epi8(32);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        auto *at = reinterpret_cast<__m256i *>(message + i);
        const __m256i second = _mm256_add_epi8(pattern, step);
        const __m256i third = _mm256_add_epi8(second, step);
        const __m256i fourth = _mm256_add_epi8(third, step);
        _mm256_store_si256(at, pattern);
        _mm256_store_si256(at + 1, second);
        _mm256_store_si256(at + 2, third);
        _mm256_store_si256(at + 3, fourth);
        pattern = _mm256_add_epi8(fourth, step);
    }
    for (; i + 32 <= size; i += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(message + i), pattern);
        pattern = _mm256_add_epi8(pattern, step);
    }
    fill_plain(message, i, size, first);
}

// The index of the first byte that is not the counter's, or size.
__attribute__((target("avx2"))) std::size_t check_avx2(const unsigned char *message,
                                                       std::size_t size, unsigned char first) {
    __m256i pattern = lanes_from(first);
    const __m256i step = _mm256_set1_epi8(32);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const auto *at = reinterpret_cast<const __m256i *>(message + i);
        const __m256i second = _mm256_add_epi8(pattern, step);
        const __m256i third = _mm256_add_epi8(second, step);
        const __m256i fourth = _mm256_add_epi8(third, step);
        const __m256i same = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_load_si256(at), pattern),
                             _mm256_cmpeq_epi8(_mm256_load_si256(at + 1), second)),
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_load_si256(at + 2), third),
                             _mm256_cmpeq_epi8(_mm256_load_si256(at + 3), fourth)));
        if (_mm256_movemask_epi8(same) != -1) {
            return first_wrong(message, i, size, first);
        }
        pattern = _mm256_add_epi8(fourth, step);
    }
    for (; i + 32 <= size; i += 32) {
        const __m256i same = _mm256_cmpeq_epi8(
            _mm256_load_si256(reinterpret_cast<const __m256i *>(message + i)), pattern);
        if (_mm256_movemask_epi8(same) != -1) {
            return first_wrong(message, i, size, first);
        }
        pattern = _mm256_add_epi8(pattern, step);
    }
    return first_wrong(message, i, size, first);
}
#endif

void fill(unsigned char *message, std::size_t size, unsigned char first) {
#if defined(__x86_64__)
    if (kAvx2) {
        fill_avx2(message, size, first);
        return;
    }
#endif
    fill_plain(message, 0, size, first);
}

// The counter's bytes from 8 on: the first vector's worth one by one, the
// rest in aligned vectors.
std::size_t check(const unsigned char *message, std::size_t size, unsigned char first) {
    constexpr std::size_t kVector = 32;
    const std::size_t head = size < kVector ? size : kVector;
    const std::size_t wrong = first_wrong(message, 8, head, first);
    if (wrong != head || size == head) {
        return wrong == head ? size : wrong;
    }
#if defined(__x86_64__)
    if (kAvx2) {
        return kVector + check_avx2(message + kVector, size - kVector,
                                    static_cast<unsigned char>(first + kVector));
    }
#endif
    return first_wrong(message, kVector, size, first);
}

// Message k carries k in its first min(size, 8) bytes, little-endian, as
// x86 stores it; a number whose bytes would all be '*' is passed over, so
// that no data message is the terminator.
struct Numbers {
    std::size_t width;
    std::uint64_t mask;
    std::uint64_t next = 0;

    explicit Numbers(std::size_t size)
        : width(size < 8 ? size : 8), mask(width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1) {}

    void stamp(unsigned char *message) const {
        if (width == 8) {
            std::memcpy(message, &next, 8);
        } else {
            std::memcpy(message, &next, width);
        }
    }
    bool on(const unsigned char *message) const {
        std::uint64_t held = 0;
        if (width == 8) {
            std::memcpy(&held, message, 8);
        } else {
            std::memcpy(&held, message, width);
        }
        return held == (next & mask);
    }
    void step() {
        ++next;
        if ((next & mask) == (0x2A2A2A2A2A2A2A2AULL & mask)) {
            ++next;
        }
    }
};

bool all_stars(const unsigned char *message, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (message[i] != kStar) {
            return false;
        }
    }
    return true;
}

// Whether the message is the terminator; any other wrong byte ends the run.
bool is_end(const unsigned char *message, std::size_t size, std::uint64_t number,
            unsigned char first, Numbers &numbers) {
    const bool numbered = numbers.on(message);
    const std::size_t wrong = numbered ? check(message, size, first) : 0;
    if (wrong == size) {
        numbers.step();
        return false;
    }
    if (all_stars(message, size)) {
        return true;
    }
    char text[128];
    if (!numbered) {
        std::snprintf(text, sizeof text, "message %llu does not carry its number",
                      static_cast<unsigned long long>(number));
    } else {
        std::snprintf(text, sizeof text, "byte %zu of message %llu is 0x%02x, expected 0x%02x",
                      wrong, static_cast<unsigned long long>(number), message[wrong],
                      static_cast<unsigned>(static_cast<unsigned char>(first + wrong)));
    }
    complain(text);
}

// ------------------------------------------------------------ the transports

struct Ring {  // shm: slots in place, two process-shared semaphores
    sem_t free;
    alignas(64) sem_t full;
    alignas(64) unsigned char pad[64];
};

// spin and futex: the slots as shm's, a count of messages written and one
// of messages read in place of the semaphores, and for futex a flag each
// that says "I sleep on your count". Each on a line of its own.
struct Counts {
    alignas(64) std::atomic<std::uint32_t> written{0};
    alignas(64) std::atomic<std::uint32_t> read{0};
    alignas(64) std::atomic<std::uint32_t> reader_asleep{0};
    alignas(64) std::atomic<std::uint32_t> writer_asleep{0};
};

struct Transport {
    std::string name;
    bool one_cpu = false;      // both ends pinned to the same CPU
    Counts *counts = nullptr;  // spin, futex
    std::uint32_t seen = 0;    // the other end's count as last read
    mqd_t queue = -1;          // mq
    std::size_t size = 0;
    int fd[2] = {-1, -1};  // [0] read end, [1] write end
    int listener = -1;     // tcp
    std::string fifo_dir;  // fifo
    Ring *ring = nullptr;  // shm
    unsigned char *slots = nullptr;
    std::size_t count = 0;  // slots of the ring, or buffers of vmsplice's
    std::size_t stride = 0;
    sockaddr_in address{};
    unsigned char *own = nullptr;  // the message written or read, where not in place
    pid_t receiver = -1;
};

void write_all(int fd, const unsigned char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("transport_twin: write()");
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void read_all(int fd, unsigned char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = read(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("transport_twin: read()");
        }
        if (done == 0) {
            complain("the stream ended before the terminator");
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void vmsplice_all(int fd, unsigned char *data, std::size_t size) {
    while (size > 0) {
        iovec piece{data, size};
        const ssize_t done = vmsplice(fd, &piece, 1, 0);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("transport_twin: vmsplice()");
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void set_up(Transport &t) {
    if (t.name == "fifo") {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/twin-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            fail("transport_twin: mkdtemp()");
        }
        t.fifo_dir = pattern;
        if (mkfifo((pattern + "/fifo").c_str(), 0600) == -1) {
            fail("transport_twin: mkfifo()");
        }
    } else if (t.name == "pipe" || t.name == "vmsplice") {
        if (pipe(t.fd) == -1) {
            fail("transport_twin: pipe()");
        }
    } else if (t.name == "unix") {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, t.fd) == -1) {
            fail("transport_twin: socketpair()");
        }
    } else if (t.name == "tcp") {
        t.listener = socket(AF_INET, SOCK_STREAM, 0);
        t.address.sin_family = AF_INET;
        t.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof t.address;
        if (t.listener == -1 ||
            bind(t.listener, reinterpret_cast<sockaddr *>(&t.address), sizeof t.address) == -1 ||
            listen(t.listener, 1) == -1 ||
            getsockname(t.listener, reinterpret_cast<sockaddr *>(&t.address), &length) == -1) {
            fail("transport_twin: tcp listen");
        }
    } else if (t.name == "shm") {
        t.stride = round_up(t.size, 64);
        t.count = kRingBytes / t.size + (kRingBytes % t.size != 0);
        t.count = t.count < 2 ? 2 : t.count;
        unsigned char *memory = pages(sizeof(Ring) + t.count * t.stride + kPage, true);
        t.ring = new (memory) Ring;
        t.slots = memory + kPage;
        if (sem_init(&t.ring->free, 1, static_cast<unsigned>(t.count)) == -1 ||
            sem_init(&t.ring->full, 1, 0) == -1) {
            fail("transport_twin: sem_init()");
        }
    } else if (t.name == "spin" || t.name == "futex") {
        t.stride = round_up(t.size, 64);
        t.count = kRingBytes / t.size + (kRingBytes % t.size != 0);
        t.count = t.count < 2 ? 2 : t.count;
        unsigned char *memory = pages(kPage + t.count * t.stride, true);
        t.counts = new (memory) Counts;
        t.slots = memory + kPage;
    } else if (t.name == "mq") {
        // Ten messages deep, the kernel's default msg_max, or as deep as
        // the limits allow, at least two.
        const std::string name = "/twin-" + std::to_string(getpid());
        for (long depth = 10;; --depth) {
            mq_attr attr{};
            attr.mq_maxmsg = depth;
            attr.mq_msgsize = static_cast<long>(t.size);
            t.queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
            if (t.queue != -1) {
                break;
            }
            if (errno != EMFILE && errno != EINVAL) {
                fail("transport_twin: mq_open()");
            }
            if (depth == 2) {
                // Refused by the system's limits, as pelkin-transport says it.
                std::perror("transport_twin: mq_open()");
                std::exit(3);
            }
        }
        mq_unlink(name.c_str());
    } else {
        complain("unknown transport " + t.name);
    }
}

// ------------------------------------------------------------ spin, futex

long futex_call(std::atomic<std::uint32_t> &word, int op, std::uint32_t value,
                const timespec *timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), op, value, timeout, nullptr,
                   0);
}

void relax() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

// How long futex's ends spin before they sleep: pelkin-transport's 5 µs.
constexpr double kFutexSpinMs = 0.005;

// Waits until `other` (the other end's count) differs from `stuck`, the
// value it holds while this end cannot go on; the new value in t.seen.
// spin spins (yields, on one CPU); futex spins for kFutexSpinMs, then sleeps
// on `other` having raised `asleep`. The sender (watch) looks now and then
// whether the receiver still runs.
void await_count(Transport &t, std::atomic<std::uint32_t> &other, std::uint32_t stuck,
                 std::atomic<std::uint32_t> &asleep, bool watch) {
    const bool futex = t.name == "futex";
    const double until = futex ? now_ms() + kFutexSpinMs : 0;
    for (std::uint64_t turn = 1;; ++turn) {
        t.seen = other.load(std::memory_order_acquire);
        if (t.seen != stuck) {
            return;
        }
        if (futex && (t.one_cpu || (turn % 8 == 0 && now_ms() >= until))) {
            break;
        }
        if (t.one_cpu) {
            sched_yield();
        } else {
            relax();
        }
        if (watch && turn % (1U << 16) == 0 && waitpid(t.receiver, nullptr, WNOHANG) != 0) {
            complain("the receiver ended early");
        }
    }
    for (;;) {
        asleep.store(1, std::memory_order_seq_cst);
        t.seen = other.load(std::memory_order_seq_cst);
        if (t.seen != stuck) {
            asleep.store(0, std::memory_order_relaxed);
            return;
        }
        const timespec most{0, 100000000};
        if (futex_call(other, FUTEX_WAIT, stuck, watch ? &most : nullptr) == -1 &&
            errno == ETIMEDOUT && waitpid(t.receiver, nullptr, WNOHANG) != 0) {
            complain("the receiver ended early");
        }
    }
}

// Moves `mine` on by one and wakes the other end if it said it sleeps.
void post_count(Transport &t, std::atomic<std::uint32_t> &mine, std::uint32_t value,
                std::atomic<std::uint32_t> &other_asleep) {
    if (t.name == "spin") {
        mine.store(value, std::memory_order_release);
        return;
    }
    mine.store(value, std::memory_order_seq_cst);
    if (other_asleep.load(std::memory_order_seq_cst) != 0) {
        futex_call(mine, FUTEX_WAKE, 1, nullptr);
    }
}

// ------------------------------------------------------------ mq

void mq_send_all(Transport &t, const unsigned char *message) {
    for (;;) {
        const timespec until = in_100_ms();
        if (mq_timedsend(t.queue, reinterpret_cast<const char *>(message), t.size, 0, &until) ==
            0) {
            return;
        }
        if (errno == ETIMEDOUT) {
            if (waitpid(t.receiver, nullptr, WNOHANG) != 0) {
                complain("the receiver ended early");
            }
        } else if (errno != EINTR) {
            fail("transport_twin: mq_timedsend()");
        }
    }
}

void mq_receive_all(Transport &t, unsigned char *message) {
    for (;;) {
        const ssize_t got = mq_receive(t.queue, reinterpret_cast<char *>(message), t.size, nullptr);
        if (got == static_cast<ssize_t>(t.size)) {
            return;
        }
        if (got >= 0 || errno != EINTR) {
            fail("transport_twin: mq_receive()");
        }
    }
}

// The receiver's end, opened or connected before it says it is ready.
void open_receiver(Transport &t) {
    if (t.name == "fifo") {
        // Not blocking, so that a sender that never comes cannot hold it.
        t.fd[0] = open((t.fifo_dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
        if (t.fd[0] == -1) {
            fail("transport_twin: open()");
        }
    } else if (t.name == "tcp") {
        close(t.listener);
        t.fd[0] = socket(AF_INET, SOCK_STREAM, 0);
        if (t.fd[0] == -1 ||
            connect(t.fd[0], reinterpret_cast<sockaddr *>(&t.address), sizeof t.address) == -1) {
            fail("transport_twin: connect()");
        }
    } else if (t.fd[1] != -1) {
        close(t.fd[1]);
    }
    if (t.name == "shm" || t.counts != nullptr) {
        volatile unsigned char sum = 0;
        for (std::size_t at = 0; at < t.count * t.stride; at += kPage) {
            sum = static_cast<unsigned char>(sum + t.slots[at]);
        }
    } else {
        t.own = pages(t.size, false);
    }
}

// The sender's end, once the receiver is ready.
void open_sender(Transport &t) {
    if (t.name == "fifo") {
        t.fd[1] = open((t.fifo_dir + "/fifo").c_str(), O_WRONLY);
        unlink((t.fifo_dir + "/fifo").c_str());
        rmdir(t.fifo_dir.c_str());
        if (t.fd[1] == -1) {
            fail("transport_twin: open()");
        }
    } else if (t.name == "tcp") {
        t.fd[1] = accept(t.listener, nullptr, nullptr);
        close(t.listener);
        if (t.fd[1] == -1) {
            fail("transport_twin: accept()");
        }
    } else if (t.fd[0] != -1) {
        close(t.fd[0]);
    }
    if (t.name == "vmsplice") {
        // A page may be refilled only once the pipe can no longer hold it:
        // more buffers than the pipe holds, and one message more.
        const int capacity = fcntl(t.fd[1], F_GETPIPE_SZ);
        if (capacity == -1) {
            fail("transport_twin: fcntl()");
        }
        t.count = static_cast<std::size_t>(capacity) / t.size + 2;
        t.stride = round_up(t.size, 64);
        t.slots = pages(t.count * t.stride, false);
    } else if (t.name != "shm" && t.counts == nullptr) {
        t.own = pages(t.size, false);
    }
}

void receive(Transport &t) {
    unsigned char first = 0;
    Numbers numbers(t.size);
    if (t.name == "shm") {
        for (std::uint64_t number = 0;; ++number) {
            unsigned char *slot = t.slots + number % t.count * t.stride;
            while (sem_wait(&t.ring->full) == -1) {
                if (errno != EINTR) {
                    fail("transport_twin: sem_wait()");
                }
            }
            const bool end = is_end(slot, t.size, number, first, numbers);
            sem_post(&t.ring->free);
            if (end) {
                return;
            }
            first = static_cast<unsigned char>(first + t.size);
        }
    }
    if (t.counts != nullptr) {
        Counts &c = *t.counts;
        for (std::uint32_t number = 0;; ++number) {
            if (t.seen == number) {
                await_count(t, c.written, number, c.reader_asleep, false);
            }
            const bool end =
                is_end(t.slots + number % t.count * t.stride, t.size, number, first, numbers);
            post_count(t, c.read, number + 1, c.writer_asleep);
            if (end) {
                return;
            }
            first = static_cast<unsigned char>(first + t.size);
        }
    }
    if (t.name == "mq") {
        for (std::uint64_t number = 0;; ++number) {
            mq_receive_all(t, t.own);
            if (is_end(t.own, t.size, number, first, numbers)) {
                return;
            }
            first = static_cast<unsigned char>(first + t.size);
        }
    }
    if (t.name == "fifo") {
        // A FIFO no writer has opened yet reads as ended; one that a writer
        // has opened polls readable only with data. Then it may block.
        pollfd data{t.fd[0], POLLIN, 0};
        while (poll(&data, 1, -1) == -1) {
            if (errno != EINTR) {
                fail("transport_twin: poll()");
            }
        }
        if (fcntl(t.fd[0], F_SETFL, 0) == -1) {
            fail("transport_twin: fcntl()");
        }
    }
    for (std::uint64_t number = 0;; ++number) {
        read_all(t.fd[0], t.own, t.size);
        if (is_end(t.own, t.size, number, first, numbers)) {
            return;
        }
        first = static_cast<unsigned char>(first + t.size);
    }
}

// A free slot; the receiver that ended early leaves none, and no signal
// comes through a ring, so the wait looks at it now and then.
void wait_free(Transport &t) {
    while (sem_trywait(&t.ring->free) == -1) {
        const timespec until = in_100_ms();
        if (sem_timedwait(&t.ring->free, &until) == 0) {
            return;
        }
        if (errno != EINTR && errno != ETIMEDOUT) {
            fail("transport_twin: sem_timedwait()");
        }
        if (waitpid(t.receiver, nullptr, WNOHANG) != 0) {
            complain("the receiver ended early");
        }
    }
}

// Sends data messages until `ms` have passed, then the terminator; the
// number of messages sent, terminator included.
std::uint64_t send(Transport &t, double ms) {
    const double start = now_ms();
    unsigned char first = 0;
    Numbers numbers(t.size);
    std::uint64_t number = 0;
    // A clock reading costs some 70 ns here, a 64-byte message about 1 µs:
    // the clock is read once per 64 KiB sent, which overshoots by less.
    const std::uint64_t between = t.size >= kRingBytes ? 1 : kRingBytes / t.size;
    for (bool last = false;; ++number) {
        last = number % between == 0 && now_ms() - start >= ms;
        unsigned char *message = t.own ? t.own : t.slots + number % t.count * t.stride;
        if (t.name == "shm") {
            wait_free(t);
        } else if (t.counts != nullptr && static_cast<std::uint32_t>(number) - t.seen == t.count) {
            await_count(t, t.counts->read, static_cast<std::uint32_t>(number - t.count),
                        t.counts->writer_asleep, true);
        }
        if (last) {
            std::memset(message, kStar, t.size);
        } else {
            fill(message, t.size, first);
            numbers.stamp(message);
            numbers.step();
            first = static_cast<unsigned char>(first + t.size);
        }
        if (t.name == "shm") {
            sem_post(&t.ring->full);
        } else if (t.counts != nullptr) {
            post_count(t, t.counts->written, static_cast<std::uint32_t>(number + 1),
                       t.counts->reader_asleep);
        } else if (t.name == "mq") {
            mq_send_all(t, message);
        } else if (t.name == "vmsplice") {
            vmsplice_all(t.fd[1], message, t.size);
        } else {
            write_all(t.fd[1], message, t.size);
        }
        if (last) {
            break;
        }
    }
    if (t.name == "tcp") {
        // What Nagle holds back goes now, not at the next delayed ack.
        const int on = 1;
        setsockopt(t.fd[1], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return number + 1;
}

int parse_cpu(const std::string &text) {
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) {
        complain("bad CPU " + text);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char *argv[]) {
    int sender_cpu = -1;
    int receiver_cpu = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--cpus") == 0) {
        const std::string cpus = argv[2];
        const std::size_t colon = cpus.find(':');
        sender_cpu = parse_cpu(cpus.substr(0, colon));
        receiver_cpu = colon == std::string::npos ? sender_cpu : parse_cpu(cpus.substr(colon + 1));
        first = 3;
    }
    if (argc - first != 3) {
        std::fprintf(stderr, "usage: transport_twin [--cpus S:R|C] "
                             "<fifo|pipe|unix|tcp|vmsplice|shm|spin|futex|mq> <size> <ms>\n");
        return 2;
    }
    Transport t;
    t.name = argv[first];
    t.one_cpu = sender_cpu >= 0 && sender_cpu == receiver_cpu;
    const long size = std::strtol(argv[first + 1], nullptr, 10);
    const double ms = std::strtod(argv[first + 2], nullptr);
    if (size < 2 || ms <= 0) {
        complain("the size must be 2 bytes or more, the time above 0");
    }
    t.size = static_cast<std::size_t>(size);
    std::signal(SIGPIPE, SIG_IGN);
    set_up(t);
    int ready[2];
    if (pipe(ready) == -1) {
        fail("transport_twin: pipe()");
    }
    const pid_t receiver = fork();
    if (receiver == -1) {
        fail("transport_twin: fork()");
    }
    if (receiver == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pin(receiver_cpu);
        close(ready[0]);
        open_receiver(t);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) {
            fail("transport_twin: write()");
        }
        close(ready[1]);
        receive(t);
        std::_Exit(0);
    }
    t.receiver = receiver;
    pin(sender_cpu);
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
        if (!t.fifo_dir.empty()) {
            unlink((t.fifo_dir + "/fifo").c_str());
            rmdir(t.fifo_dir.c_str());
        }
        complain("the receiver ended before it was ready");
    }
    close(ready[0]);
    open_sender(t);
    const double start = now_ms();
    const std::uint64_t messages = send(t, ms);
    close(t.fd[1]);
    int status = 0;
    if (waitpid(receiver, &status, 0) == -1) {
        fail("transport_twin: waitpid()");
    }
    const double elapsed = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        complain("the receiver failed");
    }
    const double mib = static_cast<double>(messages) * static_cast<double>(t.size) / 1048576.0;
    std::printf("%zu\t%.2f\n", t.size, mib / (elapsed / 1000.0));
    return 0;
}
