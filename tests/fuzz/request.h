// SPDX-License-Identifier: MIT
// A fuzz input is the sectors read. Sector 0, which the walk never
// interprets, also carries the selection to store: the number, then the
// identity and the file name as zero-padded texts of their full length.
#pragma once

#include <cstdint>

#include "records.h"

inline constexpr uint32_t RequestNumberAt = 0;
inline constexpr uint32_t RequestIdentityAt = 1;
inline constexpr uint32_t RequestFileNameAt = RequestIdentityAt + embr::IdentityChars;
inline constexpr uint32_t RequestEnd = RequestFileNameAt + embr::FileNameChars;
static_assert(RequestEnd <= embr::FirstHeaderAt, "the request lies in sector 0");
