// SPDX-License-Identifier: MIT
// Raw access to a BIOS drive: its device file, named by drvmap.inf, and runs
// of whole sectors read and written at a sector address. Nothing here
// prints.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "drivemap.h"

// A descriptor open for reading and writing, or -1. Run as root, drvmap.inf
// and the device are taken only by ways that root alone can change
// (pathtrust.h), for this open and the next alike.
int OpenDeviceForLBAAccess(uint8_t drive);
// The same lookup, opened as OpenPathForReading opens; the report says what
// happened. A directory is refused as the read-write open refuses it, and
// anything but a disk or a file then reads with waiting, as pelmora's reads
// do.
int OpenDeviceForReading(uint8_t drive, DeviceReport *report);
// A disk opened for reading only and without waiting, so that a drive
// without media answers at once: the descriptor, or -1 with errno.
int OpenPathForReading(const char *path);

// 0 when this process may open path for writing, else the errno why not.
int WriteAccessError(const char *path);
// Whether the device is a block device that refuses every write, which a
// read-write open does not tell.
bool DeviceReadOnly(int handle);

// One try at the BSD lock that partitioners and udev honour; false, with
// errno, when it is not had (EWOULDBLOCK: another program holds it).
bool TryLockDevice(int handle, bool exclusive);
// The same lock, waiting out udev's brief holds; false, with errno, when
// the disk stays locked.
bool LockDevice(int handle, bool exclusive);

// True only when all count sectors were transferred.
bool ReadLBA(uint32_t lba, void *buffer, int count, int handle);
// The same read, giving the number of bytes that came, or -1 with errno.
ssize_t ReadLBABytes(uint32_t lba, void *buffer, int count, int handle);
// True only when all count sectors were taken; a disk may still refuse
// them at FlushLBA.
bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle);
// True only when what was written has reached the device.
bool FlushLBA(int handle);
// True only when the count sectors, read back past the page cache where the
// kernel and the device allow it, hold what buffer holds; at most
// SectorsRead. For a descriptor of OpenDeviceForLBAAccess, which it may
// leave reading past the cache.
bool VerifyLBA(uint32_t lba, const void *buffer, int count, int handle);
// After a failed write: writes the count sectors once more, flushes them
// and reads them back; true only when the device then holds what buffer
// holds. The write's own count does not decide, since a file-size limit
// cuts it where it cut the write before while every byte is back all the
// same. A descriptor left reading past the cache is first made to write
// through it again.
bool PutBackLBA(uint32_t lba, const void *buffer, int count, int handle);

int CloseDeviceForLBAAccess(int handle);
