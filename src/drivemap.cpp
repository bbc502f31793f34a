// SPDX-License-Identifier: MIT
#include "drivemap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char DriveMapName[] = "drvmap.inf";
constexpr char LineEnds[] = "\r\n";
constexpr char HexDigits[] = "0123456789abcdef";

}  // namespace

static char mapbytes[DriveMapReadBytes];

// The drive in lower-case hexadecimal, at least two characters wide and
// padded with blanks, then "=": "80=", and " 5=" for drive 5.
static void DriveKey(uint8_t drive, char key[DriveKeyChars + 1])
{
    key[0] = drive >= 0x10 ? HexDigits[drive >> 4] : ' ';
    key[1] = HexDigits[drive & 0xF];
    key[2] = '=';
    key[3] = '\0';
}

// The key is found anywhere in the text, inside a word or a comment too, and
// the text ends at its first zero byte. A path longer than a path may be, or
// one that runs on past the bytes looked at or into a zero byte, is refused:
// opening what is left of it would write to some other file.
DeviceProblem FindDevicePath(const char *map, size_t got, uint8_t drive, DeviceReport *report)
{
    char text[DriveMapBytes + 1] = {};
    size_t looked = got < size_t(DriveMapBytes) ? got : size_t(DriveMapBytes);
    memcpy(text, map, looked);
    char key[DriveKeyChars + 1];
    DriveKey(drive, key);
    const char *entry = strstr(text, key);
    if (entry == nullptr)
        return DriveEntryMissing;
    report->entry = uint32_t(entry - text);
    const char *start = entry + DriveKeyChars;
    size_t length = strcspn(start, LineEnds);
    memcpy(report->path, start, length < DevicePathChars ? length : DevicePathChars);
    if (length > DevicePathChars)
        return DevicePathTooLong;
    size_t end = size_t(start + length - text);
    if (end < looked)
        return text[end] == '\0' ? DevicePathZero : DeviceOpened;
    // Only a line end right after the bytes looked at ends the path there.
    bool more = got > looked && map[looked] != '\r' && map[looked] != '\n';
    return more ? DevicePathCut : DeviceOpened;
}

// One read, of one byte more than is looked at, and only from a plain file:
// a FIFO would wait for a writer, and a device is no map.
static ssize_t ReadDriveMap(DeviceReport *report)
{
    int file = open(DriveMapName, O_RDONLY | O_NONBLOCK);
    if (file == -1)
        return -1;
    struct stat status = {};  // mode 0 where fstat fails: errno tells why
    ssize_t got = -1;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode))
        got = read(file, mapbytes, DriveMapReadBytes);
    else if (S_ISDIR(status.st_mode))
        errno = EISDIR;
    else
        report->mapType = status.st_mode & S_IFMT;
    int error = errno;
    close(file);
    errno = error;
    return got;
}

bool LookUpDevice(uint8_t drive, DeviceReport *report)
{
    *report = DeviceReport{};
    ssize_t got = ReadDriveMap(report);
    if (got < 0) {
        report->problem = report->mapType != 0 ? DriveMapNotAFile : DriveMapUnreadable;
        report->error = errno;
        return false;
    }
    report->problem = FindDevicePath(mapbytes, size_t(got), drive, report);
    return report->problem == DeviceOpened;
}
