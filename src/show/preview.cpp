// SPDX-License-Identifier: MIT
#include "preview.h"

#include <cstring>

#include "rwlba.h"

// Carries out a command line's run on memory in place of a disk. CarryOutRun calls the functions
// gathered by DryRunDevice, which get the DryDevice back as a void pointer: reads come from its
// sectors, writes go to its after. PreviewCommandLine prepares both, then draws the exit code, the
// message and the new selection from the run's record.
static DryDevice *Dry(void *state)
{
    return static_cast<DryDevice *>(state);
}

static uint32_t Bytes(int count)
{
    return uint32_t(count) * BlockSizeInBytes;
}

static bool OpenDry(void *state)
{
    Dry(state)->openError = WriteAccessError(Dry(state)->path);
    return Dry(state)->openError == 0;
}

// A lock that another program holds at the time of the run cannot be
// foreseen.
static bool LockDry(void *)
{
    return true;
}

static bool ReadDry(void *state, uint8_t *sectors)
{
    memcpy(sectors, Dry(state)->sectors, RecordBytes);
    return true;
}

static bool WriteDry(void *state, const uint8_t *sectors, int count)
{
    if (Dry(state)->readOnly)
        return false;
    // Covers the first count sectors only; what lies behind them stays as it was.
    memcpy(Dry(state)->after, sectors, Bytes(count));
    return true;
}

static bool FlushDry(void *)
{
    return true;
}

static bool ReadBackDry(void *state, const uint8_t *sectors, int count)
{
    return memcmp(Dry(state)->after, sectors, Bytes(count)) == 0;
}

static bool PutBackDry(void *state, const uint8_t *sectors, int count)
{
    (void)WriteDry(state, sectors, count);
    // The bytes decide, not the write: even on a read-only device this is true when after already
    // holds them.
    return ReadBackDry(state, sectors, count);
}

static void CloseDry(void *)
{
}

RunDevice DryRunDevice(DryDevice *dry)
{
    return RunDevice{dry,      OpenDry,     LockDry,    ReadDry, WriteDry,
                     FlushDry, ReadBackDry, PutBackDry, CloseDry};
}

// The walk is the run's: the change leaves every record the walk reads as
// it was.
void PreviewCommandLine(int count, char *const words[], DryDevice *device, uint8_t *buffer,
                        Preview *preview)
{
    *preview = Preview{};
    // Must come before the run, so that bytes it never writes compare as unchanged.
    memcpy(device->after, device->sectors, RecordBytes);
    device->openError = 0;
    CarryOutRun(count, words, buffer, DryRunDevice(device), &preview->run);
    const RunRecord &run = preview->run;
    preview->openError = device->openError;
    preview->exitCode = EndExitCode(run.end);
    preview->message = EndMessage(run.end, FirstWord(count, words));
    if (run.sectorsWritten != 0)
        LearnSelection(device->after, run.walk.entryAt, &preview->after);
}
