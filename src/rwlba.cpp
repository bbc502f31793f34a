// SPDX-License-Identifier: MIT
#include "rwlba.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "pathtrust.h"

static_assert(sizeof(off_t) == 8, "sectors beyond 4 GiB need 64-bit file offsets");
static_assert(sizeof(bool) == 1);

namespace {

// udev holds its shared lock for a few milliseconds while it probes.
constexpr int LockAttempts = 100;
constexpr long LockPauseNanoseconds = 50L * 1000 * 1000;

// Reads past the page cache want an aligned buffer and length; no disk
// has larger logical blocks.
constexpr uint32_t DirectAlignment = 4096;

constexpr int DiskReadingFlags = O_RDONLY | O_NONBLOCK | O_LARGEFILE | O_CLOEXEC;

constexpr uint32_t DirectLength(uint32_t bytes)
{
    return (bytes + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
}

}  // namespace

alignas(DirectAlignment) static uint8_t readback[DirectLength(RecordBytes)];

static void Unopenable(DeviceReport *report, int error)
{
    report->problem = DeviceUnopenable;
    report->error = error;
}

int OpenDeviceForLBAAccess(uint8_t drive)
{
    DeviceReport report;
    if (!LookUpDevice(drive, &report))
        return -1;
    return OpenDevicePath(report.path, O_RDWR | O_LARGEFILE, &report);
}

int OpenPathForReading(const char *path)
{
    return open(path, DiskReadingFlags);
}

// Without O_NONBLOCK the open of a FIFO would wait for a writer, where
// pelmora's read-write open returns at once; once open, a FIFO or a
// character device waits for its data as it would for pelmora.
int OpenDeviceForReading(uint8_t drive, DeviceReport *report)
{
    if (!LookUpDevice(drive, report))
        return -1;
    int handle = OpenDevicePath(report->path, DiskReadingFlags, report);
    struct stat status;
    if (handle == -1 && report->problem == DevicePathNotRoots)
        return -1;
    if (handle == -1 || fstat(handle, &status) != 0) {
        Unopenable(report, errno);
        if (handle != -1)
            close(handle);
        return -1;
    }
    if (S_ISDIR(status.st_mode)) {
        close(handle);
        Unopenable(report, EISDIR);
        return -1;
    }
    int flags = fcntl(handle, F_GETFL);
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && flags != -1)
        (void)fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

// Kernels before 2.6.16 have no faccessat; there the real ids count, which
// are the effective ones unless the program is made set-user-ID.
int WriteAccessError(const char *path)
{
    int result = faccessat(AT_FDCWD, path, W_OK, AT_EACCESS);
    if (result != 0 && errno == ENOSYS)
        result = access(path, W_OK);
    return result == 0 ? 0 : errno;
}

bool DeviceReadOnly(int handle)
{
    struct stat status;
    int readOnly = 0;
    return fstat(handle, &status) == 0 && S_ISBLK(status.st_mode) &&
           ioctl(handle, BLKROGET, &readOnly) == 0 && readOnly != 0;
}

bool TryLockDevice(int handle, bool exclusive)
{
    return flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

bool LockDevice(int handle, bool exclusive)
{
    const timespec pause = {0, LockPauseNanoseconds};
    for (int attempt = 1;; attempt++) {
        if (TryLockDevice(handle, exclusive))
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == LockAttempts)
            return false;
        int error = errno;
        nanosleep(&pause, nullptr);
        errno = error;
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

bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    uint32_t bytes = TransferBytes(count);
    return pwrite(handle, buffer, bytes, OffsetOf(lba)) == ssize_t(bytes);
}

// A disk takes a write into the page cache; its errors show only here.
bool FlushLBA(int handle)
{
    return fsync(handle) == 0;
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

// OpenDeviceForLBAAccess sets none of the status flags that F_SETFL
// changes, so O_DIRECT alone is set, and nothing again unless the read
// past the cache is refused: what follows a read-back is a close, or
// PutBackLBA, which clears O_DIRECT itself. Where neither way past the
// cache works, what the kernel returns is all there is to compare.
static ssize_t ReadPastCache(uint32_t lba, uint32_t bytes, int handle)
{
    if (fcntl(handle, F_SETFL, O_DIRECT) == 0) {
        ssize_t got = pread(handle, readback, DirectLength(bytes), OffsetOf(lba));
        if (got >= 0 || errno != EINVAL)
            return got;
        if (fcntl(handle, F_SETFL, 0) != 0)
            return -1;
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
static unsigned long LongAt(const uint8_t *bytes)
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
            differ |= LongAt(read + at) ^ LongAt(written + at);
    return differ == 0;
}
#endif

bool VerifyLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    uint32_t bytes = TransferBytes(count);
    return count <= SectorsRead && ReadPastCache(lba, bytes, handle) >= ssize_t(bytes) &&
           SameSectors(readback, static_cast<const uint8_t *>(buffer), bytes);
}

// An unaligned buffer cannot be written past the cache.
static bool WritesThroughCache(int handle)
{
    int flags = fcntl(handle, F_GETFL);
    if (flags == -1)
        return false;
    return (flags & O_DIRECT) == 0 || fcntl(handle, F_SETFL, flags & ~O_DIRECT) == 0;
}

bool PutBackLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    if (!WritesThroughCache(handle))
        return false;
    ssize_t written = pwrite(handle, buffer, TransferBytes(count), OffsetOf(lba));
    static_cast<void>(written);
    return fsync(handle) == 0 && VerifyLBA(lba, buffer, count, handle);
}

int CloseDeviceForLBAAccess(int handle)
{
    return close(handle);
}
