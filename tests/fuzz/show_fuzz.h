// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "bootrecords.h"

// after: room for what the device would hold, RecordBytes.
void FuzzShow(const uint8_t *sectors, uint8_t *after, const BootRequest &request, bool json);
