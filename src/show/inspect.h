// SPDX-License-Identifier: MIT
// What the records say as they are stored. Nothing here does I/O; offsets
// are into the sectors read.
#pragma once

#include <cstdint>

#include "bootrecords.h"

enum Meaning {
    MeaningNothing,
    MeaningEntry,
    MeaningNone,
    MeaningShutdown,
    MeaningNext,
    MeaningIdentity,
};

// The file name's field: the parm string from the file name on, at most.
inline constexpr uint32_t FileNameFieldBytes = UINT8_MAX - ParmFileNameAt;

// The fields of the EMBRL entry's parm string, their bytes as stored.
struct StoredSelection {
    uint8_t parmLength;
    bool holdsCode;  // the parm string reaches the selection code
    uint8_t code;
    Meaning meaning;
    uint8_t identity[IdentityChars];  // the identity field
    uint32_t identityLength;          // up to its first zero byte
    uint32_t identityFieldLength;     // without its trailing zero bytes
    bool holdsFileName;               // the parm string has room for a file name
    uint8_t fileName[FileNameFieldBytes];
    uint32_t fileNameLength;  // up to its terminator or the parm string's end
    bool fileNameTerminated;
    uint32_t fileNameRoom;  // characters a new file name may have
};

struct StoredRecords {
    RecordsResult result;
    RecordsWalk walk;
    StoredSelection selection;  // when the walk reached the EMBRL entry
};

void LearnStoredRecords(const uint8_t *sectors, StoredRecords *facts);
// The selection in the entry at entry, which lies whole in the sectors.
void LearnSelection(const uint8_t *sectors, uint32_t entry, StoredSelection *stored);

// The first offset from from on where the two differ, or RecordBytes.
uint32_t NextChange(const uint8_t *before, const uint8_t *after, uint32_t from);

// Whether the table that a failed check looked for at at would run past
// the end of the sectors read.
bool TableCut(RecordsResult result, uint32_t at);
