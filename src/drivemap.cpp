// SPDX-License-Identifier: MIT
#include "drivemap.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pathtrust.h"

namespace {

constexpr char DriveMapName[] = "drvmap.inf";
constexpr char LineEnds[] = "\r\n";
constexpr char HexDigits[] = "0123456789abcdef";

}  // namespace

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
        return text[end] == '\0' ? DevicePathZero : DeviceFound;
    // Only a line end right after the bytes looked at ends the path there.
    bool more = got > looked && map[looked] != '\r' && map[looked] != '\n';
    return more ? DevicePathCut : DeviceFound;
}

// Run as root, drvmap.inf decides which device root reads and rewrites, so
// only a map that root alone can write may do that: anyone who can make a
// directory would otherwise choose the disk. Another user opens only what
// it may write anyway. The effective user comes from the auxiliary vector,
// which costs no system call.
static bool OnlyRootCanWrite(const struct stat &status)
{
    if (getauxval(AT_EUID) != 0)
        return true;
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A FIFO would wait for a writer, and a device is no map. Judged by the
// descriptor that is read, never by a second lookup of the name.
static DeviceProblem JudgeDriveMap(const struct stat &status, DeviceReport *report)
{
    report->mapOwner = status.st_uid;
    report->mapMode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
        report->error = EISDIR;
        return DriveMapUnreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        report->mapType = status.st_mode & S_IFMT;
        return DriveMapNotAFile;
    }
    if (!OnlyRootCanWrite(status))
        return DriveMapNotRoots;
    return DeviceFound;
}

// One read, of one byte more than is looked at, and only from a map that
// passes JudgeDriveMap.
static ssize_t ReadDriveMap(char *bytes, DeviceReport *report)
{
    int file = OpenDriveMapFile(DriveMapName, O_RDONLY | O_NONBLOCK, report);
    if (file == -1)
        return -1;
    struct stat status;
    ssize_t got = -1;
    if (fstat(file, &status) != 0) {
        report->problem = DriveMapUnreadable;
        report->error = errno;
    } else {
        report->problem = JudgeDriveMap(status, report);
    }
    if (report->problem == DeviceFound) {
        got = read(file, bytes, DriveMapReadBytes);
        report->problem = got < 0 ? DriveMapUnreadable : DeviceFound;
        report->error = got < 0 ? errno : 0;
    }
    close(file);
    return got;
}

bool LookUpDevice(uint8_t drive, DeviceReport *report)
{
    static char mappingbuffer[DriveMapReadBytes];
    *report = DeviceReport{};
    ssize_t got = ReadDriveMap(mappingbuffer, report);
    if (got < 0)
        return false;
    report->problem = FindDevicePath(mappingbuffer, size_t(got), drive, report);
    return report->problem == DeviceFound;
}
