// SPDX-License-Identifier: MIT
#include "drivemap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char DriveMapName[] = "drvmap.inf";
constexpr char LineEnds[] = "\r\n";

}  // namespace

static char mapbytes[DriveMapReadBytes];

// The key is found anywhere in the text, inside a word or a comment too, and
// the text ends at its first zero byte. A path longer than a path may be, or
// one that runs on past the bytes looked at, is refused: opening what is
// left of it would write to some other file.
DeviceProblem FindDevicePath(const char *map, size_t got, uint8_t drive, DeviceReport *report)
{
    char text[DriveMapBytes + 1] = {};
    memcpy(text, map, got < size_t(DriveMapBytes) ? got : size_t(DriveMapBytes));
    bool cut = got == DriveMapReadBytes && strchr(LineEnds, map[DriveMapBytes]) == nullptr;
    char key[DriveKeyChars + 1];
    (void)snprintf(key, sizeof key, "%2x=", drive);
    const char *entry = strstr(text, key);
    if (entry == nullptr)
        return DriveEntryMissing;
    report->entry = uint32_t(entry - text);
    const char *start = entry + DriveKeyChars;
    size_t length = strcspn(start, LineEnds);
    memcpy(report->path, start, length < DevicePathChars ? length : DevicePathChars);
    if (length > DevicePathChars)
        return DevicePathTooLong;
    if (cut && start + length == text + DriveMapBytes)
        return DevicePathCut;
    return DeviceOpened;
}

// One read, of one byte more than is looked at.
static ssize_t ReadDriveMap()
{
    int file = open(DriveMapName, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return -1;
    ssize_t got = read(file, mapbytes, DriveMapReadBytes);
    int error = errno;
    close(file);
    errno = error;
    return got;
}

bool LookUpDevice(uint8_t drive, DeviceReport *report)
{
    *report = DeviceReport{};
    report->problem = DriveMapUnreadable;
    ssize_t got = ReadDriveMap();
    if (got < 0) {
        report->error = errno;
        return false;
    }
    report->problem = FindDevicePath(mapbytes, size_t(got), drive, report);
    return report->problem == DeviceOpened;
}
