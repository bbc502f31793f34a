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
#include "inspect.h"
#include "output.h"
#include "preview.h"
#include "report.h"
#include "sink.h"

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

// What the dry device would hold differs from the sectors as read only
// where the run writes, and putting back what the run kept makes it the
// sectors as read again.
void CheckPreview(const uint8_t *sectors, uint8_t *after, const Preview &preview,
                  const char *firstWord)
{
    const RunRecord &run = preview.run;
    bool differs = memcmp(sectors, after, RecordBytes) != 0;
    Check(!differs || run.end == EndDone);
    Check((run.sectorsWritten != 0) == (run.end == EndDone));
    Check(run.end != EndDone || run.records == RecordsOK);
    Check(preview.exitCode == EndExitCode(run.end));
    Check(strcmp(preview.message, EndMessage(run.end, firstWord)) == 0);
    if (run.sectorsWritten != 0) {
        RestoreChangeable(after, run.walk.entryAt, run.asRead);
        Check(memcmp(sectors, after, RecordBytes) == 0);
    }
}

// The request as a pelmora command line: its number, or its identity, and
// its file name after "/ims=".
void CommandWords(const BootRequest &request, char *text, char *words[2])
{
    Sink line = TextSink(text, BufferBytes);
    if (request.SelectionNumber != 0)
        PutNumber(&line, request.SelectionNumber);
    else
        PutBytes(&line, request.ActiveDesc, strnlen(request.ActiveDesc, IdentityChars));
    if (request.AutoFileName[0] != '\0') {
        Put(&line, "/ims=");
        Put(&line, request.AutoFileName);
    }
    words[0] = const_cast<char *>("pelmora");
    words[1] = const_cast<char *>(SinkText(&line));
}

}  // namespace

void FuzzShow(const uint8_t *sectors, uint8_t *after, const BootRequest &request, bool json)
{
    static char text[BufferBytes];
    static uint8_t runbuffer[BufferBytes];
    SilenceStandardOutput();
    DeviceReport device{};
    strcpy(device.path, "/dev/null");
    StoredRecords facts;
    LearnStoredRecords(sectors, &facts);
    OutputStart(json ? OutputAsJSON : OutputAsText);
    ReportStored(facts);
    Detail detail;
    DescribeRecords(sectors, facts.result, facts.walk, &detail);
    char *words[2];
    CommandWords(request, text, words);
    DryDevice dry = {device.path, false, sectors, after, 0};
    Preview preview;
    PreviewCommandLine(2, words, &dry, runbuffer, &preview);
    DescribePreview(sectors, preview, device, &detail);
    Check(detail.count < DetailParts);
    ReportPreview(sectors, after, facts, preview, detail);
    (void)OutputFinish();
    CheckPreview(sectors, after, preview, words[1]);
}
