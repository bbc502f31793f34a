// SPDX-License-Identifier: MIT
// One pelmora run, in pelmora's order from the command line to the restart
// decision, carried out on a device given as a table of its operations:
// pelmora gives the disk; pelmora-show's preview gives a dry device that
// answers from what pelmora-show already knows and only records the writes.
// So the order of every check exists once, and a preview ends as the run
// would. Nothing here does I/O of its own.
#pragma once

#include <cstdint>

#include "bootrecords.h"
#include "commandline.h"
#include "messages.h"

// Every operation takes the device's own state, which its caller owns.
struct RunDevice {
    void *state;
    // The drive's device, for reading and writing.
    bool (*openReadWrite)(void *state);
    // The exclusive lock, waiting out brief holds.
    bool (*lock)(void *state);
    // Sectors 0 to 62.
    bool (*read)(void *state, uint8_t *sectors);
    // The first count sectors, from sector 0 on.
    bool (*write)(void *state, const uint8_t *sectors, int count);
    bool (*flush)(void *state);
    // Whether the device holds what sectors holds, read past any cache.
    bool (*readBack)(void *state, const uint8_t *sectors, int count);
    // After a failed write: the sectors as read written once more, flushed
    // and read back; true only when the device then holds them.
    bool (*putBack)(void *state, const uint8_t *sectors, int count);
    void (*close)(void *state);
};

// What a run came to, and what the reasons for its end need.
struct RunRecord {
    CommandLine parsed;
    BootRequest request;
    RunEnd end;
    RecordsResult records;  // RecordsOK where the run stopped before them
    RecordsWalk walk;
    uint8_t sectorsWritten;  // from sector 0 on, and read back as written; 0: none
    bool restart;
    bool restored;  // after a failed write: the sectors as read are back
    // Where the records refuse the request: the parm string's length, the
    // length the request needs, and the last byte it would change.
    uint8_t parmLength;
    uint32_t parmLengthNeeded;
    uint32_t lastChanged;
    // The ChangeableLength bytes at walk.entryAt + ChangeableAt as read.
    // The sectors to write and the sectors as read differ in these bytes
    // only, so that they make the one the other again; a second copy of all
    // the sectors would cost pelmora's portable build more instructions than
    // it may take.
    uint8_t asRead[ChangeableLength];
};

// buffer (BufferBytes) takes the joined command line, then the sectors
// read, which the run makes the sectors to write; after a failed write they
// are the sectors as read again. The device is closed on every path after
// it opened.
void CarryOutRun(int argc, char *const argv[], uint8_t *buffer, const RunDevice &device, RunRecord *run);
