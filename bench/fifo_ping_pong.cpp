// fifo_ping_pong: the floor for pelkin-latency. The same 4-byte round trips
// through a pair of named pipes between a parent and a forked child, pinned
// the same way, with nothing else: no fresh bytes, no check, no histogram,
// and one clock reading at each end of the whole run instead of two per
// round trip. Prints the mean round trip in microseconds.
//
//   fifo_ping_pong <initiator cpu> <echo cpu> <round trips>
//
// Kept apart from the project's wrappers on purpose, so that what it
// measures is the kernel's path alone.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

void pin(int cpu) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) == -1) {
        fail("fifo_ping_pong: sched_setaffinity()");
    }
}

void echo(const char *in, const char *out, long round_trips) {
    const int from = open(in, O_RDONLY);
    const int to = open(out, O_WRONLY);
    if (from == -1 || to == -1) {
        fail("fifo_ping_pong: open()");
    }
    int message = 0;
    for (long i = 0; i < round_trips; ++i) {
        if (read(from, &message, sizeof message) != sizeof message ||
            write(to, &message, sizeof message) != sizeof message) {
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <initiator cpu> <echo cpu> <round trips>\n", argv[0]);
        return 2;
    }
    const int initiator_cpu = std::atoi(argv[1]), echo_cpu = std::atoi(argv[2]);
    const long round_trips = std::atol(argv[3]);
    // Both CPUs tried here, and the echo's passed on to it by the fork: an
    // echo that could not pin itself would end before opening its pipe and
    // leave this end's open waiting for ever, its directory behind.
    pin(initiator_cpu);
    pin(echo_cpu);
    const char *base = std::getenv("TMPDIR");
    char directory[4096];
    std::snprintf(directory, sizeof directory, "%s/fifo-ping-pong-XXXXXX",
                  base != nullptr && *base != '\0' ? base : "/tmp");
    if (mkdtemp(directory) == nullptr) {
        fail("fifo_ping_pong: mkdtemp()");
    }
    char there[4200], back[4200];
    std::snprintf(there, sizeof there, "%s/there", directory);
    std::snprintf(back, sizeof back, "%s/back", directory);
    if (mkfifo(there, 0600) == -1 || mkfifo(back, 0600) == -1) {
        fail("fifo_ping_pong: mkfifo()");
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1) {
        fail("fifo_ping_pong: fork()");
    }
    if (child == 0) {
        // The parent may be gone before this takes effect.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent) {
            std::_Exit(1);
        }
        echo(there, back, round_trips);
    }
    pin(initiator_cpu);
    const int to = open(there, O_WRONLY);
    const int from = open(back, O_RDONLY);
    unlink(there);
    unlink(back);
    rmdir(directory);
    if (to == -1 || from == -1) {
        fail("fifo_ping_pong: open()");
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int message = 0;
    for (long i = 0; i < round_trips; ++i) {
        if (write(to, &message, sizeof message) != sizeof message ||
            read(from, &message, sizeof message) != sizeof message) {
            fail("fifo_ping_pong: a round trip");
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    int status = 0;
    if (waitpid(child, &status, 0) == -1 || status != 0) {
        fail("fifo_ping_pong: the echo");
    }
    const double nanoseconds = static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 +
                               static_cast<double>(end.tv_nsec - start.tv_nsec);
    std::printf("%.3f\n", nanoseconds / static_cast<double>(round_trips) / 1e3);
    return 0;
}
