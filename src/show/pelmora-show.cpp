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
    "SELECTION is a pelmora command line, such as Linux/noreboot or 3 /ims=a.cfg.\n"
    "Exit status: 0; with a SELECTION, pelmora's; 1 for wrong options; 2, 3 or 4\n"
    "as pelmora's where the disk cannot be read or holds no records; 6 when the\n"
    "sectors or the output could not be written. With --scan: 0 when a disk holds\n"
    "the records, 4 when none does.\n";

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

static DeviceReport device;
static uint8_t sectors[RecordBytes];
static uint8_t changed[RecordBytes];
static char commandtext[BufferBytes];
static BootRequest request;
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

static int Fail(RunEnd end, const char *detail)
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

// Under the shared lock, so that no partitioner or pelmora writes meanwhile;
// nothing is told before the device, and its lock, are let go.
static RunEnd ReadSectors(int handle, ssize_t *got, int *error)
{
    if (!LockDevice(handle, false))
        return EndDiskInUse;
    *got = ReadLBABytes(0, sectors, SectorsRead, handle);
    *error = errno;
    return *got == ssize_t(RecordBytes) ? EndDone : EndReadError;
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

// 0, or why this process cannot open the device for writing. Kernels before
// 2.6.16 have no faccessat; there the real ids count, which are the
// effective ones unless pelmora-show is made set-user-ID.
static int WriteAccess(const char *path)
{
    int result = faccessat(AT_FDCWD, path, W_OK, AT_EACCESS);
    if (result != 0 && errno == ENOSYS)
        result = access(path, W_OK);
    return result == 0 ? 0 : errno;
}

// pelmora's command line is the words after the options; the word in front
// of them stands in for the program name, which is never looked at.
static int PreviewSelection(int argc, char *argv[], const Facts &facts)
{
    char **words = argv + options.first - 1;
    CommandLine parsed = ParseCommandLine(argc - options.first + 1, words, commandtext, &request);
    int writeError = WriteAccess(device.path);
    Preview preview;
    PreviewCommandLine(parsed, words[1], request, writeError, sectors, changed, &preview);
    const char *detail = DescribePreview(sectors, preview, device, request);
    ReportPreview(sectors, changed, preview, detail);
    bool toldAlready = facts.result != RecordsOK && preview.records == facts.result;
    if (*detail != '\0' && !toldAlready)
        DiagnoseEscaped(DescribedEscaped());
    return preview.exitCode;
}

// The outcome of pelmora's read-write open where a read-only one differs:
// that open fails on a directory, and reads from anything but a disk or a
// file may wait, as pelmora's do.
static int OpenDevice()
{
    int handle = OpenDeviceForReading(BIOSDrive, &device);
    struct stat status;
    if (handle == -1 || fstat(handle, &status) != 0)
        return handle;
    if (S_ISDIR(status.st_mode)) {
        CloseDeviceForLBAAccess(handle);
        device.problem = DeviceUnopenable;
        device.error = EISDIR;
        return -1;
    }
    int flags = fcntl(handle, F_GETFL);
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) && flags != -1)
        (void)fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

static int Show(int argc, char *argv[])
{
    int handle = OpenDevice();
    ReportDevice(device);
    if (handle == -1)
        return Fail(EndNoDevice, DescribeDevice(device, CurrentDirectory()));
    ssize_t got = 0;
    int error = 0;
    RunEnd read = ReadSectors(handle, &got, &error);
    CloseDeviceForLBAAccess(handle);
    if (read == EndDiskInUse)
        return Fail(read, DescribeLock(device));
    if (read == EndReadError)
        return Fail(read, DescribeRead(device, got, error));
    int code = ExitDone;
    if (options.save != nullptr && !SaveSectors(options.save))
        return NotWritten(DescribeSave(options.save, errno));
    Facts facts;
    LearnFacts(sectors, &facts);
    ReportFacts(sectors, facts);
    if (facts.result != RecordsOK)
        code = Fail(RecordsEnd(facts.result),
                    DescribeRecords(sectors, facts.result, facts.walk, request));
    return options.first < argc ? PreviewSelection(argc, argv, facts) : code;
}

static int Finish(int code)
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
        return Finish(ExitDone);
    }
    ReportStart(options.json ? ReportAsJSON : ReportAsText);
    return Finish(options.scan ? ScanDisks() : Show(argc, argv));
}
