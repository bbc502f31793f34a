// SPDX-License-Identifier: MIT
// drvmap.inf in the current directory: the device file of a BIOS drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout.h"

// The first hard disk, the only drive pelmora works on.
inline constexpr uint8_t BIOSDrive = 0x80;

enum DeviceProblem {
    DeviceFound,
    DriveMapUnreadable,  // error: why drvmap.inf could not be opened
    DriveMapNotAFile,    // mapType: what drvmap.inf is instead
    DriveMapNotRoots,    // mapOwner, mapMode: run as root, a map others could write
    DriveMapLinked,      // run as root, drvmap.inf is a symbolic link
    DriveMapDirectoryNotRoots,  // placeOwner, placeMode: run as root, the current
                                // directory is one that others can change
    DriveEntryMissing,   // no key for the drive in the bytes looked at
    DevicePathTooLong,   // path: its first DevicePathChars characters
    DevicePathCut,       // the path reaches the end of the bytes looked at
    DevicePathZero,      // the path runs into a zero byte
    DevicePathNotRoots,  // place and its placeOwner, placeMode, placeLink: run
                         // as root, a directory or link on the way to the
                         // device that others could have pointed elsewhere
    DeviceUnopenable,    // error: why the device could not be opened
};

// The characters of a refused place on the way that are told.
inline constexpr size_t PlaceChars = 255;

// How the drive's device was looked up and opened.
struct DeviceReport {
    DeviceProblem problem;
    int error;                       // errno, where the problem has one
    unsigned mapType;                // drvmap.inf's st_mode & S_IFMT
    unsigned mapOwner;               // drvmap.inf's st_uid
    unsigned mapMode;                // drvmap.inf's permission bits
    uint32_t entry;                  // offset of the key in drvmap.inf
    char path[DevicePathChars + 1];  // the path as the entry gives it
    unsigned placeOwner;             // the refused place's st_uid
    unsigned placeMode;              // its permission bits
    bool placeLink;                  // a symbolic link, not a directory
    char place[PlaceChars + 1];      // its name as looked up, cut to PlaceChars
};

// The bytes of drvmap.inf that are read: those looked at, and one more that
// tells whether they end a line.
inline constexpr size_t DriveMapReadBytes = DriveMapBytes + 1;

// Looks drive up in the got bytes read from the start of drvmap.inf and
// fills in report's entry and path; DeviceFound when the path may be
// opened.
DeviceProblem FindDevicePath(const char *map, size_t got, uint8_t drive, DeviceReport *report);

// Reads drvmap.inf and looks drive up in it; false, with report saying why,
// when there is no path to open.
bool LookUpDevice(uint8_t drive, DeviceReport *report);
