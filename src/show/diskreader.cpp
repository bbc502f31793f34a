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
#include <ctime>

#include "rwlba.h"
#include "sink.h"

namespace {

constexpr long MillisecondsPerSecond = 1000;
constexpr long NanosecondsPerMillisecond = 1000L * 1000;
constexpr char ReaderEnded[] = "the disk's reader ended without an answer";

}  // namespace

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
    ssize_t got = ReadLBABytes(0, answer->sectors, SectorsRead, handle);
    if (got != ssize_t(RecordBytes)) {
        answer->end = EndReadError;
        if (got < 0)
            SetReason(answer, strerror(errno));
        else
            ShortRead(got, answer);
        return;
    }
    LearnStoredRecords(answer->sectors, &answer->facts);
    answer->end = RecordsEnd(answer->facts.result);
}

// The reader's process holds nothing of the scan's but its end of the
// pipe: one stuck in its disk keeps no output open. It leaves the disk to
// its exit, which may wait for the disk as well.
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

static int MillisecondsLeft(const timespec &deadline)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = (deadline.tv_sec - now.tv_sec) * MillisecondsPerSecond +
                (deadline.tv_nsec - now.tv_nsec) / NanosecondsPerMillisecond;
    return left > 0 ? int(left) : 0;
}

enum Heard { HeardAnswer, HeardNothing, HeardEnd };

// The answer, where all of it comes by the deadline.
static Heard Listen(int pipe, const timespec &deadline, Answer *answer)
{
    auto *into = reinterpret_cast<char *>(answer);
    size_t have = 0;
    while (have < sizeof *answer) {
        pollfd ready = {pipe, POLLIN, 0};
        int polled = poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return HeardNothing;
        ssize_t got = read(pipe, into + have, sizeof *answer - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return HeardEnd;
        have += size_t(got);
    }
    return HeardAnswer;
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

// A reader per disk, so that a disk that never answers holds up only its
// own line; the one that has not answered in time is killed, and the
// kernel reaps it once it ends, which may be only when its disk answers.
void AskReader(const Disk &disk, const char *path, Answer *answer)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        Unanswered(answer, strerror(errno));
        return;
    }
    pid_t reader = fork();
    if (reader == 0) {
        close(ends[0]);
        ReadInChild(disk, path, ends[1], answer);
    }
    int error = errno;
    close(ends[1]);
    Heard heard = reader == -1 ? HeardEnd : Listen(ends[0], Deadline(), answer);
    if (heard == HeardNothing)
        kill(reader, SIGKILL);
    close(ends[0]);
    if (reader == -1)
        Unanswered(answer, strerror(error));
    else if (heard == HeardNothing)
        Unanswered(answer, NoAnswer());
    else if (heard == HeardEnd)
        Unanswered(answer, ReaderEnded);
}

void LeaveReadersUnwaited()
{
    (void)signal(SIGCHLD, SIG_IGN);
}
