// SPDX-License-Identifier: MIT
#include "run.h"

// Once the write has begun, a failure may have left some sectors new and
// some old, even half an entry: the sectors as read go back, checked by
// what the device then holds.
static RunEnd WriteBack(const RunDevice &device, uint8_t *sectors, uint8_t count, RunRecord *run)
{
    if (device.write(device.state, sectors, count) && device.flush(device.state) &&
        device.readBack(device.state, sectors, count)) {
        run->sectorsWritten = count;
        run->restart = !run->request.NoReboot;
        return EndDone;
    }
    RestoreChangeable(sectors, run->walk.entryAt, run->asRead);
    run->restored = device.putBack(device.state, sectors, count);
    return EndWriteError;
}

static void KeepRefusal(const uint8_t *sectors, RunRecord *run)
{
    uint32_t entry = run->walk.entryAt;
    run->parmLength = ByteAt(sectors, entry + EntryParmLengthAt);
    run->parmLengthNeeded = ParmLengthNeeded(run->request.AutoFileName);
    run->lastChanged = SelectionEnd(sectors, entry, run->request.AutoFileName) - 1;
}

// Every check comes before the single write.
static RunEnd UpdateDisk(const RunDevice &device, uint8_t *sectors, RunRecord *run)
{
    if (!device.read(device.state, sectors))
        return EndReadError;
    run->records = StoreBootRequest(sectors, run->request, &run->walk, run->asRead);
    if (run->records == ParmStringTooSmall || run->records == EntryOutsideWrite)
        KeepRefusal(sectors, run);
    if (run->records != RecordsOK)
        return RecordsEnd(run->records);
    return WriteBack(device, sectors, SectorsToWriteBack(run->walk.SectorsToWrite), run);
}

void CarryOutRun(int argc, char *const argv[], uint8_t *buffer, const RunDevice &device, RunRecord *run)
{
    *run = RunRecord{};
    run->records = RecordsOK;
    run->restored = true;
    run->parsed = ParseCommandLine(argc, argv, reinterpret_cast<char *>(buffer), &run->request);
    if (run->parsed != CommandRequest) {
        run->end = CommandLineEnd(run->parsed);
        return;
    }
    if (!device.openReadWrite(device.state)) {
        run->end = EndNoDevice;
        return;
    }
    run->end = device.lock(device.state) ? UpdateDisk(device, buffer, run) : EndDiskInUse;
    device.close(device.state);
}
