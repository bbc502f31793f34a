// SPDX-License-Identifier: MIT
// The bounded reads of the disks, side by side: a process per disk opens it
// read only, takes a shared lock, reads sectors 0 to 62 and walks them, and
// sends what the scan's report prints over a pipe; the one that has not
// answered within AnswerSeconds of its start is killed. Prints nothing.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "disklist.h"
#include "inspect.h"
#include "layout.h"
#include "messages.h"

// A disk in standby spins up within a few seconds; one that has not
// answered by then is not waited for.
inline constexpr int AnswerSeconds = 10;
inline constexpr size_t ReasonBytes = 128;
// Disks read at once: however many of them do not answer, the scan waits
// one bound for as many as these.
inline constexpr int ReadersAtOnce = 128;

// What the reader of one disk found: the values the report prints.
struct Answer {
    RunEnd end;                // EndDone: the records were found
    int openError;             // errno of an open that failed, else 0
    uint64_t bytes;            // the device's own size, 0 where it did not say
    char reason[ReasonBytes];  // what the message leaves out, or ""
    uint32_t embrlSector;      // of 512 bytes, where the records were found
    StoredSelection selection;
};
static_assert(sizeof(Answer) <= PIPE_BUF, "an answer goes through its pipe in one write");

// One disk being read, and what has come of it so far.
struct Reading {
    Disk disk;
    pid_t reader;  // -1 once it is done with
    int pipe;      // the read end, -1 once closed
    timespec deadline;
    size_t have;  // bytes of the answer that came
    bool done;
    Answer answer;
};

// The disks being read, in the order they were started: a ring.
struct Readings {
    Reading slots[ReadersAtOnce];
    int first;
    int count;
};

// Once, before the first StartReading: no reader is waited for, and the
// kernel reaps each once it ends.
void LeaveReadersUnwaited();

// Starts reading disk, at the node path, behind the others; the ring must
// have room.
void StartReading(Readings *readings, const Disk &disk, const char *path);

// Waits until the first disk of the ring has its answer, or why it gave
// none in time (then end is EndReadError with the reason), taking in what
// the others send meanwhile; the caller drops it with DropFirst.
Reading *WaitForFirst(Readings *readings);
void DropFirst(Readings *readings);
