// SPDX-License-Identifier: MIT
// The words that say why something failed where pelmora has one fixed
// message: which file, which byte, which errno.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "bootrecords.h"
#include "drivemap.h"
#include "inspect.h"

// Each returns a text that lasts until the next call of any of them; raw
// bytes from drvmap.inf stay raw in it, for the writer to escape.
const char *DescribeDevice(const DeviceReport &device, const char *directory);
// error: the errno of the lock that failed.
const char *DescribeLock(const DeviceReport &device, int error);
const char *DescribeRead(const DeviceReport &device, ssize_t got, int error);
const char *DescribeSave(const char *file, int error);
const char *DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                            const BootRequest &request);
const char *DescribePreview(const uint8_t *sectors, const Preview &preview,
                            const DeviceReport &device, const BootRequest &request);

// The last text described, escaped for a terminal as the text output
// escapes: its quoted texts with their quotes escaped too.
const char *DescribedEscaped();
