// SPDX-License-Identifier: MIT
// What the records say as they are stored, and what pelmora would do with
// a command line on them. Nothing here does I/O; offsets are into the
// sectors read.
#pragma once

#include <cstdint>

#include "bootrecords.h"
#include "commandline.h"
#include "messages.h"
#include "runplan.h"

enum Meaning {
    MeaningNothing,
    MeaningEntry,
    MeaningNone,
    MeaningShutdown,
    MeaningNext,
    MeaningIdentity,
};

// The fields of the EMBRL entry's parm string.
struct StoredSelection {
    uint8_t parmLength;
    bool holdsCode;  // the parm string reaches the selection code
    uint8_t code;
    Meaning meaning;
    uint32_t identityAt;           // the identity field
    uint32_t identityLength;       // up to its first zero byte
    uint32_t identityFieldLength;  // without its trailing zero bytes
    bool holdsFileName;            // the parm string has room for a file name
    uint32_t fileNameAt;
    uint32_t fileNameLength;  // up to its terminator or the parm string's end
    bool fileNameTerminated;
    uint32_t fileNameRoom;  // characters a new file name may have
};

struct Facts {
    RecordsResult result;
    RecordsWalk walk;
    StoredSelection selection;  // when the walk reached the EMBRL entry
};

void LearnFacts(const uint8_t *sectors, Facts *facts);

// What pelmora would do with a command line: the plan it would carry out,
// and what the report tells beside it.
struct Preview {
    CommandLine parsed;
    DeviceAccess access;
    RunPlan plan;
    ExitCode exitCode;
    const char *message;    // pelmora's message after its empty line
    StoredSelection after;  // in the sectors to write, where the plan writes
};

// changed receives a copy of sectors that pelmora's plan makes the sectors
// to write; the plan is the one pelmora makes.
void PreviewCommandLine(CommandLine parsed, const char *firstWord, const BootRequest &request,
                        DeviceAccess access, const uint8_t *sectors, uint8_t *changed,
                        Preview *preview);

// The first offset from from on where the two differ, or RecordBytes.
uint32_t NextChange(const uint8_t *before, const uint8_t *after, uint32_t from);

// Whether the table that a failed check looked for at at would run past
// the end of the sectors read.
bool TableCut(RecordsResult result, uint32_t at);
