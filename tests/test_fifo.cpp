/*
 * Tests Fifo on a real named pipe that the fixture makes in a temporary directory. The other end
 * is held either by a child process running a plain function or by a descriptor the test opens
 * itself, because opening one end of a pipe normally waits for the other. Where Fifo ends the
 * process, EXPECT_EXIT runs the statement in a child and matches its exit code and standard error.
 * Child functions report through their exit status: 0 for success, 5 for wrong bytes, 9 for a
 * failed write.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "wrappers/Fifo.h"
#include "wrappers/Process.h"

namespace {

using Direction = Fifo::Direction;
using testing::ExitedWithCode;

class FifoTest : public testing::Test {
protected:
    FifoTest() { make_fifo(pipe); }

    // Holding the pipe open for both reading and writing lets one end of a
    // Fifo open without a partner process.
    int hold_open() const { return open(pipe.c_str(), O_RDWR); }

    // Must stay above `pipe`, whose initializer reads it: members are initialized in order of
    // declaration, and both are ready before the constructor body makes the pipe.
    TempDir dir;
    const std::string pipe = dir / "pipe";
};

// Writes `text` into the pipe in `piece`-byte writes, a little apart, so
// that the reader sees it arrive in several reads.
struct PieceWriter {
    std::string path, text;
    // Must not be 0, or the loop in write_in_pieces would never advance.
    size_t piece;
};

void *write_in_pieces(void *argument) {
    const auto *writer = static_cast<const PieceWriter *>(argument);
    const int fd = open(writer->path.c_str(), O_WRONLY);
    for (size_t at = 0; at < writer->text.size(); at += writer->piece) {
        // The last piece is cut to what is left: 1000 bytes in pieces of 7 make 142 full pieces
        // and one of 6.
        const size_t length = std::min(writer->piece, writer->text.size() - at);
        // A failed open is caught here too, since writing to descriptor -1 fails.
        if (write(fd, writer->text.data() + at, length) != static_cast<ssize_t>(length)) {
            std::_Exit(9);
        }
        usleep(1000);
    }
    close(fd);
    // The reader may end this child with SIGKILL as soon as it has seen the
    // end of file; an exit that runs LeakSanitizer's check would then print
    // half a report into the reader's standard error.
    _exit(0);
}

TEST_F(FifoTest, ReceiveReassemblesAMessageSentInPieces) {
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // Since 7 and 256 share no factor, 256 bytes in a row are all different, so a lost or
        // swapped piece changes the text.
        text[i] = static_cast<char>(i * 7);
    }
    PieceWriter writer{pipe, text, 7};
    // Started before the Fifo is opened, because opening the reading end waits for a writer.
    Process child(write_in_pieces, &writer);
    Fifo fifo(pipe.c_str(), Direction::reading);
    std::string received(text.size(), 'x');
    fifo.receive(received.data(), static_cast<std::uint32_t>(received.size()));
    EXPECT_EQ(received, text);
    EXPECT_EQ(child.wait(), 0);
}

// Opened before any writer: meets end of file until one comes, and then
// waits for data as any reading end does.
TEST_F(FifoTest, ReadingAtOnceOpensWithoutAWriter) {
    EXPECT_EXIT(
        {
            Fifo fifo(pipe.c_str(), Fifo::ReadingAtOnce{});
            char byte = 0;
            fifo.receive(&byte, 1);
        },
        ExitedWithCode(1), "^Fifo::receive: end of file after 0 of 1 bytes\n$");

    Fifo fifo(pipe.c_str(), Fifo::ReadingAtOnce{});
    // Succeeds at once because `fifo` already reads; without a reader a non-blocking open for
    // writing fails. Holding this writer open makes receive wait for the child's first piece
    // instead of meeting end of file.
    const int held = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_NE(held, -1);
    PieceWriter writer{pipe, "abcdefgh", 3};
    Process child(write_in_pieces, &writer);
    std::string received(8, 'x');
    fifo.receive(received.data(), 8);
    EXPECT_EQ(received, "abcdefgh");
    EXPECT_EQ(child.wait(), 0);
    close(held);
}

TEST_F(FifoTest, SendDeliversTheWholeBufferPastThePipeCapacity) {
    // Several times the pipe's buffer, so that write returns short or blocks.
    const std::string text(1 << 20, 'q');
    struct Reader {
        std::string path;
        size_t length;
    } reader{pipe, text.size()};
    Process child(
        [](void *argument) -> void * {
            const auto *r = static_cast<Reader *>(argument);
            Fifo fifo(r->path.c_str(), Fifo::Direction::reading);
            std::string got(r->length, '\0');
            fifo.receive(got.data(), static_cast<std::uint32_t>(got.size()));
            // The child judges the bytes itself. Its buffer began as zero bytes, so a part never
            // received cannot pass for 'q'.
            std::exit(got == std::string(r->length, 'q') ? 0 : 5);
        },
        &reader);
    Fifo fifo(pipe.c_str(), Direction::writing);
    fifo.send(text.data(), static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(child.wait(), 0);
}

// The non-blocking reader opens without a partner and lets the writing end open, then goes away. A
// death by SIGPIPE is not an exit with code 0, so the test passes only if send returns.
TEST_F(FifoTest, SendOfNothingMakesNoWrite) {
    // With the reader gone, any write would raise SIGPIPE and end the process.
    EXPECT_EXIT(
        {
            const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            Fifo fifo(pipe.c_str(), Direction::writing);
            close(reader);
            fifo.send(nullptr, 0);
            std::exit(0);
        },
        ExitedWithCode(0), "");
}

TEST_F(FifoTest, WrongDirectionEndsTheProcess) {
    // Length 0 shows that the direction is checked even when there is nothing to move.
    for (const std::uint32_t length : {0U, 5U}) {
        EXPECT_EXIT(
            {
                hold_open();
                Fifo fifo(pipe.c_str(), Direction::reading);
                char buffer[5] = {};
                fifo.send(buffer, length);
            },
            ExitedWithCode(1), "^Fifo::send: no writing in fifo\n$");
        EXPECT_EXIT(
            {
                hold_open();
                Fifo fifo(pipe.c_str(), Direction::writing);
                char buffer[5] = {};
                fifo.receive(buffer, length);
            },
            ExitedWithCode(1), "^Fifo::receive: no reading in fifo\n$");
    }
}

TEST_F(FifoTest, OpenFailures) {
    const std::string regular = dir / "regular";
    write_file(regular, "keep me");
    for (const Direction direction : {Direction::reading, Direction::writing}) {
        EXPECT_EXIT(Fifo((dir / "missing").c_str(), direction), ExitedWithCode(1),
                    "^Fifo::Fifo: open\\(\\): No such file or directory\n$");
        EXPECT_EXIT(Fifo(regular.c_str(), direction), ExitedWithCode(1),
                    "^Fifo::Fifo: not a named pipe\n$");
    }
    // An open that truncated the file before looking at its kind would have emptied it.
    EXPECT_EQ(read_file(regular), "keep me");
}

// Braces do not shield commas from the preprocessor, so a braced initializer with several values
// cannot stand inside EXPECT_EXIT; the parentheses of a call do shield them.
PieceWriter make_writer(const std::string &path, const std::string &text) {
    return PieceWriter{path, text, 3};
}

TEST_F(FifoTest, EndOfFileInsideAMessageEndsTheProcess) {
    EXPECT_EXIT(
        {
            PieceWriter writer = make_writer(pipe, "abc");
            Process child(write_in_pieces, &writer);
            Fifo fifo(pipe.c_str(), Direction::reading);
            char buffer[10];
            fifo.receive(buffer, sizeof buffer);
        },
        ExitedWithCode(1), "^Fifo::receive: end of file after 3 of 10 bytes\n$");
}

// With SIGPIPE ignored, the write returns an error that send can report, instead of the signal
// killing the process. The signal setting changes only in the child of EXPECT_EXIT.
TEST_F(FifoTest, WriteWithoutReaderFailsWhenSigpipeIsIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            Fifo fifo(pipe.c_str(), Direction::writing);
            close(reader);
            fifo.send("x", 1);
        },
        ExitedWithCode(1), "^Fifo::send: write\\(\\): Broken pipe\n$");
}

void *open_reading_end_late(void *argument) {
    // Leaves the writing end facing a pipe without a reader for a while, though the reading
    // process is alive.
    usleep(50 * 1000);
    Fifo fifo(static_cast<const char *>(argument), Fifo::Direction::reading);
    char byte = 0;
    fifo.receive(&byte, 1);
    std::exit(byte == 'z' ? 0 : 5);
}

TEST_F(FifoTest, WritingEndWaitsForALiveReader) {
    Process reader(open_reading_end_late, const_cast<char *>(pipe.c_str()));
    Fifo fifo(pipe.c_str(), reader);
    fifo.send("z", 1);
    EXPECT_EQ(reader.wait(), 0);
}

TEST_F(FifoTest, WritingEndGivesUpOnAReaderThatEnded) {
    const double began = monotonic_seconds();
    EXPECT_EXIT(
        {
            Process reader([](void *) -> void * { return nullptr; }, nullptr);
            Fifo fifo(pipe.c_str(), reader);
        },
        ExitedWithCode(1), "^Fifo::Fifo: the reader ended before opening .*/pipe\n$");
    // Bounds how long giving up may take; the child above never opens the pipe, so a plain
    // blocking open would wait forever.
    EXPECT_LT(monotonic_seconds() - began, 5.0);
}

}  // namespace
