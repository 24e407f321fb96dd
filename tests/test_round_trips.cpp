// The initiator's loop and the echo, in two processes, over a
// real pair of named pipes (the other transports run the same loops in
// pelkin-latency's own tests).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "latency/Histogram.h"
#include "latency/RoundTrips.h"
#include "stream/MessageStream.h"
#include "transport/FifoTransport.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"

namespace {

using testing::ExitedWithCode;

// What the echo's side sends back for the message of one round trip
// (counted from 1); it gets the previous message too.
using Reply =
    std::function<std::string(const std::string &message, const std::string &previous, int round)>;

struct EchoPlace {
    FifoTransport *to, *from;
    std::uint32_t size;
    const Reply *reply;
};

// The echo's side, in a child: the real Echo, or one that answers with the
// reply, until it is ended.
void *echo(void *argument) {
    const EchoPlace &place = *static_cast<const EchoPlace *>(argument);
    place.from->open_sending(nullptr);
    place.to->open_receiving(nullptr);
    if (!*place.reply) {
        Echo(*place.to, *place.from, place.size);
        return nullptr;
    }
    std::string previous;
    for (int round = 1;; ++round) {
        const unsigned char *bytes = place.to->receive();
        const std::string received(bytes, bytes + place.size);
        const std::string answer = (*place.reply)(received, previous, round);
        std::memcpy(place.from->claim(), answer.data(), place.size);
        place.from->send();
        place.to->release();
        previous = received;
    }
}

// The initiator in this process, and in a child as its echo either the
// real Echo (no reply given) or one that answers with `reply`, over a named
// pipe each way, as pelkin-latency has them.
[[noreturn]] void initiate(std::uint32_t size, const Reply &reply) {
    PrivateDirectory directory("pelkin-tests-");
    TransportSettings settings;
    settings.message_size = size;
    settings.directory = &directory;
    settings.name = "to_echo";
    FifoTransport to(settings);
    settings.name = "from_echo";
    FifoTransport from(settings);
    EchoPlace place{&to, &from, size, &reply};
    Process echo_child(echo, &place);
    from.open_receiving(&echo_child);
    to.open_sending(&echo_child);
    directory.remove();
    Histogram histogram;
    const RoundTripRun run = RoundTrips(to, from, size, 5, 20, &histogram);
    to.finish();
    // Warm-up round trips are not counted; each counted one is.
    const bool counted = run.warmup_round_trips > 0 && histogram.count() > 0 &&
                         run.measured_ms >= 20 && histogram.min() > 0;
    std::exit(echo_child.wait() == 0 && counted ? 0 : 5);
}

void round_trips(std::uint32_t size, const Reply &reply, int status, const std::string &message) {
    EXPECT_EXIT(initiate(size, reply), ExitedWithCode(status), message);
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
        // Every message its own number: a reply left over from before
        // shows, also where the counter makes all messages alike.
        {"the previous message again",
         [](const std::string &m, const std::string &previous, int round) {
             return round < 3 ? m : previous;
         },
         3},
    };
    for (const std::uint32_t size : {8U, 256U, 4096U}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " " << size);
            round_trips(size, c.reply, 1, other_bytes_at(c.round));
        }
    }
}

}  // namespace
