// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "bootrecords.h"

// changed: room for a copy of the RecordBytes sectors.
void FuzzShow(const uint8_t *sectors, uint8_t *changed, const BootRequest &request, bool json);
