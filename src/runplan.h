// SPDX-License-Identifier: MIT
// A run decided before anything is written, from what pelmora knows by
// then: the command line's result, the request, the sectors as read and
// whether the device can be written. pelmora carries the plan out;
// pelmora-show reports it and writes nothing. Nothing here does I/O.
#pragma once

#include <cstdint>

#include "bootrecords.h"
#include "commandline.h"
#include "messages.h"

// Whether pelmora could write the device. For pelmora itself both are
// known by its own read-write open and lock, which succeeded.
struct DeviceAccess {
    int openError;  // errno: the read-write open would fail
    bool readOnly;  // the device opens, but refuses every write
};

struct RunPlan {
    RunEnd end;             // the row of the outcome table, where every write succeeds
    RecordsResult records;  // the records' checks, RecordsOK where the run stops before them
    RecordsWalk walk;
    uint8_t sectorsToWrite;  // from sector 0 on; 0 where nothing is written
    bool restart;
    // The ChangeableLength bytes at walk.entryAt + ChangeableAt as read.
    // The sectors to write and the sectors as read differ in these bytes
    // only, so that RestoreSectors makes the one the other again; a second
    // copy of all the sectors would cost pelmora's portable build more
    // instructions than it may take.
    uint8_t asRead[ChangeableLength];
};

// sectors holds the RecordBytes read from sector 0 on and becomes the
// sectors to write: where the plan writes, the change has been made in
// them. Where parsed is not CommandRequest, or the open would fail, they
// are not looked at.
void PlanRun(CommandLine parsed, const BootRequest &request, DeviceAccess access,
             uint8_t *sectors, RunPlan *plan);

// Makes the planned sectors the sectors as read again.
void RestoreSectors(uint8_t *sectors, const RunPlan &plan);
