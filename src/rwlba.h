// SPDX-License-Identifier: MIT
// Raw access to a BIOS drive: drvmap.inf names its device file, and runs
// of whole sectors are read and written at a sector address.
#pragma once

#include <sys/types.h>

#include <cstdint>

inline constexpr uint16_t BlockSizeInBytes = 512;
inline constexpr int DevicePathChars = 39;
inline constexpr int DriveMapBytes = 119;  // how much of drvmap.inf is ever looked at

enum DeviceProblem {
    DeviceOpened,
    DriveMapUnreadable,  // error: why drvmap.inf could not be opened
    DriveEntryMissing,   // no key for the drive in the cached text
    DevicePathTooLong,   // path: its first DevicePathChars characters
    DevicePathCut,       // the path reaches the end of the cached text
    DeviceUnopenable,    // error: why the device could not be opened
};

// How the drive's device was looked up and opened.
struct DeviceReport {
    DeviceProblem problem;
    int error;                         // errno, where the problem has one
    uint32_t entry;                    // offset of the key in drvmap.inf
    char path[DevicePathChars + 1];    // the path as the entry gives it
};

// A descriptor open for reading and writing, or -1.
int OpenDeviceForLBAAccess(uint8_t drive);
// The same lookup, opened for reading only and without waiting; the report
// says what happened.
int OpenDeviceForReading(uint8_t drive, DeviceReport *report);

// Takes the BSD lock that partitioners and udev honour, waiting out their
// brief holds; false when the disk stays locked.
bool LockDevice(int handle, bool exclusive);

// True only when all count sectors were transferred.
bool ReadLBA(uint32_t lba, void *buffer, int count, int handle);
// The same read, giving the number of bytes that came, or -1 with errno.
ssize_t ReadLBABytes(uint32_t lba, void *buffer, int count, int handle);
// True only when all count sectors were written and have reached the device.
bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle);

int CloseDeviceForLBAAccess(int handle);
