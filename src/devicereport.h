// SPDX-License-Identifier: MIT
// How the drive's device was looked up and opened: what drvmap.inf gave,
// and why no device was opened where none was, for pelmora-show to tell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout.h"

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
