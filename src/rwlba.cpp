// SPDX-License-Identifier: MIT
#include "rwlba.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

static_assert(sizeof(off_t) == 8, "sectors beyond 4 GiB need 64-bit file offsets");
static_assert(sizeof(bool) == 1);

namespace {

// udev holds its shared lock for a few milliseconds while it probes.
constexpr int LockAttempts = 100;
constexpr long LockPauseNanoseconds = 50L * 1000 * 1000;

}  // namespace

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

static bool SeekToSector(uint32_t lba, int handle)
{
    off_t offset = off_t(uint64_t(lba) * BlockSizeInBytes);
    return lseek(handle, offset, SEEK_SET) != -1;
}

static uint32_t TransferBytes(int count)
{
    return uint32_t(count) * BlockSizeInBytes;
}

ssize_t ReadLBABytes(uint32_t lba, void *buffer, int count, int handle)
{
    if (!SeekToSector(lba, handle))
        return -1;
    return read(handle, buffer, TransferBytes(count));
}

bool ReadLBA(uint32_t lba, void *buffer, int count, int handle)
{
    return ReadLBABytes(lba, buffer, count, handle) == ssize_t(TransferBytes(count));
}

// A disk takes a write into the page cache; its errors show only at fsync.
bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle)
{
    if (!SeekToSector(lba, handle))
        return false;
    uint32_t bytes = TransferBytes(count);
    return write(handle, buffer, bytes) == ssize_t(bytes) && fsync(handle) == 0;
}

int CloseDeviceForLBAAccess(int handle)
{
    return close(handle);
}
