// SPDX-License-Identifier: MIT
// The facts pelmora-show reports, each with its text label and JSON key
// from one table, in a fixed order.
#pragma once

#include <cstdint>

#include "drivemap.h"
#include "inspect.h"

// The drvmap.inf entry and the device, as far as the lookup got.
void ReportDevice(const DeviceReport &device);
// The records as stored, as far as the walk got.
void ReportFacts(const uint8_t *sectors, const Facts &facts);
// detail: why pelmora would fail, "" where it would not.
void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const Preview &preview,
                   const char *detail);
void ReportError(int exitCode, const char *message, const char *detail);

// What a selection code means: the text's words (an entry's number follows
// them) and JSON's word.
const char *MeaningWords(Meaning meaning);
const char *MeaningJSON(Meaning meaning);
