// SPDX-License-Identifier: MIT
// What udev knows of a disk, for the rule that names it whatever its kernel
// name: its ID_SERIAL, from udev's own database, and its /dev/disk/by-id
// link.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The most of a disk's entry in udev's database that is looked at: its
// links and its properties, a few KiB on any disk.
inline constexpr size_t UdevEntryBytes = 16384;

// The serial as udev's database holds it, or why there is none.
struct DiskSerial {
    const char *text;  // nullptr where there is none
    size_t length;
    const char *reason;  // why there is none, else nullptr
};

// The ID_SERIAL of the disk with device number number. It lasts until the
// next call.
DiskSerial UdevSerial(dev_t number);

// The path of the first link by name in /dev/disk/by-id that points at the
// disk, or nullptr. It lasts until the next call.
const char *ByIdPath(dev_t number);
