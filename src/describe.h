// SPDX-License-Identifier: MIT
// The facts pelmora-show reports, each with its text label and JSON key, in
// a fixed order, and the words that say why something failed where pelmora
// has one fixed message.
#pragma once

#include <cstdint>

#include "inspect.h"
#include "rwlba.h"

// The drvmap.inf entry and the device, as far as the lookup got.
void ReportDevice(const DeviceReport &device);
// The records as stored, as far as the walk got.
void ReportFacts(const uint8_t *sectors, const Facts &facts);
// detail: why pelmora would fail, "" where it would not.
void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const Preview &preview,
                   const char *detail);
void ReportError(int exitCode, const char *message, const char *detail);

// Each returns a text that lasts until the next call of any of them; raw
// bytes from drvmap.inf stay raw in it, for the writer to escape.
const char *DescribeDevice(const DeviceReport &device, const char *directory);
const char *DescribeLock(const DeviceReport &device);
const char *DescribeRead(const DeviceReport &device, ssize_t got, int error);
const char *DescribeSave(const char *file, int error);
const char *DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                            const BootRequest &request);
const char *DescribePreview(const uint8_t *sectors, const Preview &preview,
                            const DeviceReport &device, const BootRequest &request);
