// SPDX-License-Identifier: MIT
#include "runplan.h"

#include <cstring>

// The checks in pelmora's order: the command line, the read-write open,
// the records, then the write itself. A lock held at the time of the run,
// and a write that fails for another reason, cannot be foreseen here.
static RunEnd Decide(CommandLine parsed, const BootRequest &request, DeviceAccess access,
                     uint8_t *sectors, RunPlan *plan)
{
    if (parsed != CommandRequest)
        return CommandLineEnd(parsed);
    if (access.openError != 0)
        return EndNoDevice;
    plan->records = StoreBootRequest(sectors, request, &plan->walk, plan->asRead);
    if (plan->records != RecordsOK)
        return RecordsEnd(plan->records);
    if (access.readOnly) {
        RestoreSectors(sectors, *plan);
        return EndWriteError;
    }
    plan->sectorsToWrite = SectorsToWriteBack(plan->walk.SectorsToWrite);
    plan->restart = !request.NoReboot;
    return EndDone;
}

void PlanRun(CommandLine parsed, const BootRequest &request, DeviceAccess access,
             uint8_t *sectors, RunPlan *plan)
{
    *plan = RunPlan{};
    plan->records = RecordsOK;
    plan->end = Decide(parsed, request, access, sectors, plan);
}

void RestoreSectors(uint8_t *sectors, const RunPlan &plan)
{
    RestoreChangeable(sectors, plan.walk.entryAt, plan.asRead);
}
