/*
 * Makes and checks numbered messages of counter bytes and times their passage through a
 * SpinningRing. Across two CPUs, fill_messages and check_messages run at the same time at the two
 * ends, the first deciding when the run is over and the second counting what arrived right. On one
 * CPU, probe_cpu plays both ends in turn. The ring's message numbers choose the bytes, so neither
 * end has to pass the other a starting value.
 */
#include "probe/LinkProbe.h"

#include <algorithm>
#include <cinttypes>

#include "probe/SpinningRing.h"
#include "stream/PayloadKernels.h"
#include "timing/Throughput.h"
#include "wrappers/Failure.h"

namespace {

// The clock is read once per 64 KiB of messages: a reading costs some
// 30-70 ns, nothing beside a 1 MiB message but not beside a small one.
std::uint64_t messages_per_reading(std::size_t size) {
    constexpr std::size_t kBytesPerReading = 64 * 1024;
    // 4096-byte messages give 16; a 1 MiB one gives 0, lifted to 1 because the callers take a
    // remainder by it.
    return std::max<std::uint64_t>(1, kBytesPerReading / size);
}

}  // namespace

void wrong_byte_found(const WrongByte &wrong) {
    fatal("LinkProbe::check: byte %zu of message %" PRIu64 " is 0x%02X, expected 0x%02X",
          wrong.offset, wrong.message, wrong.value, wrong.expected);
}

void fill_probe_message(unsigned char *message, std::size_t size, std::uint64_t number) {
    fill_counter(message, size, static_cast<unsigned char>(number));
}

std::optional<WrongByte> check_probe_message(const unsigned char *message, std::size_t size,
                                             std::uint64_t number) {
    const auto first = static_cast<unsigned char>(number);
    const std::size_t wrong = find_wrong_counter_byte(message, size, first);
    if (wrong == size) {
        return std::nullopt;
    }
    // The sum wraps as the counter does: message 250 at offset 10 expects 260 - 256 = 4.
    return WrongByte{number, wrong, message[wrong], static_cast<unsigned char>(first + wrong)};
}

void fill_messages(SpinningRing &ring, const Moment &start, double milliseconds) {
    const std::size_t size = ring.message_size();
    const std::uint64_t per_reading = messages_per_reading(size);
    for (std::uint64_t sent = 1;; ++sent) {
        unsigned char *slot = ring.claim();
        if (slot == nullptr) {
            break;
        }
        fill_probe_message(slot, size, ring.claimed_number());
        ring.send();
        // The clock is read after whole batches only, so a run may overshoot by about a batch.
        if (sent % per_reading == 0 && Moment::now() - start >= milliseconds) {
            break;
        }
    }
    ring.finish();
}

Checked check_messages(SpinningRing &ring) {
    const std::size_t size = ring.message_size();
    std::uint64_t checked = 0;
    while (const unsigned char *message = ring.receive()) {
        if (const auto wrong = check_probe_message(message, size, ring.received_number())) {
            // The wrong message is not released, so its slot stays taken and a sender that goes on
            // finds the ring full, which is where it looks for the stop.
            ring.stop();
            return {checked, Moment::now(), wrong};
        }
        ring.release();
        ++checked;
    }
    return {checked, Moment::now(), std::nullopt};
}

double probe_cpu(SpinningRing &ring, double milliseconds) {
    const std::size_t size = ring.message_size();
    const std::uint64_t per_reading = messages_per_reading(size);
    ring.start();
    const Moment start = Moment::now();
    std::uint64_t checked = 0;
    for (;;) {
        // Neither claim() nor receive() can wait or give nullptr here, since each message is
        // released before the next is claimed.
        fill_probe_message(ring.claim(), size, ring.claimed_number());
        ring.send();
        if (const auto wrong = check_probe_message(ring.receive(), size, ring.received_number())) {
            wrong_byte_found(*wrong);
        }
        ring.release();
        ++checked;
        if (checked % per_reading == 0) {
            const Moment now = Moment::now();
            if (now - start >= milliseconds) {
                return mib_per_second(static_cast<double>(checked * size), start, now);
            }
        }
    }
}
