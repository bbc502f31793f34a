// SPDX-License-Identifier: MIT
// Raw access to a BIOS drive: its device file, named by drvmap.inf, and runs
// of whole sectors read and written at a sector address. Nothing here
// prints.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "drivemap.h"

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
// True only when the count sectors, read back past the page cache where the
// kernel and the device allow it, hold what buffer holds; at most
// SectorsRead. On success the descriptor may read past the cache from then
// on, which leaves it fit for closing only.
bool VerifyLBA(uint32_t lba, const void *buffer, int count, int handle);

// The signals that would end the process, and could stop a write between
// two pages, wait from HoldEndingSignals on; one that came meanwhile takes
// effect at ReleaseEndingSignals.
void HoldEndingSignals();
void ReleaseEndingSignals();
// A write past the file-size limit left SIGXFSZ waiting; after a failed
// write it is dropped, so that the failure is told as a write error.
void DropFileSizeSignal();

int CloseDeviceForLBAAccess(int handle);

// A disk's node opened for reading only, without waiting for media or a
// writer and with 64-bit offsets; -1 with errno.
int OpenDiskForReading(const char *path);
// One try at the BSD lock, never waiting; false with errno.
bool TryLockDevice(int handle, bool exclusive);
