// The initiator's loop and the echo, in one process and a thread, over a
// real pair of named pipes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "latency/Histogram.h"
#include "latency/RoundTrips.h"
#include "stream/MessageStream.h"
#include "wrappers/Fifo.h"

namespace {

using testing::ExitedWithCode;
using Direction = Fifo::Direction;

// What the echo's side sends back for the message of one round trip
// (counted from 1); it gets the previous message too.
using Reply =
    std::function<std::string(const std::string &message, const std::string &previous, int round)>;

// The initiator in this process, and in a thread as its echo either the
// real Echo (no reply given) or one that answers with `reply`.
void round_trips(std::uint32_t size, const Reply &reply, int status, const std::string &message) {
    const TempDir dir;
    const std::string to_echo = dir / "to_echo", from_echo = dir / "from_echo";
    make_fifo(to_echo);
    make_fifo(from_echo);
    EXPECT_EXIT(
        {
            std::thread echo([&] {
                Fifo outgoing(from_echo.c_str(), Direction::writing);
                Fifo incoming(to_echo.c_str(), Direction::reading);
                if (!reply) {
                    Echo(&incoming, &outgoing, size);
                    return;
                }
                std::string received(size, '\0'), previous;
                for (int round = 1;; ++round) {
                    incoming.receive(received.data(), size);
                    const std::string answer = reply(received, previous, round);
                    outgoing.send(answer.data(), static_cast<std::uint32_t>(answer.size()));
                    previous = received;
                }
            });
            Fifo from(from_echo.c_str(), Fifo::ReadingAtOnce{});
            Fifo to(to_echo.c_str(), Direction::writing);
            Histogram histogram;
            const RoundTripRun run = RoundTrips(&to, &from, size, 5, 20, &histogram);
            to.close();
            echo.join();
            // Warm-up round trips are not counted; each counted one is.
            const bool counted = run.warmup_round_trips > 0 && histogram.count() > 0 &&
                                 run.measured_ms >= 20 && histogram.min() > 0;
            std::exit(counted ? 0 : 5);
        },
        ExitedWithCode(status), message);
}

const char kOther[] = "^RoundTrips: round trip %d brought back other bytes than it sent: "
                      "something else is using the pipes\n$";

std::string other_bytes_at(int round) {
    char text[200];
    std::snprintf(text, sizeof text, kOther, round);
    return text;
}

TEST(RoundTrips, EchoedMessagesAreTimedUntilTheTerminatorEndsTheEcho) {
    for (const std::uint32_t size : {1U, 4U, 4096U, 100000U}) {
        round_trips(size, nullptr, 0, "");
    }
}

TEST(RoundTrips, AnythingButTheMessageSentComingBackIsAFailure) {
    const struct {
        const char *what;
        Reply reply;
        int round;
    } cases[] = {
        {"a byte changed on the way",
         [](const std::string &m, const std::string &, int) {
             std::string changed = m;
             changed[3] = static_cast<char>(changed[3] ^ 1);
             return changed;
         },
         1},
        {"a stray byte ahead of the reply",
         [](const std::string &m, const std::string &, int) {
             std::string shifted = m;
             shifted.pop_back();
             shifted.insert(shifted.begin(), 'x');
             return shifted;
         },
         1},
        // Fresh bytes in every message: a reply left over from before shows.
        {"the previous message again",
         [](const std::string &m, const std::string &previous, int round) {
             return round < 3 ? m : previous;
         },
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        round_trips(8, c.reply, 1, other_bytes_at(c.round));
    }
}

}  // namespace
