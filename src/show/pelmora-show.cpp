// SPDX-License-Identifier: MIT
// pelmora-show: what the boot manager on the first BIOS hard disk will start
// next, and what a pelmora command line would change there; with --scan,
// which of the machine's disks holds the boot manager's records. Disks are
// only ever opened for reading.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bootrecords.h"
#include "commandline.h"
#include "diagnoses.h"
#include "inspect.h"
#include "messages.h"
#include "newfile.h"
#include "options.h"
#include "output.h"
#include "preview.h"
#include "report.h"
#include "rwlba.h"
#include "scan.h"
#include "sink.h"

namespace {

constexpr int ExitNotWritten = 6;  // --save, or standard output, failed
constexpr size_t DirectoryBytes = 4096;
constexpr size_t LineBytes = 128;  // a diagnosis of pelmora-show's own

constexpr char ShowUsage[] =
    "Usage: pelmora-show [OPTION]... [SELECTION...]\n"
    "  or:  pelmora-show --scan [--json]\n"
    "Show the boot selection stored on BIOS drive 0x80, the disk that drvmap.inf\n"
    "in the current directory names, and with a SELECTION what pelmora would do\n"
    "with that command line. The disk is opened for reading only.\n"
    "\n"
    "  --json        the same facts as one JSON object\n"
    "  --save FILE   save sectors 0 to 62 as read to FILE, a new file\n"
    "  --scan        read every disk, without drvmap.inf, and tell which holds the\n"
    "                boot manager's records: the line for drvmap.inf\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "  --            end of the options: the words after it are the SELECTION\n"
    "\n"
    "SELECTION is a pelmora command line, such as Linux/noreboot or 3/ims=a.cfg.\n"
    "Exit status: 0; with a SELECTION, pelmora's; 1 for wrong options; 2, 3 or 4\n"
    "as pelmora's where the disk cannot be read or holds no records; 6 when the\n"
    "sectors or the output could not be written. With --scan: 0 when a disk holds\n"
    "the records, 4 when none does, 2 when the disks cannot be listed or read.\n";

}  // namespace

static void DiagnoseOwn(const char *what, const char *why)
{
    char line[LineBytes];
    Sink text = TextSink(line, sizeof line);
    Put(&text, what);
    Put(&text, why);
    Diagnose(SinkText(&text));
}

static int ShowFailure(RunEnd end, const Detail &detail)
{
    ReportError(EndExitCode(end), EndMessage(end), detail);
    DiagnoseDetail(detail);
    return EndExitCode(end);
}

// pelmora has no message for it, so the text tells nothing more and the
// reason comes on standard error.
static int NotSaved(const Detail &detail)
{
    ReportSaveError(ExitNotWritten, detail);
    DiagnoseDetail(detail);
    return ExitNotWritten;
}

static const char *CurrentDirectory()
{
    static char directory[DirectoryBytes];
    return getcwd(directory, sizeof directory) != nullptr ? directory : "the current directory";
}

// What reading the device came to: the bytes that came, the errno of the
// lock or the read that failed, and whether pelmora could write it.
struct DriveRead {
    RunEnd end;
    ssize_t got;
    int error;
    bool readOnly;
};

// Under the shared lock, so that no partitioner or pelmora writes meanwhile;
// nothing is told before the device, and its lock, are let go.
static DriveRead ReadSectors(int handle, uint8_t *into)
{
    DriveRead reading = {.end = EndDone, .got = 0, .error = 0, .readOnly = false};
    if (!LockDevice(handle, false)) {
        reading.end = EndDiskInUse;
        reading.error = errno;
        return reading;
    }
    reading.got = ReadLBABytes(0, into, SectorsRead, handle);
    reading.error = errno;
    if (reading.got != ssize_t(RecordBytes))
        reading.end = EndReadError;
    reading.readOnly = DeviceReadOnly(handle);
    return reading;
}

// A new file or none: an existing one is never touched, and a copy that
// could not be made whole never gets the name, so that nobody restores
// half of it.
static bool SaveSectors(const char *file, const uint8_t *sectors)
{
    return WriteNewFile(file, sectors, RecordBytes);
}

// pelmora's command line is the words after the options; the word in front
// of them stands in for the program name, which is never looked at. Whether
// pelmora could write the device is what this process may do, and what the
// device says of itself.
static int PreviewSelection(int count, char **words, const DeviceReport &device, bool readOnly,
                            const uint8_t *sectors, const StoredRecords &facts)
{
    static uint8_t runbuffer[BufferBytes];
    static uint8_t after[RecordBytes];
    DryDevice dry = {device.path, readOnly, sectors, after, 0};
    Preview preview;
    PreviewCommandLine(count, words, &dry, runbuffer, &preview);
    Detail detail;
    DescribePreview(sectors, preview, device, &detail);
    ReportPreview(sectors, after, facts, preview, detail);
    bool toldAlready = facts.result != RecordsOK && preview.run.records == facts.result;
    if (detail.count != 0 && !toldAlready)
        DiagnoseDetail(detail);
    return preview.exitCode;
}

// What went wrong before the records: the disk's lock or its read.
static int ReadFailure(const DeviceReport &device, const DriveRead &reading)
{
    Detail detail;
    if (reading.end == EndDiskInUse)
        DescribeLock(device, reading.error, &detail);
    else
        DescribeRead(device, reading.got, reading.error, &detail);
    return ShowFailure(reading.end, detail);
}

static int Show(const Options &chosen, int argc, char *argv[])
{
    // The sectors as read; --save writes them out as they are.
    static uint8_t sectors[RecordBytes];
    DeviceReport device;
    Detail detail;
    int handle = OpenDeviceForReading(BIOSDrive, &device);
    ReportDevice(device);
    if (handle == -1) {
        DescribeDevice(device, CurrentDirectory(), &detail);
        return ShowFailure(EndNoDevice, detail);
    }
    DriveRead reading = ReadSectors(handle, sectors);
    CloseDeviceForLBAAccess(handle);
    if (reading.end != EndDone)
        return ReadFailure(device, reading);
    int code = ExitDone;
    if (chosen.save != nullptr && !SaveSectors(chosen.save, sectors)) {
        DescribeSave(chosen.save, errno, &detail);
        return NotSaved(detail);
    }
    if (chosen.save != nullptr)
        ReportSaved(chosen.save, RecordBytes);
    StoredRecords facts;
    LearnStoredRecords(sectors, &facts);
    ReportStored(facts);
    if (facts.result != RecordsOK) {
        DescribeRecords(sectors, facts.result, facts.walk, &detail);
        code = ShowFailure(RecordsEnd(facts.result), detail);
    }
    if (chosen.first == argc)
        return code;
    return PreviewSelection(argc - chosen.first + 1, argv + chosen.first - 1, device,
                            reading.readOnly, sectors, facts);
}

static int FinishOutput(int code)
{
    int error = OutputFinish();
    if (error == 0)
        return code;
    DiagnoseOwn("cannot write standard output: ", strerror(error));
    return ExitNotWritten;
}

// Under a file-size limit a write to --save's file, or to standard output
// or error where they are files, comes out short with EFBIG rather than
// end the run by SIGXFSZ, so that the run ends with its own exit code for
// what could not be written.
int main(int argc, char *argv[])
{
    (void)signal(SIGXFSZ, SIG_IGN);
    if (!OpenStandardDescriptors())
        return ExitNoDevice;
    Options options;
    OptionsResult parsed = ParseOptions(argc, argv, &options);
    if (parsed == OptionsWrong)
        return ExitUsage;
    if (parsed != OptionsRun) {
        OutputOwnText(parsed == OptionsHelp ? ShowUsage : "pelmora-show " PELMORA_VERSION "\n");
        return FinishOutput(ExitDone);
    }
    OutputStart(options.json ? OutputAsJSON : OutputAsText);
    return FinishOutput(options.scan ? ScanDisks() : Show(options, argc, argv));
}
