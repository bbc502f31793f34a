// SPDX-License-Identifier: MIT
#include "diskdevice.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "drivemap.h"
#include "rwlba.h"

static_assert(_NSIG - 1 == 8 * sizeof(KernelSignals));

// Held from just before the write until the device is closed, no signal
// stops the run between two pages of an entry; one that came meanwhile
// takes effect at the release. The mask the process came with, whatever it
// blocked, goes on to the shutdown command.
HeldSignals HoldSignals()
{
    const KernelSignals every = ~KernelSignals(0);
    HeldSignals held = {false, 0};
    held.held = syscall(SYS_rt_sigprocmask, SIG_BLOCK, &every, &held.mask, sizeof every) == 0;
    return held;
}

void ReleaseSignals(HeldSignals held)
{
    if (held.held)
        (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &held.mask, nullptr, sizeof held.mask);
}

static DiskDevice *Disk(void *state)
{
    return static_cast<DiskDevice *>(state);
}

static bool OpenDisk(void *state)
{
    Disk(state)->handle = OpenDeviceForLBAAccess(BIOSDrive);
    return Disk(state)->handle != -1;
}

static bool LockDisk(void *state)
{
    return LockDevice(Disk(state)->handle, true);
}

static bool ReadDisk(void *state, uint8_t *sectors)
{
    return ReadLBA(0, sectors, SectorsRead, Disk(state)->handle);
}

static bool WriteDisk(void *state, const uint8_t *sectors, int count)
{
    Disk(state)->signals = HoldSignals();
    return WriteLBA(0, sectors, count, Disk(state)->handle);
}

static bool FlushDisk(void *state)
{
    return FlushLBA(Disk(state)->handle);
}

static bool ReadBackDisk(void *state, const uint8_t *sectors, int count)
{
    return VerifyLBA(0, sectors, count, Disk(state)->handle);
}

// A write past the file-size limit leaves SIGXFSZ waiting: it is dropped
// here, since ignoring a signal discards it where it waits, so that the
// failure is told as a write error.
static bool PutBackDisk(void *state, const uint8_t *sectors, int count)
{
    bool restored = PutBackLBA(0, sectors, count, Disk(state)->handle);
    (void)signal(SIGXFSZ, SIG_IGN);
    return restored;
}

// The lock goes with the descriptor, before any signal held meanwhile
// takes effect.
static void CloseDisk(void *state)
{
    CloseDeviceForLBAAccess(Disk(state)->handle);
    ReleaseSignals(Disk(state)->signals);
    Disk(state)->signals.held = false;
}

RunDevice DiskRunDevice(DiskDevice *disk)
{
    return RunDevice{disk,      OpenDisk,     LockDisk,    ReadDisk, WriteDisk,
                     FlushDisk, ReadBackDisk, PutBackDisk, CloseDisk};
}
