// SPDX-License-Identifier: MIT
#include "rwlba.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

static_assert(sizeof(off_t) == 8, "sectors beyond 4 GiB need 64-bit file offsets");
static_assert(sizeof(bool) == 1);

namespace {

// udev holds its shared lock for a few milliseconds while it probes.
constexpr int LockAttempts = 100;
constexpr long LockPauseNanoseconds = 50L * 1000 * 1000;

// Reads past the page cache want an aligned buffer and length; no disk
// has larger logical blocks.
constexpr uint32_t DirectAlignment = 4096;

constexpr uint32_t DirectLength(uint32_t bytes)
{
    return (bytes + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
}

// SIGXFSZ among them turns a file-size limit into a short write.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGXFSZ,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

}  // namespace

alignas(DirectAlignment) static uint8_t readback[DirectLength(RecordBytes)];
static sigset_t heldmask;  // the mask before the hold
static bool held;

static int OpenDrive(uint8_t drive, int access, DeviceReport *report)
{
    if (!LookUpDevice(drive, report))
        return -1;
    int handle = open(report->path, access | O_LARGEFILE);
    if (handle == -1) {
        report->problem = DeviceUnopenable;
        report->error = errno;
    }
    return handle;
}

int OpenDeviceForLBAAccess(uint8_t drive)
{
    DeviceReport report;
    return OpenDrive(drive, O_RDWR, &report);
}

// Without O_NONBLOCK the open of a FIFO would wait for a writer, where
// pelmora's read-write open returns at once.
int OpenDeviceForReading(uint8_t drive, DeviceReport *report)
{
    return OpenDrive(drive, O_RDONLY | O_NONBLOCK, report);
}

bool LockDevice(int handle, bool exclusive)
{
    const timespec pause = {0, LockPauseNanoseconds};
    for (int attempt = 1;; attempt++) {
        if (flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == LockAttempts)
            return false;
        nanosleep(&pause, nullptr);
    }
}

static off_t OffsetOf(uint32_t lba)
{
    return off_t(uint64_t(lba) * BlockSizeInBytes);
}

static uint32_t TransferBytes(int count)
{
    return uint32_t(count) * BlockSizeInBytes;
}

ssize_t ReadLBABytes(uint32_t lba, void *buffer, int count, int handle)
{
    return pread(handle, buffer, TransferBytes(count), OffsetOf(lba));
}

bool ReadLBA(uint32_t lba, void *buffer, int count, int handle)
{
    return ReadLBABytes(lba, buffer, count, handle) == ssize_t(TransferBytes(count));
}

// A disk takes a write into the page cache; its errors show only at fsync.
bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    uint32_t bytes = TransferBytes(count);
    return pwrite(handle, buffer, bytes, OffsetOf(lba)) == ssize_t(bytes) && fsync(handle) == 0;
}

// After an fsync the cached pages are clean, so they can be dropped.
static void DropCachedPages(int handle, off_t offset, uint32_t bytes)
{
    struct stat status;
    if (fstat(handle, &status) == 0 && S_ISBLK(status.st_mode))
        (void)ioctl(handle, BLKFLSBUF, 0);
    else
        (void)posix_fadvise(handle, offset, off_t(bytes), POSIX_FADV_DONTNEED);
}

// Where neither way past the cache works, what the kernel returns is all
// there is to compare.
static ssize_t ReadPastCache(uint32_t lba, uint32_t bytes, int handle)
{
    if (fcntl(handle, F_SETFL, O_DIRECT) == 0) {
        ssize_t got = pread(handle, readback, DirectLength(bytes), OffsetOf(lba));
        if (got >= 0 || errno != EINVAL)
            return got;
        (void)fcntl(handle, F_SETFL, 0);
    }
    DropCachedPages(handle, OffsetOf(lba), bytes);
    return pread(handle, readback, bytes, OffsetOf(lba));
}

#ifdef __GLIBC__
// glibc's memcmp compares by vectors.
static bool SameSectors(const uint8_t *read, const uint8_t *written, uint32_t bytes)
{
    return memcmp(read, written, bytes) == 0;
}
#else
static unsigned long WordAt(const uint8_t *bytes)
{
    unsigned long word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// Other C libraries' memcmp may go a byte at a time all the way: sixteen
// words at a time here, over a whole number of sectors.
static bool SameSectors(const uint8_t *read, const uint8_t *written, uint32_t bytes)
{
    constexpr uint32_t Word = sizeof(unsigned long);
    constexpr uint32_t Stride = 16 * Word;
    static_assert(BlockSizeInBytes % Stride == 0);
    unsigned long differ = 0;
    for (const uint8_t *end = read + bytes; read < end; read += Stride, written += Stride)
        for (uint32_t at = 0; at < Stride; at += Word)
            differ |= WordAt(read + at) ^ WordAt(written + at);
    return differ == 0;
}
#endif

bool VerifyLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    uint32_t bytes = TransferBytes(count);
    bool same = count <= SectorsRead && ReadPastCache(lba, bytes, handle) >= ssize_t(bytes) &&
                SameSectors(readback, static_cast<const uint8_t *>(buffer), bytes);
    if (!same)
        (void)fcntl(handle, F_SETFL, 0);
    return same;
}

void HoldEndingSignals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : EndingSignals)
        sigaddset(&ending, signal);
    held = sigprocmask(SIG_BLOCK, &ending, &heldmask) == 0;
}

// The mask the process came with, whatever it blocked, goes on to the
// shutdown command.
void ReleaseEndingSignals()
{
    if (held)
        sigprocmask(SIG_SETMASK, &heldmask, nullptr);
    held = false;
}

// Ignoring a signal discards it where it waits.
void DropFileSizeSignal()
{
    (void)signal(SIGXFSZ, SIG_IGN);
}

int CloseDeviceForLBAAccess(int handle)
{
    return close(handle);
}

int OpenDiskForReading(const char *path)
{
    return open(path, O_RDONLY | O_NONBLOCK | O_LARGEFILE | O_CLOEXEC);
}

bool TryLockDevice(int handle, bool exclusive)
{
    return flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}
