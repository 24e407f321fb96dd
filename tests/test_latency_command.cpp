// pelkin-latency end to end: each run in an empty working directory of its
// own, with TMPDIR pointed at another, both checked for what it left.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "OwnDirectories.h"
#include "TestSupport.h"

namespace {

const std::string kLatency = PELKIN_LATENCY_BIN;
// Names the program by the path it is started with here, while the messages before it say plain
// pelkin-latency.
const std::string kUsage = "usage: " + kLatency +
                           " [--cpus S:R | --cpus C] [--warmup MS] [--json FILE] [--histogram] "
                           "[--transport NAME] <message_size> <time to run>\n";
// Both the test that kills the echo and the one that carries round trips go through this list, so
// a name added here is covered by both.
const char *const kTransports[] = {"fifo", "pipe", "unix",  "tcp", "vmsplice",
                                   "shm",  "spin", "futex", "mq"};

// The last two CPUs this test may use (the same one twice on a single CPU):
// the first ones are where measurements run.
std::pair<int, int> two_cpus() {
    // CPUs 0 to 3 give {2, 3}; CPU 0 alone gives {0, 0}. The list must not be empty, or back() has
    // nothing to refer to.
    const std::vector<int> cpus = allowed_cpu_numbers();
    return {cpus[cpus.size() > 1 ? cpus.size() - 2 : 0], cpus.back()};
}

// Splits at tabs only: "a\tb\n" gives "a" and "b\n", the newline staying in the last field.
// Callers that compare or convert that field cut the newline off first; those that only count
// fields need not.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

// Two ways to start the program, both inside the fixture's own directories. latency() returns once
// the run is over, with its status and both outputs. start_latency() returns while the program
// still runs, for tests that must signal it or read from it meanwhile, and is followed by finish()
// to collect the same Outcome.
class LatencyCommand : public OwnDirectories {
protected:
    Outcome latency(const std::vector<std::string> &arguments, RunOptions options = {}) {
        return run(argv_of(kLatency, arguments), in_own_directories(options));
    }

    Started start_latency(const std::vector<std::string> &arguments) {
        return start(argv_of(kLatency, arguments), in_own_directories({}), scratch);
    }
};

// The fields are the size, the number of round trips and seven times. The JSON is searched for the
// very strings printed on the line, so the two reports must agree to the last digit. The cases
// differ in pinning: two CPUs, one CPU for both ends, and none, which the JSON shows as null.
TEST_F(LatencyCommand, PrintsNineOrderedFiguresAndTheHistogram) {
    const auto [first, second] = two_cpus();
    const std::string pair = std::to_string(first) + ":" + std::to_string(second);
    const struct {
        std::vector<std::string> options;
        std::string size;
        double run_ms;
        double timed_share;  // of the run time, at least, in round trips
        std::string initiator_cpu, echo_cpu;
    } cases[] = {
        {{"--cpus", pair}, "4", 100, 0.9, std::to_string(first), std::to_string(second)},
        {{"--cpus=" + std::to_string(second), "--warmup", "0"},
         "1",
         100,
         0.9,
         std::to_string(second),
         std::to_string(second)},
        // Larger than the pipe holds: both ends move it in parts.
        {{"--warmup=2.5"}, "100000", 100, 0.5, "null", "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string json = scratch / ("run" + c.size + ".json");
        std::vector<std::string> arguments = c.options;
        // std::to_string of a double writes 100 as "100.000000", so the run time is passed with
        // decimals here.
        arguments.insert(arguments.end(), {"--json", json, c.size, std::to_string(c.run_ms)});
        const Outcome outcome = latency(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // The first newline must be the last character, so there is exactly one line. Empty output
        // gets past this, as npos equals 0 - 1 in size_t, and is stopped by the count of fields
        // below.
        ASSERT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        const std::vector<std::string> fields =
            fields_of(outcome.out.substr(0, outcome.out.size() - 1));
        ASSERT_EQ(fields.size(), 9U) << outcome.out;
        EXPECT_EQ(fields[0], c.size);
        const double round_trips = std::stod(fields[1]);
        EXPECT_GE(round_trips, 1);
        std::vector<double> us;
        for (size_t i = 2; i < 9; ++i) {
            // Microseconds with three decimals.
            ASSERT_EQ(fields[i].find_first_not_of("0123456789."), std::string::npos) << fields[i];
            // The point stands four from the end when three digits follow it: in "12.345" it is at
            // 2, and the size is 6.
            ASSERT_EQ(fields[i].find('.'), fields[i].size() - 4) << fields[i];
            us.push_back(std::stod(fields[i]));
        }
        // min, p50, p90, p99, p99.9, max in order; the mean between the ends.
        EXPECT_TRUE(std::is_sorted(us.begin(), us.begin() + 6)) << outcome.out;
        EXPECT_GE(us[6], us[0]);
        EXPECT_LE(us[6], us[5]);
        // Round trips times their mean is the time spent in them, in microseconds: with a share of
        // 0.9 and 100 ms it must reach 90,000. This catches a run that ends early or leaves much
        // of its time unmeasured.
        EXPECT_GE(round_trips * us[6], c.timed_share * c.run_ms * 1000) << outcome.out;

        const std::string text = read_file(json);
        EXPECT_NE(text.find("\"round_trips\": " + fields[1] + ",\n"), std::string::npos) << text;
        // Field 6 is p99.9, since the times start at field 2 with the minimum.
        EXPECT_NE(text.find("\"p99.9\": " + fields[6] + ","), std::string::npos) << text;
        EXPECT_NE(text.find("\"initiator_cpu\": " + c.initiator_cpu + ","), std::string::npos);
        EXPECT_NE(text.find("\"echo_cpu\": " + c.echo_cpu + "\n"), std::string::npos);
        // The machine is pelkin-sweep system's to read, not this run's.
        EXPECT_EQ(text.find("fingerprint"), std::string::npos) << text;
        // Adds up the count of each histogram bucket in the JSON; the sum must be the number of
        // round trips, so none is lost or counted twice. The 9 skips the characters of the key up
        // to its number, and stod stops at the first character after it.
        double counted = 0;
        for (size_t at = text.find("\"count\": "); at != std::string::npos;
             at = text.find("\"count\": ", at + 1)) {
            counted += std::stod(text.substr(at + 9));
        }
        EXPECT_EQ(counted, round_trips);
        expect_nothing_left();
    }
}

// Each case must give status 2, no output and exactly its message with the usage line after it.
// The whole of standard error is compared, so a second message would fail the test too.
TEST_F(LatencyCommand, BadArgumentsExitTwoBeforeAnythingRuns) {
    const std::string kSize =
        "not a message size (a whole number of bytes from 1 to 4294967295, as 4096, 4K, 4k, "
        "4KiB or 1M): ";
    // The place of an argument decides how it is read: "-1" where the size belongs is an unknown
    // option, while "-5" after --warmup is that option's value and is refused as a number.
    // 4294967296 is the first size past the upper limit.
    const struct {
        std::vector<std::string> arguments;
        std::string message;  // what is wrong, before the usage line
    } cases[] = {
        {{"16abc", "100"}, kSize + "\"16abc\""},
        {{"4"}, "too few arguments: 1 given, 2 wanted"},
        {{"4", "100", "7"}, "too many arguments: \"7\""},
        {{"--cpus", "x", "4", "100"}, "not a CPU or a pair S:R of CPUs: \"x\""},
        {{"--cpus", "1:", "4", "100"}, "not a CPU or a pair S:R of CPUs: \"1:\""},
        {{"--cpus", "99999", "4", "100"}, "not a CPU or a pair S:R of CPUs: \"99999\""},
        {{"4", "nan"}, "not a time to run in milliseconds (a plain number): \"nan\""},
        {{"4", "1e3"}, "not a time to run in milliseconds (a plain number): \"1e3\""},
        {{"4", " 10"}, "not a time to run in milliseconds (a plain number): \" 10\""},
        {{"-1", "100"}, "unknown option: \"-1\""},
        {{"0", "100"}, kSize + "\"0\""},
        {{"4294967296", "100"}, kSize + "\"4294967296\""},
        {{"4KB", "100"}, kSize + "\"4KB\""},
        {{"--warmup", "-5", "4", "100"}, "not a warm-up in milliseconds (a plain number): \"-5\""},
        {{"--json"}, "option without its value: \"--json\""},
        {{"--cpus", "1", "--cpus=2", "4", "100"}, "option given twice: \"--cpus\""},
        {{"--help", "4", "100"}, "unknown option: \"--help\""},
        {{"--transport", "ring", "4", "100"},
         "not a transport (fifo, pipe, unix, tcp, vmsplice, shm, spin, futex or mq): \"ring\""},
        {{"--histogram=yes", "4", "100"}, "option takes no value: \"--histogram=yes\""},
        {{"--histogram", "--histogram", "4", "100"}, "option given twice: \"--histogram\""},
    };
    for (const auto &c : cases) {
        const Outcome outcome = latency(c.arguments);
        EXPECT_EQ(outcome.status, 2) << c.arguments[0];
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "pelkin-latency: " + c.message + "\n" + kUsage);
    }
    expect_nothing_left();
}

// Status 1 stands for a run that failed and 3 for one the system's limits refuse, apart from the 2
// of bad arguments. In each case standard output must stay empty, so that a script never takes
// half a report for a result.
TEST_F(LatencyCommand, FailuresExitOneWithNothingOnStandardOutput) {
    RunOptions full;
    // Opening this device succeeds and each write to it fails with "No space left on device", so
    // the error comes only when the report is written.
    full.stdout_path = "/dev/full";
    const struct {
        std::vector<std::string> arguments;
        RunOptions options;
        std::string message;
        // Cases that leave the status out expect 1.
        int status = 1;
    } cases[] = {
        {{"4", "10"}, full, "pelkin-latency: cannot write the report: No space left on device\n"},
        {{"--json", "/nonexistent/run.json", "4", "10"},
         {},
         "pelkin-latency: cannot write /nonexistent/run.json: No such file or directory\n"},
        {{"--cpus", "1023", "4", "10"},
         {},
         "pelkin-latency: CPU 1023 for the initiator is not one"},
        // Refused, not failed: the message a queue's limits allow is smaller.
        {{"--transport", "mq", "17825792", "10"},
         {},
         "MqTransport::MqTransport: mq_open() of a queue of 10 messages of 17825792 bytes: ",
         3},
    };
    for (const auto &c : cases) {
        const Outcome outcome = latency(c.arguments, c.options);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // Only the beginning is compared, as rfind from position 0 can match nowhere else. What
        // follows for the CPU and the queue is not fixed by the test.
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0U) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

// Looks at both ends only: the schema line must open the text and a closing brace with its newline
// must end it. A text cut short, or with anything before or after the JSON, fails; what lies
// between is not parsed.
bool holds_json(const std::string &text) {
    return text.rfind("{\n  \"schema\": \"pelkin-latency/1\",\n", 0) == 0 && text.size() > 2 &&
           text.compare(text.size() - 2, 2, "}\n") == 0;
}

// --json as every output of pelkin's is written: a regular file replaced
// whole, anything else written in place and never replaced.
TEST_F(LatencyCommand, JsonKeepsTheKindOfWhatItIsWrittenTo) {
    const std::string old_file = scratch / "old.json", copy = scratch / "copy";
    write_file(old_file, "old\n");
    // A hard link shows whether the old file was written into.
    ASSERT_EQ(link(old_file.c_str(), copy.c_str()), 0);
    const std::string null_link = scratch / "null.json";
    ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
    const std::string fifo = scratch / "fifo";
    make_fifo(fifo);
    const std::string table = scratch / "table.txt";

    Outcome outcome = latency({"--json", old_file, "4", "10"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(holds_json(read_file(old_file)));
    // The other link still reads the old text, so the JSON went into a new file that took over the
    // name.
    EXPECT_EQ(read_file(copy), "old\n");

    outcome = latency({"--json", null_link, "4", "10"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    struct stat status {};
    // lstat looks at the link itself; stat would follow it to /dev/null and could not tell whether
    // the link had been replaced.
    EXPECT_TRUE(lstat(null_link.c_str(), &status) == 0 && S_ISLNK(status.st_mode));

    // Standard output holds the JSON alone, the line goes to standard error.
    outcome = latency({"--json", "-", "4", "10"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(holds_json(outcome.out)) << outcome.out;
    EXPECT_EQ(fields_of(outcome.err).size(), 9U) << outcome.err;

    // /dev/stdout > FILE: the JSON, then the line after it, through the one descriptor.
    RunOptions to_table;
    to_table.stdout_path = table;
    outcome = latency({"--json", "/dev/stdout", "4", "10"}, to_table);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string both = read_file(table);
    // The first closing brace alone at the start of a line ends the JSON. The match is three
    // characters long, so end + 3 is where the report line begins.
    const size_t end = both.find("\n}\n");
    ASSERT_NE(end, std::string::npos) << both;
    EXPECT_TRUE(holds_json(both.substr(0, end + 3))) << both;
    EXPECT_EQ(fields_of(both.substr(end + 3)).size(), 9U) << both;

    // A FIFO needs its reader while the writer is at work, so the program is started in the
    // background; latency() would wait for its end with nobody reading.
    const Started started = start_latency({"--json", fifo, "4", "10"});
    const std::string read = read_file(fifo);  // till the program closes it
    outcome = finish(started, 10);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(holds_json(read)) << read;
    EXPECT_TRUE(stat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
    // The test's own files are in scratch as well, so only names that begin with a dot count as
    // leftovers.
    for (const std::string &name : entries_of(scratch.path())) {
        EXPECT_NE(name[0], '.') << "a temporary file left: " << name;
    }
    expect_nothing_left();
}

// On a full file system of its own (a tmpfs in a mount namespace, which
// goes with it): the old file stays as it was and nothing else is left.
TEST_F(LatencyCommand, JsonOnAFullDiskLeavesTheOldFile) {
    // $1 is the program and $2 the directory to mount on. The filler asks for 1 MiB of a 64 KiB
    // disk, so it takes all the room left after the old file, and its own error is thrown away.
    // The program's status is printed because the script's is that of its last command. The filler
    // goes before the listing, which then shows just what the program left.
    const std::string script = "mount -t tmpfs -o size=64k tmpfs \"$2\" || exit 99\n"
                               "echo old > \"$2/run.json\"\n"
                               "head -c 1048576 /dev/zero > \"$2/filler\" 2>/dev/null\n"
                               "\"$1\" --json \"$2/run.json\" 4 10\n"
                               "echo \"status $?\"\n"
                               "rm \"$2/filler\"; ls -A \"$2\"; cat \"$2/run.json\"\n";
    RunOptions options;
    // This run does not go through latency(), so TMPDIR has to be set by hand.
    options.environment.push_back("TMPDIR=" + tmpdir.path());
    // Private propagation keeps the mount from reaching the rest of the system. The second "sh"
    // becomes the script's $0, which makes the program $1 and the directory $2.
    const Outcome outcome = run({"/usr/bin/unshare", "--mount", "--propagation", "private", "sh",
                                 "-c", script, "sh", kLatency, scratch.path()},
                                options);
    // Without the right to make a namespace or to mount, the script never gets to its status line;
    // that says nothing about the program, so the test is skipped.
    if (outcome.status != 0 || outcome.out.find("status") == std::string::npos) {
        GTEST_SKIP() << "no file system of its own can be mounted here (status " << outcome.status
                     << "): " << outcome.err;
    }
    EXPECT_EQ(outcome.err, "pelkin-latency: cannot write " + scratch.path() +
                               "/run.json: No space left on device\n");
    EXPECT_EQ(outcome.out.substr(outcome.out.find("status")), "status 1\nrun.json\nold\n");
    EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
}

TEST_F(LatencyCommand, SignalEndsTheRunWithTheEchoAndTheDirectory) {
    const struct {
        int signal_number;
        bool to_group;  // as Ctrl-C in a terminal, which reaches the echo too
    } cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}};
    for (const auto &c : cases) {
        // The run is asked to last 5000 ms, so that the signal comes in the middle of it.
        const Started started = start_latency({"4", "5000"});
        // Waits for both the program and its echo to be in the working directory; a signal sent
        // sooner could come before there is an echo to clean up.
        ASSERT_TRUE(processes_come_into(cwd.path(), 2, 5.0));
        // A negative id sends the signal to the whole process group, which works only if the
        // program leads a group of its own.
        kill(c.to_group ? -started.pid : started.pid, c.signal_number);
        const Outcome outcome = finish(started, 5);
        // The shell's convention for a death by signal: 143 for SIGTERM, 130 for SIGINT, 129 for
        // SIGHUP.
        EXPECT_EQ(outcome.status, 128 + c.signal_number) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

TEST_F(LatencyCommand, EchoThatDiesMidRunFailsTheRun) {
    for (const char *name : kTransports) {
        SCOPED_TRACE(name);
        const Started started = start_latency({"--transport", name, "4", "5000"});
        ASSERT_TRUE(processes_come_into(cwd.path(), 2, 5.0));
        // The working directory is this test's own, so whatever runs in it besides the started
        // program is the echo.
        for (const pid_t pid : processes_in(cwd.path())) {
            if (pid != started.pid) {
                kill(pid, SIGKILL);
            }
        }
        const Outcome outcome = finish(started, 5);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        // Well under the 5 seconds asked for: the program must notice the death, not merely come
        // to the end of its time. This matters most where an end waits by spinning on shared
        // memory and no closed descriptor wakes it.
        EXPECT_LT(outcome.seconds, 3.0);
        EXPECT_NE(outcome.err, "");
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

TEST_F(LatencyCommand, EveryTransportCarriesTheRoundTrips) {
    // 100000 bytes: more than a pipe holds, and the ring's two slots; a
    // queue takes at most 8 KiB by default.
    for (const char *name : kTransports) {
        const bool queue = std::string(name) == "mq";
        for (const std::string size : {"4", queue ? "8192" : "100000"}) {
            SCOPED_TRACE(testing::Message() << name << " " << size);
            const std::string json = scratch / "run.json";
            const Outcome outcome = latency(
                {"--transport=" + std::string(name), "--warmup", "1", "--json", json, size, "5"});
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            const std::vector<std::string> fields =
                fields_of(outcome.out.substr(0, outcome.out.size() - 1));
            ASSERT_EQ(fields.size(), 9U) << outcome.out;
            EXPECT_EQ(fields[0], size);
            EXPECT_GE(std::stod(fields[1]), 1);
            const std::string saved = read_file(json);
            EXPECT_NE(saved.find("\"transport\": \"" + std::string(name) + "\",\n"),
                      std::string::npos);
            // Both ends use some CPU for every round trip, spinning or not.
            const std::string cpu = "\"cpu_us_per_round_trip\": ";
            // The number starts right after the key; its value varies from run to run, so it need
            // only be above zero.
            const std::size_t at = saved.find(cpu);
            ASSERT_NE(at, std::string::npos);
            EXPECT_GT(std::stod(saved.substr(at + cpu.size())), 0) << saved;
            expect_nothing_left();
        }
    }
}

}  // namespace
