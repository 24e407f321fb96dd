// The transports and the checking receiver in process: a sender child made
// from the test sends a stream, right or wrong, and the receiver's verdict
// is the death test's.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "stream/MessageStream.h"
#include "stream/NumberedMessages.h"
#include "transport/StreamLoops.h"
#include "transport/Transports.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"

namespace {

using testing::ExitedWithCode;

// What the sender child sends: `messages` data messages, one byte of one
// of them changed where `wrong_message` is not -1, then the terminator.
// Where `gate` is set, it opens the gate after the data messages, and then
// waits to be ended unless `terminator_after_gate`.
struct Stream {
    std::uint32_t size;
    int messages;
    int wrong_message = -1;
    std::uint32_t wrong_byte = 0;
    int gate = -1;  // the writing end of a pipe the receiver waits on
    bool terminator_after_gate = true;
    // The data message made and never sent, or sent twice: on the ring a
    // second post of the full slots, which then hands the receiver a slot
    // not written since the lap before.
    int lost_message = -1;
    int repeated_message = -1;
    // Where not -1, the sender exits with it after the gate, with no
    // terminator, and the receiver watches it.
    int exit_status = -1;
    // Where not 0, the sender stops for 100 µs after every `burst` messages.
    int burst = 0;
};

template <typename Transport>
struct SenderPlace {
    Transport *transport;
    const Stream *stream;
};

template <typename Transport>
void *send_stream(void *argument) {
    const auto &place = *static_cast<const SenderPlace<Transport> *>(argument);
    const Stream &stream = *place.stream;
    Transport &transport = *place.transport;
    transport.open_sending(nullptr);
    NumberedMessages data(stream.size);
    for (int k = 0; k < stream.messages; ++k) {
        unsigned char *message = transport.claim();
        data.fill(message);
        if (k == stream.lost_message) {
            data.fill(message);
        }
        if (k == stream.wrong_message) {
            message[stream.wrong_byte] ^= 0xFF;
        }
        transport.send();
        if (k == stream.repeated_message) {
            transport.send();
        }
        if (stream.burst != 0 && (k + 1) % stream.burst == 0) {
            usleep(100);
        }
    }
    if (stream.gate != -1) {
        (void)!write(stream.gate, "", 1);
        if (stream.exit_status != -1) {
            std::_Exit(stream.exit_status);
        }
        if (!stream.terminator_after_gate) {
            pause();
        }
    }
    fill_terminator(transport.claim(), stream.size);
    transport.send();
    transport.finish();
    return nullptr;
}

// The receiver here, the sender in a child; exits with the receiver's
// verdict, or 3 where the sender failed.
template <typename Transport>
int receive(Transport &transport, const Stream &stream, int gate_reading = -1) {
    SenderPlace<Transport> place{&transport, &stream};
    Process sender(send_stream<Transport>, &place);
    transport.open_receiving(stream.exit_status != -1 ? &sender : nullptr);
    if (gate_reading != -1) {
        char byte = 0;
        (void)!read(gate_reading, &byte, 1);
    }
    TransportReceiver(transport, stream.size);
    return sender.wait() == 0 ? 0 : 3;
}

[[noreturn]] void receive_through(TransportKind kind, const Stream &stream, int gate_reading = -1) {
    PrivateDirectory directory("pelkin-tests-");
    TransportSettings settings;
    settings.message_size = stream.size;
    settings.directory = &directory;
    int status = 4;
    with_transport(kind, settings,
                   [&](auto &transport) { status = receive(transport, stream, gate_reading); });
    // std::exit runs no destructor of this frame's: the directory goes first.
    directory.remove();
    std::exit(status);
}

// What the receiver says of a byte changed to the complement of `right`.
std::string wrong_byte_message(std::uint32_t at, int message, unsigned right) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "^pelkin-transport: byte %u of message %d is 0x%02X, expected 0x%02X\n$", at,
                  message, right ^ 0xFFU, right);
    return text;
}

// The byte the sender puts at `at` of data message `message`.
unsigned counter_byte(std::uint32_t size, int message, std::uint32_t at) {
    NumberedMessages data(size);
    std::string bytes(size, '\0');
    for (int k = 0; k <= message; ++k) {
        data.fill(reinterpret_cast<unsigned char *>(bytes.data()));
    }
    return static_cast<unsigned char>(bytes[at]);
}

TEST(Transports, CarryTheStreamAndCatchAChangedByte) {
    // Whatever the receiver's ends made under TMPDIR is gone, right stream or wrong.
    const OwnTmpdir tmpdir;
    // 1 byte steps over '*'; 100000 bytes take more than one read of a pipe
    // and two slots of a ring.
    for (const std::uint32_t size : {1U, 1000U, 100000U}) {
        for (const char *name : kTransportNames) {
            SCOPED_TRACE(testing::Message() << name << " " << size);
            TransportKind kind{};
            ASSERT_TRUE(transport_named(name, &kind));
            // A queue takes at most 8 KiB messages by default.
            if (kind == TransportKind::mq && size > 8192) {
                continue;
            }
            EXPECT_EXIT(receive_through(kind, {size, 5}), ExitedWithCode(0), "^$");
            const std::uint32_t at = size / 3;
            EXPECT_EXIT(receive_through(kind, {size, 5, 3, at}), ExitedWithCode(1),
                        wrong_byte_message(at, 3, counter_byte(size, 3, at)));
        }
    }
    EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
}

// Sizes that are a multiple of 256, where the counter alone makes every
// data message alike; the ring at 4096 bytes has 16 slots, at 64 KiB two
// (where a queue takes no message by default).
TEST(Transports, CatchALostOrRepeatedMessageAtEverySize) {
    const OwnTmpdir tmpdir;
    for (const std::uint32_t size : {256U, 4096U, 65536U}) {
        for (const char *name : kTransportNames) {
            SCOPED_TRACE(testing::Message() << name << " " << size);
            TransportKind kind{};
            ASSERT_TRUE(transport_named(name, &kind));
            if (kind == TransportKind::mq && size > 8192) {
                continue;
            }
            Stream lost{size, 40};
            lost.lost_message = 30;
            EXPECT_EXIT(receive_through(kind, lost), ExitedWithCode(1),
                        "^pelkin-transport: byte 0 of message 30 is 0x1F, expected 0x1E\n$");
            // Message 30 again in 31's place; on a ring the slot after it,
            // not written since the lap before, and the ring's counts then
            // off by one, so that the sender may write over a slot not yet
            // read: which message shows it first depends on the receiver's lag.
            Stream repeated{size, 40};
            repeated.repeated_message = 30;
            EXPECT_EXIT(receive_through(kind, repeated), ExitedWithCode(1),
                        "^pelkin-transport: byte 0 of message [0-9]+ is 0x[0-9A-F]{2}, "
                        "expected 0x[0-9A-F]{2}\n$");
        }
    }
    EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
}

// A sender that ends before the terminator, once its messages are in:
// every transport's receiver says so, with the sender's status.
TEST(Transports, SayThatTheSenderEndedWithItsStatus) {
    const OwnTmpdir tmpdir;
    const struct {
        const char *name;
        const char *owner;
    } cases[] = {{"fifo", "FifoTransport"},       {"pipe", "PipeTransport"},
                 {"unix", "UnixSocketTransport"}, {"tcp", "TcpTransport"},
                 {"vmsplice", "VmspliceTransport"}, {"shm", "RingTransport"},
                 {"spin", "SpinTransport"},       {"futex", "FutexTransport"},
                 {"mq", "MqTransport"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TransportKind kind{};
        ASSERT_TRUE(transport_named(c.name, &kind));
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        Stream stream{1000, 5};
        stream.gate = gate[1];
        stream.exit_status = 3;
        EXPECT_EXIT(receive_through(kind, stream, gate[0]), ExitedWithCode(1),
                    std::string("^") + c.owner +
                        "::receive: the sender ended with status 3 before the end of the "
                        "stream\n$");
        close(gate[0]);
        close(gate[1]);
    }
    EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
}

// Long streams of small messages, where the counted rings' receiver (spin's,
// futex's), faster than its sender, lets batches gather before it looks
// again: one sender stops for a moment after every burst, so that a look
// finds nothing and the receiver must go back to looking at once (futex's
// to sleep); a byte changed far into the stream, or just after a stop, is
// caught as anywhere.
TEST(CountedRings, AReceiverThatLetsMessagesGatherMissesNoneAndNoByte) {
    constexpr std::uint32_t kSize = 64;
    constexpr std::uint32_t kAt = 10;
    const struct {
        int burst;
        int wrong_message;
    } cases[] = {{0, -1}, {1000, -1}, {0, 150000}, {1000, 150000}};
    for (const char *name : {"spin", "futex"}) {
        TransportKind kind{};
        ASSERT_TRUE(transport_named(name, &kind));
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << name << " burst " << c.burst << " wrong " << c.wrong_message);
            Stream stream{kSize, 200000, c.wrong_message, kAt};
            stream.burst = c.burst;
            if (c.wrong_message == -1) {
                EXPECT_EXIT(receive_through(kind, stream), ExitedWithCode(0), "^$");
            } else {
                EXPECT_EXIT(receive_through(kind, stream), ExitedWithCode(1),
                            wrong_byte_message(kAt, c.wrong_message,
                                               counter_byte(kSize, c.wrong_message, kAt)));
            }
        }
    }
}

// Three messages made in a ring too short for the pipe while the receiver
// waits at a gate: the pipe then refers to pages since made again, and the
// receiver sees message 2's bytes in message 0. At 4096 bytes the counter
// makes the three alike, and only their numbers tell them apart. The ring
// the rule asks for keeps them apart.
[[noreturn]] void vmsplice_with_ring(std::uint32_t messages) {
    int gate[2];
    if (pipe(gate) == -1) {
        std::exit(5);
    }
    TransportSettings settings;
    settings.message_size = 4096;
    VmspliceTransport transport(settings, messages);
    Stream stream{4096, 3};
    stream.gate = gate[1];
    // Made again, the one message would be the terminator before the
    // receiver has looked: the sender waits at the gate to be ended.
    stream.terminator_after_gate = messages != 1;
    std::exit(receive(transport, stream, gate[0]));
}

TEST(VmspliceTransport, APageMadeAgainWhileThePipeHoldsItIsCaught) {
    EXPECT_EXIT(vmsplice_with_ring(0), ExitedWithCode(0), "^$");
    EXPECT_EXIT(vmsplice_with_ring(1), ExitedWithCode(1),
                "^pelkin-transport: byte 0 of message 0 is 0x02, expected 0x00\n$");
}

}  // namespace
