// SPDX-License-Identifier: MIT
// pelmora-show's side of the fuzz target: the facts, the preview and the
// words for both, on the same arbitrary sectors and request, in both
// formats. Its output goes to /dev/null; a sanitizer or a check here stops
// the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "diagnoses.h"
#include "facts.h"
#include "inspect.h"
#include "report.h"

#include "show_fuzz.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        abort();
}

// Writes go nowhere, and a failed write must not end the run.
void SilenceStandardOutput()
{
    static bool silenced = false;
    int null = silenced ? -1 : open("/dev/null", O_WRONLY);
    if (null != -1) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    silenced = true;
}

// The preview's copy holds the change exactly where the run would make one,
// and putting back what the plan kept makes it the sectors as read.
void CheckPreview(const uint8_t *sectors, uint8_t *changed, const Preview &preview)
{
    const RunPlan &plan = preview.plan;
    bool differs = memcmp(sectors, changed, RecordBytes) != 0;
    Check(!differs || plan.records == RecordsOK);
    Check((plan.sectorsToWrite != 0) == (plan.records == RecordsOK));
    Check(preview.exitCode == EndExitCode(plan.end));
    Check(strcmp(preview.message, EndMessage(plan.end)) == 0);
    if (plan.sectorsToWrite != 0) {
        RestoreSectors(changed, plan);
        Check(memcmp(sectors, changed, RecordBytes) == 0);
    }
}

}  // namespace

void FuzzShow(const uint8_t *sectors, uint8_t *changed, const BootRequest &request, bool json)
{
    SilenceStandardOutput();
    DeviceReport device{};
    strcpy(device.path, "disk.img");
    Facts facts;
    LearnFacts(sectors, &facts);
    ReportStart(json ? ReportAsJSON : ReportAsText);
    ReportFacts(sectors, facts);
    (void)DescribeRecords(sectors, facts.result, facts.walk, request);
    Preview preview;
    PreviewCommandLine(CommandRequest, "", request, DeviceAccess{}, sectors, changed, &preview);
    const char *detail = DescribePreview(sectors, preview, device, request);
    Check(strlen(DescribedEscaped()) >= strlen(detail));
    ReportPreview(sectors, changed, facts, preview, detail);
    (void)ReportFinish();
    CheckPreview(sectors, changed, preview);
}
