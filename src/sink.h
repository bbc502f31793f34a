// SPDX-License-Identifier: MIT
// Text built in a fixed buffer, and written out whole with write(2): no
// stdio, so nothing is held back when the process is replaced or ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later becomes standard output and takes the messages;
// false when that cannot be done.
bool OpenStandardDescriptors();

// False, with errno, when not every byte could be written.
bool WriteAll(int fd, const void *bytes, size_t length);

// A fixed buffer in front of a descriptor; with fd -1 it keeps what fits.
struct Sink {
    int fd;
    char *data;
    size_t size;
    size_t used;
    bool failed;  // a write to the descriptor failed
    int error;    // errno of that write
};

// A sink that keeps a text in buffer, room left for its terminator.
Sink TextSink(char *buffer, size_t size);
// The text kept so far, terminated.
const char *SinkText(Sink *sink);

void Put(Sink *sink, const char *text);
void PutBytes(Sink *sink, const void *bytes, size_t length);
void PutNumber(Sink *sink, uint64_t number);
// Two lower-case hexadecimal digits.
void PutHexByte(Sink *sink, uint8_t byte);
// False when something could not be written.
bool Flush(Sink *sink);
