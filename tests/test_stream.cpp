/*
 * Checks the byte stream between sender and receiver, from the parsing of a message size to both
 * ends on a real named pipe. Data messages carry a running byte counter, or a message number and
 * then that counter, and a message made wholly of '*' ends the stream. The fill, count and check
 * routines are compared with plain byte loops at many sizes and alignments. Filler and checker
 * each hold a position in the stream, so messages must be checked in the order they were filled,
 * and a failed check leaves the checker where it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "cli/MessageSize.h"
#include "receiver/Receiver.h"
#include "sender/Sender.h"
#include "stream/MessageStream.h"
#include "stream/NumberedMessages.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Process.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testing::ExitedWithCode;

// The text is read in base ten up to the first character that does not fit, clamped to the signed
// 32-bit range, and then taken as unsigned. So -1 gives 4294967295, and -99999999999 stops at
// -2147483648, which reads as 2147483648. Text without a number gives 0.
TEST(MessageSize, ConvertsLikeStrtolClampedTo32SignedBits) {
    const struct {
        const char *text;
        std::uint32_t size;
    } cases[] = {
        {"512", 512},
        {"16abc", 16},
        {"abc", 0},
        {"", 0},
        {" +7", 7},
        {"-1", 4294967295U},
        {"0x10", 0},
        {"99999999999", 2147483647U},
        {"-99999999999", 2147483648U},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_message_size(c.text), c.size) << '"' << c.text << '"';
    }
}

// Fills count messages back to back from a single DataMessages, since the counter lives in that
// object: a new one for each message would start again from 0.
Bytes data_messages(std::uint32_t size, int count) {
    DataMessages data(size);
    Bytes stream(static_cast<size_t>(size) * count);
    for (int k = 0; k < count; ++k) {
        data.fill(stream.data() + static_cast<size_t>(k) * size);
    }
    return stream;
}

TEST(DataMessages, CounterRunsOnAcrossMessages) {
    EXPECT_EQ(data_messages(3, 2), (Bytes{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(data_messages(4, 3), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const Bytes twice256 = data_messages(256, 2);
    for (size_t i = 0; i < twice256.size(); ++i) {
        ASSERT_EQ(twice256[i], i % 256);
    }
    // 300 % 256 is 44, or 0x2C: the second message goes on where the first stopped.
    EXPECT_EQ(data_messages(300, 2)[300], 0x2C);
}

TEST(DataMessages, MatchesTheCounterFormulaAtEveryLengthAndAlignment) {
    // Single steps up to 80, then steps of 37, which meet many different remainders in few sizes.
    // It begins at 2 because one-byte messages leave out a value and so break the formula.
    for (std::uint32_t size = 2; size <= 1100; size += (size < 80 ? 1 : 37)) {
        for (size_t offset : {0, 1, 7}) {
            DataMessages data(size);
            Bytes buffer(size + offset);
            for (std::uint64_t k = 0; k < 3; ++k) {
                data.fill(buffer.data() + offset);
                for (std::uint32_t j = 0; j < size; ++j) {
                    ASSERT_EQ(buffer[offset + j], (k * size + j) % 256)
                        << "size " << size << " message " << k << " byte " << j;
                }
            }
        }
    }
}

TEST(DataMessages, OneByteMessagesNeverLookLikeTheTerminator) {
    // One value of 256 is left out, so the stream repeats after 255 messages; three rounds show
    // that the skip comes back each time.
    const Bytes stream = data_messages(1, 3 * 255);
    Bytes expected;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            if (value != kTerminatorByte) {
                expected.push_back(static_cast<unsigned char>(value));
            }
        }
    }
    EXPECT_EQ(stream, expected);
}

TEST(TerminatorCount, CountsEveryStarAtEveryLengthAndAlignment) {
    for (const std::uint32_t size :
         {0U,  1U,  2U,   15U,  16U,  17U,   31U,   32U,   33U,    63U,
          64U, 65U, 255U, 256U, 257U, 1000U, 4096U, 8161U, 65537U, 300000U}) {
        for (const size_t offset : {0, 1, 3}) {
            Bytes buffer(size + offset, kTerminatorByte);
            const unsigned char *message = buffer.data() + offset;
            ASSERT_EQ(count_terminator_bytes(message, size), size) << size;
            // Holds for size 0 too: an empty message has no byte that differs from the
            // terminator's, which is why it ends a stream.
            ASSERT_TRUE(is_terminator(message, size));
            if (size == 0) {
                continue;
            }
            // One other byte anywhere makes it a data message.
            for (const std::uint32_t at : {0U, size / 2, size - 1}) {
                buffer[offset + at] = 0;
                ASSERT_EQ(count_terminator_bytes(message, size), size - 1) << size << "@" << at;
                ASSERT_FALSE(is_terminator(message, size));
                buffer[offset + at] = kTerminatorByte;
            }
            // A mixed message, against a plain count.
            std::uint32_t expected = 0;
            for (std::uint32_t j = 0; j < size; ++j) {
                // The product wraps at 32 bits, as unsigned arithmetic may, and the cast keeps its
                // bits 13 to 20: bytes that look random but are the same on each run.
                buffer[offset + j] = static_cast<unsigned char>((j * 2654435761U) >> 13);
                expected += buffer[offset + j] == kTerminatorByte;
            }
            ASSERT_EQ(count_terminator_bytes(message, size), expected) << size;
        }
    }
}

TEST(ExpectedMessages, TakesTheSendersMessagesAndFindsTheFirstWrongByte) {
    for (const std::uint32_t size :
         {1U, 2U, 15U, 16U, 33U, 64U, 127U, 128U, 129U, 255U, 256U, 1000U, 4096U, 65537U}) {
        for (const size_t offset : {0, 1, 7}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " offset " << offset);
            DataMessages data(size);
            ExpectedMessages expected(size);
            Bytes buffer(size + offset);
            unsigned char *message = buffer.data() + offset;
            // At size 1 the counter steps over '*': 300 messages cross it.
            for (std::uint64_t k = 0; k < (size == 1 ? 300U : 3U); ++k) {
                data.fill(message);
                // At size 1, size - 2 wraps to 4294967295; the test below skips it, as it does the
                // fixed positions beyond a short message.
                for (const std::uint32_t at : {0U, 1U, 31U, 32U, size / 2, size - 2, size - 1}) {
                    if (at >= size) {
                        continue;
                    }
                    const unsigned char right = message[at];
                    ASSERT_EQ(expected.expected(at), right);
                    message[at] = static_cast<unsigned char>(right ^ 0x10);
                    // A second wrong byte further on changes nothing.
                    message[size - 1] = static_cast<unsigned char>(message[size - 1] ^ 0x01);
                    // When at is the last byte, both changes fall on it and together flip 0x11, so
                    // it is still wrong. The check must name the lowest wrong offset and stay at
                    // message k, or the next position would be compared with the wrong message.
                    ASSERT_EQ(expected.check(message), at) << "at " << at;
                    message[size - 1] = static_cast<unsigned char>(message[size - 1] ^ 0x01);
                    message[at] = right;
                }
                ASSERT_EQ(expected.count(), k);
                ASSERT_EQ(expected.check(message), size);
            }
            fill_terminator(message, size);
            EXPECT_NE(expected.check(message), size);
        }
    }
}

// Each message's number in its first bytes (up to 8, little-endian), the
// counter in the rest: every message differs from every other, even at a
// multiple of 256 bytes, where the counter alone repeats.
TEST(NumberedMessages, EachMessageCarriesItsNumberThenTheCounter) {
    for (const std::uint32_t size : {1U, 2U, 7U, 8U, 9U, 40U, 256U, 4096U, 65537U}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        NumberedMessages numbered(size);
        DataMessages counter(size);
        const std::uint32_t width = std::min(size, 8U);
        Bytes message(size);
        Bytes plain(size);
        // More than 256 messages, so that from size 2 on the number reaches its second byte:
        // message 256 starts with 0, 1.
        for (std::uint64_t k = 0; k < 300; ++k) {
            numbered.fill(message.data());
            counter.fill(plain.data());
            // At one byte the number steps over '*' exactly as the counter
            // does, and the stream is pelkin's.
            if (size == 1) {
                ASSERT_EQ(message, plain) << k;
                continue;
            }
            for (std::uint32_t at = 0; at < width; ++at) {
                ASSERT_EQ(message[at], (k >> (8 * at)) & 0xFF) << k << " " << at;
            }
            // The number covers counter bytes and does not push them along: at size 40, message 1
            // has 40 + 8 = 48 at offset 8. Up to size 8 the range is empty.
            ASSERT_TRUE(std::equal(message.begin() + width, message.end(), plain.begin() + width))
                << k;
        }
    }
}

// Small messages on a vector boundary carry the number inside the first
// vector's store, others over it: both ways must make and check the same
// bytes, whatever the size's remainder in vectors and the start's offset
// from a cache line.
TEST(NumberedMessages, SameBytesAndChecksAtEveryAlignmentOfTheVectors) {
    for (const std::uint32_t size : {9U,  16U, 17U, 23U, 24U,  31U,  32U,  33U,  39U,  40U,  48U,
                                     63U, 64U, 65U, 96U, 127U, 128U, 129U, 136U, 200U, 4096U}) {
        for (const size_t offset : {0, 1, 8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " offset " << offset);
            Bytes buffer(size + offset + 64);
            const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
            // Steps up to the next multiple of 64, then offset further. With base % 64 = 16 the
            // step is 48 bytes; the outer remainder makes it 0, not 64, when base is already
            // aligned. It is at most 63, so the 64 spare bytes are enough.
            unsigned char *message = buffer.data() + (64 - base % 64) % 64 + offset;
            NumberedMessages numbered(size);
            ExpectedNumberedMessages expected(size);
            for (std::uint64_t k = 0; k < 3; ++k) {
                numbered.fill(message);
                for (std::uint32_t j = 0; j < size; ++j) {
                    // Only the first eight bytes may use the shift, as shifting a 64-bit value by
                    // 64 or more is undefined. At size 40, message 2 has 2 at offset 0 and 88 at
                    // offset 8.
                    const auto want = j < 8 ? (k >> (8 * j)) & 0xFF : (k * size + j) % 256;
                    ASSERT_EQ(message[j], want) << "message " << k << " byte " << j;
                }
                for (const std::uint32_t at : {0U, 7U, 8U, 15U, 31U, 32U, 33U, size - 1}) {
                    if (at >= size) {
                        continue;
                    }
                    const unsigned char right = message[at];
                    message[at] = static_cast<unsigned char>(right ^ 0x04);
                    ASSERT_EQ(expected.check(message), at);
                    message[at] = right;
                }
                // Passes just because the failed checks before it left the checker at message k.
                ASSERT_EQ(expected.check(message), size);
            }
        }
    }
}

TEST(NumberedMessages, NoDataMessageReadsAsTheTerminator) {
    // 0x2A2A is message 10794 at two bytes; at one byte '*' comes every 255.
    for (const std::uint32_t size : {1U, 2U}) {
        NumberedMessages numbered(size);
        ExpectedNumberedMessages expected(size);
        Bytes message(size);
        // Enough to go past message 10794, whose plain number would be two stars at size 2.
        for (int k = 0; k < 11000; ++k) {
            numbered.fill(message.data());
            ASSERT_FALSE(is_terminator(message.data(), size)) << size << " " << k;
            // Whatever the filler writes in place of such a number, the checker must expect the
            // same, and both must go on in step afterwards.
            ASSERT_EQ(expected.check(message.data()), size) << size << " " << k;
        }
    }
}

// A message lost, repeated or out of its turn is caught in its number, at
// the first byte in which the numbers differ; a wrong counter byte after
// the number where it is.
TEST(ExpectedNumberedMessages, CatchesAMessageOutOfTurnAtEverySize) {
    const struct {
        const char *what;
        int skipped;  // messages filled but never checked: -1 one checked again
        std::uint32_t wrong;
    } faults[] = {
        {"lost", 1, 0},
        {"repeated", -1, 0},
        {"256 later", 256, 1},
    };
    // No size 1 here: the message that is 256 late differs in the second byte of its number.
    for (const std::uint32_t size : {2U, 8U, 9U, 256U, 4096U, 65536U}) {
        for (const auto &fault : faults) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", " << fault.what);
            NumberedMessages numbered(size);
            ExpectedNumberedMessages expected(size);
            Bytes message(size);
            for (int k = 0; k < 3; ++k) {
                numbered.fill(message.data());
                ASSERT_EQ(expected.check(message.data()), size);
            }
            if (fault.skipped >= 0) {
                // Fills one more than skipped, as the last one is the message checked. For 256
                // that is 257 fills: message 259 arrives where 3 is due, bytes 3, 1 against 3, 0,
                // so the first difference is at offset 1.
                for (int k = 0; k <= fault.skipped; ++k) {
                    numbered.fill(message.data());
                }
            }
            ASSERT_EQ(expected.check(message.data()), fault.wrong);
            EXPECT_NE(expected.expected(fault.wrong), message[fault.wrong]);
            EXPECT_EQ(expected.count(), 3U);
        }
        NumberedMessages numbered(size);
        ExpectedNumberedMessages expected(size);
        Bytes message(size);
        numbered.fill(message.data());
        // At sizes 2 and 8 this last byte still belongs to the number, at the larger ones to the
        // counter.
        const std::uint32_t at = size - 1;
        const unsigned char right = message[at];
        ASSERT_EQ(expected.expected(at), right);
        message[at] = static_cast<unsigned char>(right ^ 0x40);
        EXPECT_EQ(expected.check(message.data()), at);
        fill_terminator(message.data(), size);
        EXPECT_NE(expected.check(message.data()), size);
    }
}

TEST(MessageBuffer, StartsOnAPageBoundaryAtEverySize) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Around a page, and both sides of the allocator's usual switch to mmap.
    for (const std::uint32_t size :
         {0U, 1U, 64U, 4095U, 4096U, 4097U, 131071U, 131073U, 1U << 20, 16U << 20}) {
        MessageBuffer buffer(size, "test");
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % page, 0U) << size;
        EXPECT_EQ(buffer.size(), size);
        if (size != 0) {
            // All of it is ours to write, up to the last byte.
            buffer.data()[0] = 1;
            buffer.data()[size - 1] = 1;
        }
    }
}

TEST(MessageBuffer, SizeThatCannotBeHadEndsTheProcess) {
    for (const char *owner : {"Sender", "Receiver"}) {
        // The statement runs in a child process, so the limit of 256 MiB does not touch the other
        // tests. Under it a buffer of nearly 4 GiB cannot be had, however much memory the machine
        // has.
        EXPECT_EXIT(
            {
                limit_address_space(256UL << 20);
                MessageBuffer buffer(4294967295U, owner);
            },
            ExitedWithCode(1),
            std::string(owner) + ": cannot allocate a message buffer of 4294967295 bytes\n$");
    }
}

// Runs Sender into a real named pipe and collects everything it wrote.
struct SentStream {
    // What the Sender converts to: the bytes it sent, the terminator included.
    double result = 0;
    Bytes bytes;
};

SentStream send_through_pipe(std::uint32_t size, double run_time) {
    TempDir dir;
    const std::string pipe = dir / "pipe";
    make_fifo(pipe);
    SentStream sent;
    // The reader needs a thread of its own, since a blocking open of a named pipe for reading
    // waits until somebody opens it for writing, and the other way round.
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        unsigned char chunk[65536];
        ssize_t count = 0;
        while ((count = read(fd, chunk, sizeof chunk)) > 0) {
            sent.bytes.insert(sent.bytes.end(), chunk, chunk + count);
        }
        close(fd);
    });
    {
        // The braces end the Fifo's life before the join. Were the pipe still open for writing,
        // read() would not return 0 and join() would wait for ever.
        Fifo fifo(pipe.c_str(), Fifo::Direction::writing);
        sent.result = Sender(&fifo, size, run_time);
    }
    reader.join();
    return sent;
}

TEST(Sender, RunTimeOverOrNotANumberSendsOneDataMessage) {
    for (const double run_time : {0.0, -5.0, std::nan("")}) {
        for (const std::uint32_t size : {3U, 256U, 300U}) {
            const SentStream sent = send_through_pipe(size, run_time);
            Bytes expected = data_messages(size, 1);
            expected.insert(expected.end(), size, kTerminatorByte);
            EXPECT_EQ(sent.bytes, expected) << size << " bytes, " << run_time << " ms";
            // One data message and the terminator, both counted: 600 bytes at size 300.
            EXPECT_EQ(sent.result, 2.0 * size);
        }
    }
}

TEST(Sender, StreamsCounterMessagesForTheRunTimeThenTheTerminator) {
    const std::uint32_t size = 4096;
    const double began = monotonic_seconds();
    const SentStream sent = send_through_pipe(size, 30);
    EXPECT_GE(monotonic_seconds() - began, 0.030);
    ASSERT_EQ(sent.bytes.size() % size, 0U);
    const size_t messages = sent.bytes.size() / size;
    // At least two data messages and the terminator, so one more than a run time already over
    // would give.
    ASSERT_GE(messages, 3U);
    EXPECT_EQ(sent.result, static_cast<double>(sent.bytes.size()));
    const Bytes data(sent.bytes.begin(), sent.bytes.end() - size);
    EXPECT_EQ(data, data_messages(size, static_cast<int>(messages - 1)));
    EXPECT_TRUE(is_terminator(sent.bytes.data() + data.size(), size));
}

// A message of no bytes cannot be told from a terminator, so nothing goes through the pipe: the
// reader sees only the end of the stream, and the time is what shows that the Sender kept running.
TEST(Sender, EmptyMessagesWriteNothingForTheRunTime) {
    const double began = monotonic_seconds();
    const SentStream sent = send_through_pipe(0, 20);
    EXPECT_GE(monotonic_seconds() - began, 0.020);
    EXPECT_TRUE(sent.bytes.empty());
    EXPECT_EQ(sent.result, 0.0);
}

// Feeds the receiver a stream in small pieces; the receiver must end after
// the terminator (exit 0) or meet the end of the stream (exit 1).
void expect_receiver(std::uint32_t size, const std::string &stream, int status,
                     const std::string &message) {
    // Made out here: the process that runs the receiver may end without
    // running destructors.
    const TempDir dir;
    const std::string pipe = dir / "pipe";
    make_fifo(pipe);
    // The receiver may end the process itself, so it runs in gtest's child, with the writer as a
    // thread beside it. The message is a pattern for the child's standard error.
    EXPECT_EXIT(
        {
            std::thread writer([&] {
                const int fd = open(pipe.c_str(), O_WRONLY);
                // Five does not divide 16, so pieces straddle the message borders: the fourth
                // brings the last byte of one message and four of the next.
                for (size_t at = 0; at < stream.size(); at += 5) {
                    const size_t length = std::min<size_t>(5, stream.size() - at);
                    if (write(fd, stream.data() + at, length) != static_cast<ssize_t>(length)) {
                        // Status 9 is not one the callers expect, so a write that fails cannot
                        // pass for an outcome of the receiver.
                        std::_Exit(9);
                    }
                    usleep(200);
                }
                close(fd);
            });
            Fifo fifo(pipe.c_str(), Fifo::Direction::reading);
            Receiver(&fifo, size);
            writer.join();
            std::exit(0);
        },
        ExitedWithCode(status), message);
}

TEST(Receiver, EndsAtTheTerminatorOnly) {
    const std::string data = "0123456789abcdef";
    const std::string terminator(16, '*');
    std::string almost = terminator;
    // One byte off makes it data, and the receiver must go on past it.
    almost[9] = '.';
    expect_receiver(16, data + almost + data + terminator, 0, "");
    expect_receiver(16, terminator, 0, "");
    // No terminator: the stream ends, and that is a failure.
    expect_receiver(16, data + almost, 1, "^Fifo::receive: end of file after 0 of 16 bytes\n$");
    // 21 bytes: one whole message, then five stars that do not add up to a terminator.
    expect_receiver(16, data + "*****", 1, "^Fifo::receive: end of file after 5 of 16 bytes\n$");
    // An empty message is the terminator.
    expect_receiver(0, "", 0, "");
}

}  // namespace
