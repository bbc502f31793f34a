// SPDX-License-Identifier: MIT
// The name by which a udev rule finds a disk whatever its kernel name: its
// ID_SERIAL, for a disk that udev has given a /dev/disk/by-id link.
#pragma once

#include <sys/types.h>

// The serial of the disk with device number number, whose node is device;
// nullptr where it has no by-id link or no serial can be told. udevadm's
// answer where it is installed, else the by-id link's name after its bus.
// It lasts until the next call.
const char *DiskSerial(const char *device, dev_t number);
