// SPDX-License-Identifier: MIT
// What pelmora would do with a command line: pelmora's own run, carried out
// on a dry device that answers pelmora's read-write open from what this
// process may do, gives the sectors pelmora-show has read, and keeps what
// would be written instead of writing it.
#pragma once

#include <cstdint>

#include "inspect.h"
#include "messages.h"
#include "run.h"

struct Preview {
    RunRecord run;
    int openError;          // errno: why pelmora's read-write open would fail
    ExitCode exitCode;
    const char *message;    // pelmora's message after its empty line
    StoredSelection after;  // in the sectors written, where the run writes
};

// What the dry device knows, and what it keeps.
struct DryDevice {
    const char *path;        // the device pelmora would open
    bool readOnly;           // a block device that refuses every write
    const uint8_t *sectors;  // sectors 0 to 62 as read
    uint8_t *after;          // RecordBytes: what the device would hold after the run
    int openError;
};

RunDevice DryRunDevice(DryDevice *dry);

// words[1..count-1] are pelmora's command line; buffer (BufferBytes) is the
// run's; device.after holds the sectors as the run would leave the device.
void PreviewCommandLine(int count, char *const words[], DryDevice *device, uint8_t *buffer,
                        Preview *preview);
