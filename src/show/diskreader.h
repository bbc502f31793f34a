// SPDX-License-Identifier: MIT
// The bounded read of one disk: a process of its own opens the disk read
// only, takes a shared lock, reads sectors 0 to 62 and walks them, and
// sends what it found over a pipe; the one that has not answered within
// AnswerSeconds is killed. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disklist.h"
#include "inspect.h"
#include "layout.h"
#include "messages.h"

// A disk in standby spins up within a few seconds; one that has not
// answered by then is not waited for.
inline constexpr int AnswerSeconds = 10;
inline constexpr size_t ReasonBytes = 128;

// What the reader of one disk found, passed whole over a pipe.
struct Answer {
    RunEnd end;                // EndDone: the records were found
    uint64_t bytes;            // the device's own size, 0 where it did not say
    char reason[ReasonBytes];  // what the message leaves out, or ""
    StoredRecords facts;               // where the sectors were read
    uint8_t sectors[RecordBytes];
};

// Once, before the first AskReader: no reader is waited for, and the
// kernel reaps each once it ends.
void LeaveReadersUnwaited();

// What disk, at the device node path, holds, or why it gave no answer in
// time: then answer->end is EndReadError with the reason.
void AskReader(const Disk &disk, const char *path, Answer *answer);
