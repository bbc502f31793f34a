// SPDX-License-Identifier: MIT
#include "rwlba.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

static_assert(sizeof(off_t) == 8, "sectors beyond 4 GiB need 64-bit file offsets");
static_assert(sizeof(bool) == 1);

namespace {

constexpr char DriveMapName[] = "drvmap.inf";
constexpr int KeyChars = 3;        // "80="
constexpr int PathChars = DevicePathChars;
constexpr char LineEnds[] = "\r\n";

// udev holds its shared lock for a few milliseconds while it probes.
constexpr int LockAttempts = 100;
constexpr long LockPauseNanoseconds = 50L * 1000 * 1000;

}  // namespace

static char mappingbuffer[DriveMapBytes + 1];
// drvmap.inf goes on past the cached bytes without a line end right there,
// so a path that reaches the end of the cache may be longer than it shows.
static bool mappingcut;

static bool LoadDriveMap()
{
    int file = open(DriveMapName, O_RDONLY);
    if (file == -1)
        return false;
    // One byte more than is cached, to tell whether the cached text ends a line.
    ssize_t got = read(file, mappingbuffer, sizeof mappingbuffer);
    int error = errno;
    close(file);
    errno = error;
    if (got < 0)
        return false;
    char following = mappingbuffer[DriveMapBytes];
    mappingcut = got == ssize_t(sizeof mappingbuffer) && strchr(LineEnds, following) == nullptr;
    mappingbuffer[DriveMapBytes] = '\0';
    return true;
}

// The path of the entry for key, refused when it is longer than a path may
// be: opening what is left of a cut path would write to some other file.
static DeviceProblem FindDevicePath(const char *key, DeviceReport *report)
{
    const char *entry = strstr(mappingbuffer, key);
    if (entry == nullptr)
        return DriveEntryMissing;
    report->entry = uint32_t(entry - mappingbuffer);
    const char *start = entry + KeyChars;
    size_t length = strcspn(start, LineEnds);
    memcpy(report->path, start, length < PathChars ? length : PathChars);
    if (length > PathChars)
        return DevicePathTooLong;
    if (mappingcut && start + length == mappingbuffer + DriveMapBytes)
        return DevicePathCut;
    return DeviceOpened;
}

static int OpenDrive(uint8_t drive, int access, DeviceReport *report)
{
    *report = DeviceReport{DriveMapUnreadable, 0, 0, {}};
    if (mappingbuffer[0] == '\0' && !LoadDriveMap()) {
        report->error = errno;
        return -1;
    }
    char key[KeyChars + 1];
    (void)snprintf(key, sizeof key, "%2x=", drive);
    report->problem = FindDevicePath(key, report);
    if (report->problem != DeviceOpened)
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
