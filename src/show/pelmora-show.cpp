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
#include "facts.h"
#include "inspect.h"
#include "messages.h"
#include "report.h"
#include "rwlba.h"
#include "scan.h"
#include "sink.h"

namespace {

constexpr int ExitNotWritten = 6;  // --save, or standard output, failed
constexpr size_t DirectoryBytes = 4096;
constexpr size_t LineBytes = 128;  // a diagnosis of pelmora-show's own
constexpr mode_t SaveMode = 0600;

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

enum OptionsResult { OptionsRun, OptionsHelp, OptionsVersion, OptionsWrong };

struct Options {
    bool json;
    bool scan;
    const char *save;
    int first;  // the first word of the selection
};

}  // namespace

static Options options;

namespace {

// One row an option: its name, whether a FILE follows it, and what it sets
// or asks for.
struct OptionRow {
    const char *name;
    bool takesFile;
    OptionsResult answer;  // OptionsRun, or what the option asks for at once
    bool *flag;
    const char **file;
};
const OptionRow OptionRows[] = {
    {"--json", false, OptionsRun, &options.json, nullptr},
    {"--save", true, OptionsRun, nullptr, &options.save},
    {"--scan", false, OptionsRun, &options.scan, nullptr},
    {"--help", false, OptionsHelp, nullptr, nullptr},
    {"--version", false, OptionsVersion, nullptr, nullptr},
};

}  // namespace

// The sectors as read; --save writes them out as they are.
static uint8_t sectors[RecordBytes];
static char directory[DirectoryBytes];
static char ownline[LineBytes];

static void DiagnoseOwn(const char *what, const char *word, size_t wordChars, const char *after)
{
    Sink text = TextSink(ownline, sizeof ownline);
    Put(&text, what);
    PutBytes(&text, word, strnlen(word, wordChars));
    Put(&text, after);
    Diagnose(SinkText(&text));
}

static OptionsResult Wrong(const char *what, const char *word)
{
    DiagnoseOwn(what, word, OptionShownChars, "; see pelmora-show --help");
    return OptionsWrong;
}

static const OptionRow *FindOption(const char *name)
{
    for (const OptionRow &row : OptionRows)
        if (strcmp(name, row.name) == 0)
            return &row;
    return nullptr;
}

// The scan looks at every disk, so it has no disk of drvmap.inf to save or
// to preview a command line on.
static OptionsResult CheckScan(int argc, char *argv[])
{
    if (options.save != nullptr)
        return Wrong("--scan takes no ", "--save");
    if (options.first < argc)
        return Wrong("--scan takes no SELECTION: ", argv[options.first]);
    return OptionsRun;
}

// Options come first and begin with "--"; "--" ends them.
static OptionsResult ParseOptions(int argc, char *argv[])
{
    int word = 1;
    for (; word < argc && strncmp(argv[word], "--", 2) == 0; word++) {
        const char *name = argv[word];
        if (strcmp(name, "--") == 0) {
            word++;
            break;
        }
        const OptionRow *row = FindOption(name);
        if (row == nullptr)
            return Wrong("unknown option ", name);
        if (row->answer != OptionsRun)
            return row->answer;
        if (!row->takesFile) {
            *row->flag = true;
        } else if (word + 1 == argc || *row->file != nullptr) {
            return Wrong(word + 1 == argc ? "no FILE after " : "more than one ", name);
        } else {
            *row->file = argv[++word];
        }
    }
    options.first = word;
    return options.scan ? CheckScan(argc, argv) : OptionsRun;
}

static int ShowFailure(RunEnd end, const char *detail)
{
    ReportError(EndExitCode(end), EndMessage(end), detail);
    DiagnoseEscaped(DescribedEscaped());
    return EndExitCode(end);
}

static int NotWritten(const char *detail)
{
    ReportError(ExitNotWritten, "", detail);
    DiagnoseEscaped(DescribedEscaped());
    return ExitNotWritten;
}

static const char *CurrentDirectory()
{
    return getcwd(directory, sizeof directory) != nullptr ? directory : "the current directory";
}

// What reading the device came to: the bytes that came, the errno of the
// lock or the read that failed, and whether pelmora could write it.
struct Reading {
    RunEnd end;
    ssize_t got;
    int error;
    bool readOnly;
};

// Under the shared lock, so that no partitioner or pelmora writes meanwhile;
// nothing is told before the device, and its lock, are let go.
static Reading ReadSectors(int handle, uint8_t *into)
{
    Reading reading = {.end = EndDone, .got = 0, .error = 0, .readOnly = false};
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
// could not be made whole is removed, so that nobody restores half of it.
// Under a file-size limit the write comes out short rather than end the
// process by SIGXFSZ with half a copy left behind.
static bool SaveSectors(const char *file)
{
    int saved = open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, SaveMode);
    if (saved == -1)
        return false;
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGXFSZ, &ignore, &before);
    bool written = WriteAll(saved, sectors, RecordBytes) && fsync(saved) == 0;
    int error = errno;
    (void)sigaction(SIGXFSZ, &before, nullptr);
    bool closed = close(saved) == 0;
    if (written && closed)
        return true;
    error = written ? errno : error;
    unlink(file);
    errno = error;
    return false;
}

// pelmora's command line is the words after the options; the word in front
// of them stands in for the program name, which is never looked at. Whether
// pelmora could write the device is what this process may do, and what the
// device says of itself.
static int PreviewSelection(int count, char **words, const DeviceReport &device, bool readOnly,
                            const uint8_t *read, const Facts &facts)
{
    static char commandtext[BufferBytes];
    static uint8_t changed[RecordBytes];
    BootRequest request{};
    CommandLine parsed = ParseCommandLine(count, words, commandtext, &request);
    DeviceAccess access = {.openError = WriteAccessError(device.path), .readOnly = readOnly};
    Preview preview;
    PreviewCommandLine(parsed, words[1], request, access, read, changed, &preview);
    const char *detail = DescribePreview(read, preview, device, request);
    ReportPreview(read, changed, facts, preview, detail);
    bool toldAlready = facts.result != RecordsOK && preview.plan.records == facts.result;
    if (*detail != '\0' && !toldAlready)
        DiagnoseEscaped(DescribedEscaped());
    return preview.exitCode;
}

static int Show(const Options &chosen, int argc, char *argv[])
{
    DeviceReport device;
    int handle = OpenDeviceForReading(BIOSDrive, &device);
    ReportDevice(device);
    if (handle == -1)
        return ShowFailure(EndNoDevice, DescribeDevice(device, CurrentDirectory()));
    Reading reading = ReadSectors(handle, sectors);
    CloseDeviceForLBAAccess(handle);
    if (reading.end == EndDiskInUse)
        return ShowFailure(reading.end, DescribeLock(device, reading.error));
    if (reading.end == EndReadError)
        return ShowFailure(reading.end, DescribeRead(device, reading.got, reading.error));
    int code = ExitDone;
    if (chosen.save != nullptr && !SaveSectors(chosen.save))
        return NotWritten(DescribeSave(chosen.save, errno));
    Facts facts;
    LearnFacts(sectors, &facts);
    ReportFacts(sectors, facts);
    if (facts.result != RecordsOK)
        code = ShowFailure(RecordsEnd(facts.result),
                           DescribeRecords(sectors, facts.result, facts.walk, BootRequest{}));
    if (chosen.first == argc)
        return code;
    return PreviewSelection(argc - chosen.first + 1, argv + chosen.first - 1, device,
                            reading.readOnly, sectors, facts);
}

static int FinishOutput(int code)
{
    int error = ReportFinish();
    if (error == 0)
        return code;
    const char *why = strerror(error);
    DiagnoseOwn("cannot write standard output: ", why, strlen(why), "");
    return ExitNotWritten;
}

int main(int argc, char *argv[])
{
    if (!OpenStandardDescriptors())
        return ExitNoDevice;
    OptionsResult parsed = ParseOptions(argc, argv);
    if (parsed == OptionsWrong)
        return ExitUsage;
    if (parsed != OptionsRun) {
        ReportOwnText(parsed == OptionsHelp ? ShowUsage : "pelmora-show " PELMORA_VERSION "\n");
        return FinishOutput(ExitDone);
    }
    ReportStart(options.json ? ReportAsJSON : ReportAsText);
    return FinishOutput(options.scan ? ScanDisks() : Show(options, argc, argv));
}
