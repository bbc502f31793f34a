// SPDX-License-Identifier: MIT
#include "sink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int StandardDescriptors = 3;
constexpr char NullDevice[] = "/dev/null";
constexpr char HexDigits[] = "0123456789abcdef";
// The largest, 18446744073709551615, has 20 digits.
constexpr size_t DecimalDigits = 20;  // of a 64-bit number

}  // namespace

// One poll asks after all three; an open takes the lowest free descriptor,
// which is the closed one, as they are taken in order.
bool OpenStandardDescriptors()
{
    // No events are asked for, as poll reports POLLNVAL regardless; the zero timeout keeps it from
    // waiting.
    pollfd standard[StandardDescriptors] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, StandardDescriptors, 0) < 0)
        return false;
    for (int fd = 0; fd < StandardDescriptors; fd++)
        if ((standard[fd].revents & POLLNVAL) != 0 && open(NullDevice, O_RDWR) != fd)
            return false;
    return true;
}

bool WriteAll(int fd, const void *bytes, size_t length)
{
    const char *from = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t done = write(fd, from, length);
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in for it; trying again could loop for
        // ever.
        if (done <= 0) {
            errno = done == 0 ? EIO : errno;
            return false;
        }
        from += done;
        length -= size_t(done);
    }
    return true;
}

Sink TextSink(char *buffer, size_t size)
{
    // One byte is held back for the terminator, so size must be at least 1: a buffer of 16 keeps
    // 15 characters.
    return Sink{.fd = -1, .data = buffer, .size = size - 1, .used = 0, .failed = false, .error = 0};
}

const char *SinkText(Sink *sink)
{
    sink->data[sink->used] = '\0';
    return sink->data;
}

bool Flush(Sink *sink)
{
    if (sink->fd == -1)
        return !sink->failed;
    // The first failure sticks: later flushes write nothing, keep its errno and drop what was
    // buffered since.
    if (!sink->failed && !WriteAll(sink->fd, sink->data, sink->used)) {
        sink->failed = true;
        sink->error = errno;
    }
    sink->used = 0;
    return !sink->failed;
}

void PutBytes(Sink *sink, const void *bytes, size_t length)
{
    const char *from = static_cast<const char *>(bytes);
    while (length > 0) {
        // A full buffer is flushed only when more bytes follow, so the caller must end the output
        // with a Flush. With size 8 and used 6, 5 bytes go in as 2, a flush, then 3.
        if (sink->used == sink->size && (sink->fd == -1 || !Flush(sink)))
            return;
        size_t room = sink->size - sink->used;
        size_t part = length < room ? length : room;
        memcpy(sink->data + sink->used, from, part);
        sink->used += part;
        from += part;
        length -= part;
    }
}

void Put(Sink *sink, const char *text)
{
    PutBytes(sink, text, strlen(text));
}

void PutNumber(Sink *sink, uint64_t number)
{
    char digits[DecimalDigits];
    size_t count = 0;
    // Filled from the end, lowest digit first: 305 lands in digits[17] to digits[19]. The do loop
    // gives 0 its one digit.
    do {
        digits[sizeof digits - ++count] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    PutBytes(sink, digits + sizeof digits - count, count);
}

void PutHexByte(Sink *sink, uint8_t byte)
{
    const char digits[2] = {HexDigits[byte >> 4], HexDigits[byte & 0xF]};
    PutBytes(sink, digits, sizeof digits);
}
