// SPDX-License-Identifier: MIT
// The disk as pelmora's run device: drive 0x80 through drvmap.inf and the
// sector calls, with every signal held from just before the write until the
// device is closed. Nothing here prints.
#pragma once

#include <cstdint>

#include "run.h"

// The kernel's signal set, of all 64 signals: the C library's sigprocmask
// leaves out the real-time signals it keeps for itself (32 and 33 in glibc,
// 32 to 34 in musl), which end a process as any other.
using KernelSignals = uint64_t;

// The mask the process came with, while every signal is held.
struct HeldSignals {
    bool held;
    KernelSignals mask;
};

HeldSignals HoldSignals();
void ReleaseSignals(HeldSignals held);

struct DiskDevice {
    int handle;  // -1 until it opens
    HeldSignals signals;
};

// The operations on disk, which the caller owns for the whole run.
RunDevice DiskRunDevice(DiskDevice *disk);
