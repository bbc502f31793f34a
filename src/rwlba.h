// SPDX-License-Identifier: MIT
// Raw access to a BIOS drive: drvmap.inf names its device file, and runs
// of whole sectors are read and written at a sector address.
#pragma once

#include <cstdint>

inline constexpr uint16_t BlockSizeInBytes = 512;

// A descriptor open for reading and writing, or -1.
int OpenDeviceForLBAAccess(uint8_t drive);

// True only when all count sectors were transferred.
bool ReadLBA(uint32_t lba, void *buffer, int count, int handle);
// True only when all count sectors were written and have reached the device.
bool WriteLBA(uint32_t lba, const void *buffer, int count, int handle);

int CloseDeviceForLBAAccess(int handle);
