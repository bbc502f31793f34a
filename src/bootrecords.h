// SPDX-License-Identifier: MIT
// The boot manager's records in the first sectors of the disk: the walk
// from the EMBR header to the EMBRL entry, and the selection stored there.
// Everything here edits the sectors in memory and does no I/O.
#pragma once

#include <cstdint>

#include "rwlba.h"

inline constexpr int SectorsRead = 63;
inline constexpr uint32_t RecordBytes = SectorsRead * BlockSizeInBytes;

inline constexpr int IdentityChars = 25;
inline constexpr int FileNameChars = 63;

enum WalkResult {
    EMBRLFound,
    EMBRNotFound,
    MPTNotFound,
    MBFTNotFound,
    MDTNotFound,
    EMBRLNotFound,
};

// sectors holds the RecordBytes read from sector 0 on; nothing outside
// them is touched. On success entry is the offset of the EMBRL entry and
// sectorsToWrite the header's count as stored.
WalkResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite);

// False, with nothing changed, when the parm string is too small.
bool ApplyBootSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                        const char *ActiveDesc, const char *AutoFileName);

// One past the last byte that ApplyBootSelection changes.
uint32_t SelectionEnd(const uint8_t *sectors, uint32_t entry, const char *AutoFileName);

// The number of sectors from sector 0 to write back, from the header's count.
uint8_t SectorsToWriteBack(uint8_t stored);
