// SPDX-License-Identifier: MIT
// drvmap.inf in the current directory: the device file of a BIOS drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devicereport.h"
#include "layout.h"

// The first hard disk, the only drive pelmora works on.
inline constexpr uint8_t BIOSDrive = 0x80;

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
