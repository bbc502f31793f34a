// SPDX-License-Identifier: MIT
#include "diskreader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>  // BLKGETSIZE64, in glibc and musl alike
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bootrecords.h"
#include "rwlba.h"
#include "sink.h"

namespace {

constexpr long MillisecondsPerSecond = 1000;
constexpr long NanosecondsPerMillisecond = 1000L * 1000;
constexpr char ReaderEnded[] = "the disk's reader ended without an answer";

}  // namespace

static uint8_t sectors[RecordBytes];  // a reader's, of its own disk
static char noanswer[ReasonBytes];

static Sink ReasonSink(Answer *answer)
{
    return TextSink(answer->reason, sizeof answer->reason);
}

static void SetReason(Answer *answer, const char *reason)
{
    Sink text = ReasonSink(answer);
    Put(&text, reason);
    SinkText(&text);
}

static void NotTheDisk(const Disk &disk, Answer *answer)
{
    Sink text = ReasonSink(answer);
    Put(&text, "not block device ");
    PutNumber(&text, disk.major);
    Put(&text, ":");
    PutNumber(&text, disk.minor);
    SinkText(&text);
}

static void ShortRead(ssize_t got, Answer *answer)
{
    Sink text = ReasonSink(answer);
    Put(&text, "only ");
    PutNumber(&text, uint64_t(got));
    Put(&text, " of the ");
    PutNumber(&text, RecordBytes);
    Put(&text, " bytes of sectors 0 to 62 came");
    SinkText(&text);
}

// Read only and without waiting, so that a drive without media answers at
// once; and the node must be the kernel's disk of that name, not some
// other device or file left in /dev.
static int OpenDisk(const Disk &disk, const char *path, Answer *answer)
{
    int handle = OpenPathForReading(path);
    struct stat status;
    if (handle == -1 || fstat(handle, &status) != 0) {
        answer->openError = errno;
        SetReason(answer, strerror(errno));
    } else if (!S_ISBLK(status.st_mode) || status.st_rdev != makedev(disk.major, disk.minor)) {
        NotTheDisk(disk, answer);
    } else {
        uint64_t bytes = 0;
        if (ioctl(handle, BLKGETSIZE64, &bytes) == 0)
            answer->bytes = bytes;
        return handle;
    }
    if (handle != -1)
        close(handle);
    answer->end = EndNoDevice;
    return -1;
}

// The shared lock is tried once: a disk that another program writes is
// listed as in use rather than waited for.
static void ReadDisk(int handle, Answer *answer)
{
    if (!TryLockDevice(handle, false)) {
        answer->end = EndDiskInUse;
        if (errno != EWOULDBLOCK)
            SetReason(answer, strerror(errno));
        return;
    }
    ssize_t got = ReadLBABytes(0, sectors, SectorsRead, handle);
    if (got != ssize_t(RecordBytes)) {
        answer->end = EndReadError;
        if (got < 0)
            SetReason(answer, strerror(errno));
        else
            ShortRead(got, answer);
        return;
    }
    // Only the values the report prints leave the reader.
    StoredRecords records = {};
    LearnStoredRecords(sectors, &records);
    answer->end = RecordsEnd(records.result);
    if (answer->end == EndDone) {
        answer->embrlSector = records.walk.entryAt / BlockSizeInBytes;
        answer->selection = records.selection;
    }
}

// The reader's process holds nothing of the scan's output: one stuck in its
// disk keeps no output open. It leaves the disk to its exit, which may
// wait for the disk as well.
[[noreturn]] static void ReadInChild(const Disk &disk, const char *path, int pipe,
                                     Answer *answer)
{
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; standard++)
        close(standard);
    *answer = Answer{};
    answer->end = EndDone;
    int handle = OpenDisk(disk, path, answer);
    if (handle != -1)
        ReadDisk(handle, answer);
    _exit(WriteAll(pipe, answer, sizeof *answer) ? 0 : 1);
}

static timespec Deadline()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += AnswerSeconds;
    return now;
}

static long MillisecondsLeft(const timespec &deadline, const timespec &now)
{
    long left = (deadline.tv_sec - now.tv_sec) * MillisecondsPerSecond +
                (deadline.tv_nsec - now.tv_nsec) / NanosecondsPerMillisecond;
    return left > 0 ? left : 0;
}

static void Unanswered(Answer *answer, const char *reason)
{
    *answer = Answer{};
    answer->end = EndReadError;
    SetReason(answer, reason);
}

static const char *NoAnswer()
{
    Sink text = TextSink(noanswer, sizeof noanswer);
    Put(&text, "the disk did not answer within ");
    PutNumber(&text, AnswerSeconds);
    Put(&text, " seconds");
    return SinkText(&text);
}

// Its pipe closed and its reader, if it has not ended, killed: one stuck
// in its disk is reaped by the kernel once it ends.
static void Finish(Reading *reading, const char *reason)
{
    if (reason != nullptr && reading->reader > 0 && reading->have < sizeof reading->answer)
        kill(reading->reader, SIGKILL);
    if (reading->pipe != -1)
        close(reading->pipe);
    reading->pipe = -1;
    reading->reader = -1;
    reading->done = true;
    if (reason != nullptr)
        Unanswered(&reading->answer, reason);
}

static Reading *Slot(Readings *readings, int index)
{
    return &readings->slots[(readings->first + index) % ReadersAtOnce];
}

void StartReading(Readings *readings, const Disk &disk, const char *path)
{
    Reading *reading = Slot(readings, readings->count++);
    *reading = Reading{};
    reading->disk = disk;
    reading->reader = -1;
    reading->pipe = -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        Finish(reading, strerror(errno));
        return;
    }
    reading->deadline = Deadline();
    reading->reader = fork();
    if (reading->reader == 0) {
        close(ends[0]);
        ReadInChild(disk, path, ends[1], &reading->answer);
    }
    int error = errno;
    close(ends[1]);
    reading->pipe = ends[0];
    if (reading->reader == -1)
        Finish(reading, strerror(error));
}

// What one reader sent: the whole answer, then the end of its pipe.
static void Take(Reading *reading)
{
    auto *into = reinterpret_cast<char *>(&reading->answer);
    size_t room = sizeof reading->answer - reading->have;
    ssize_t got = read(reading->pipe, into + reading->have, room);
    if (got < 0 && errno == EINTR)
        return;
    if (got > 0 && size_t(got) < room) {
        reading->have += size_t(got);
        return;
    }
    if (got > 0)
        reading->have = sizeof reading->answer;
    bool whole = reading->have == sizeof reading->answer;
    Finish(reading, whole ? nullptr : got < 0 ? strerror(errno) : ReaderEnded);
}

// One poll over every reader still at work, until the first deadline.
static void Listen(Readings *readings)
{
    pollfd ready[ReadersAtOnce];
    Reading *polled[ReadersAtOnce];
    int count = 0;
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long wait = AnswerSeconds * MillisecondsPerSecond;
    for (int index = 0; index < readings->count; index++) {
        Reading *reading = Slot(readings, index);
        if (reading->done)
            continue;
        long left = MillisecondsLeft(reading->deadline, now);
        if (left == 0) {
            Finish(reading, NoAnswer());
            continue;
        }
        wait = left < wait ? left : wait;
        ready[count] = {reading->pipe, POLLIN, 0};
        polled[count++] = reading;
    }
    if (count == 0 || poll(ready, nfds_t(count), int(wait)) <= 0)
        return;
    for (int index = 0; index < count; index++)
        if (ready[index].revents != 0)
            Take(polled[index]);
}

Reading *WaitForFirst(Readings *readings)
{
    Reading *first = Slot(readings, 0);
    while (!first->done)
        Listen(readings);
    return first;
}

void DropFirst(Readings *readings)
{
    readings->first = (readings->first + 1) % ReadersAtOnce;
    readings->count--;
}

void LeaveReadersUnwaited()
{
    (void)signal(SIGCHLD, SIG_IGN);
}
