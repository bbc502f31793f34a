// SPDX-License-Identifier: MIT
// The words that say why something failed where pelmora has one fixed
// message: which file, which byte, which errno.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "bootrecords.h"
#include "drivemap.h"
#include "output.h"
#include "preview.h"

// Each fills in detail; its texts point into the arguments, which must
// last until it is written.
void DescribeDevice(const DeviceReport &device, const char *directory, Detail *detail);
// error: the errno of the lock that failed.
void DescribeLock(const DeviceReport &device, int error, Detail *detail);
void DescribeRead(const DeviceReport &device, ssize_t got, int error, Detail *detail);
void DescribeSave(const char *file, int error, Detail *detail);
// Where the walk stopped, for the records as stored.
void DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                     Detail *detail);
// Why the previewed run would fail; no parts where it would not.
void DescribePreview(const uint8_t *sectors, const Preview &preview, const DeviceReport &device,
                     Detail *detail);
