// SPDX-License-Identifier: MIT
#include "scan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>  // BLKGETSIZE64, in glibc and musl alike
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "bootrecords.h"
#include "diskserial.h"
#include "facts.h"
#include "inspect.h"
#include "messages.h"
#include "report.h"
#include "rwlba.h"
#include "sink.h"

namespace {

constexpr char PartitionsFile[] = "/proc/partitions";
constexpr char SysDevBlock[] = "/sys/dev/block";
constexpr char PartitionAttribute[] = "/partition";
constexpr char DevDirectory[] = "/dev/";
constexpr uint64_t PartitionBlockBytes = 1024;
constexpr size_t ChunkBytes = 4096;
constexpr size_t PathBytes = 256;
constexpr size_t TextBytes = 128;
constexpr size_t ListBytes = 4096;  // every disk's path, in one line

// A disk in standby spins up within a few seconds; one that has not
// answered by then is not waited for.
constexpr int AnswerSeconds = 10;
constexpr long MillisecondsPerSecond = 1000;
constexpr long NanosecondsPerMillisecond = 1000L * 1000;

static_assert(sizeof DevDirectory - 1 + DiskNameChars <= DevicePathChars,
              "drvmap.inf takes the path of every disk");

// The rule of the README, ID_SERIAL between them.
constexpr char RuleStart[] = "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL}==";
constexpr char RuleEnd[] = ", SYMLINK+=\"bootdisk\"";
constexpr char RuleFile[] = "/etc/udev/rules.d/61-bootdisk.rules";
constexpr char NotOneDisk[] = "not exactly one disk holds the records";
constexpr char SerialUnfit[] =
    "this disk's ID_SERIAL holds a double quote, a backslash or a byte outside printable "
    "ASCII, which a udev rule cannot hold as it is";
constexpr char ReaderEnded[] = "the disk's reader ended without an answer";

// The members of a disk without the records that are null, in the order of
// the members.
constexpr Fact RecordFacts[] = {FactEMBRLSector, FactCode, FactMeaning, FactIdentity,
                                FactFileName};

// What the reader of one disk found, passed whole over a pipe.
struct Answer {
    RunEnd end;                // EndDone: the records were found
    uint64_t bytes;            // the device's own size, 0 where it did not say
    char reason[TextBytes];    // what the message leaves out, or ""
    Facts facts;               // where the sectors were read
    uint8_t sectors[RecordBytes];
};

// A /proc/partitions line: "major minor #blocks name".
struct Entry {
    uint64_t major;
    uint64_t minor;
    uint64_t blocks;
    const char *name;
    size_t nameLength;
};

}  // namespace

static DiskList disks;
static int found[MostDisks];  // the disks with the records
static int foundcount;
static char chunk[ChunkBytes];
static Answer reply;  // the disk at hand's
static char noanswer[TextBytes];
static char pathbuffer[DevicePathChars + 1];
static char messagebuffer[TextBytes + TextBytes];
static char meaningbuffer[TextBytes];
static char linebuffer[DriveKeyChars + DevicePathChars + 1];
static char listbuffer[ListBytes];
static char rulebuffer[sizeof RuleStart + UdevEntryBytes + sizeof RuleEnd + 2];

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Blanks, then a decimal number; false where no digit follows them.
static bool TakeNumber(const char **at, const char *end, uint64_t *number)
{
    const char *next = *at;
    while (next < end && IsBlank(*next))
        next++;
    if (next == end || *next < '0' || *next > '9')
        return false;
    for (*number = 0; next < end && *next >= '0' && *next <= '9'; next++)
        *number = *number * 10 + uint64_t(*next - '0');
    *at = next;
    return true;
}

// The header and the empty line after it hold no entry.
static bool ParseEntry(const char *line, const char *end, Entry *entry)
{
    const char *at = line;
    if (!TakeNumber(&at, end, &entry->major) || !TakeNumber(&at, end, &entry->minor) ||
        !TakeNumber(&at, end, &entry->blocks) || at == end || !IsBlank(*at))
        return false;
    while (at < end && IsBlank(*at))
        at++;
    entry->name = at;
    while (at < end && !IsBlank(*at))
        at++;
    entry->nameLength = size_t(at - entry->name);
    return entry->nameLength > 0;
}

// By the device number, whatever the name: sysfs has a directory for
// every block device, and the attribute "partition" only in a partition's.
static bool IsWholeDisk(const char *sysDevBlock, const Entry &entry)
{
    if (sysDevBlock == nullptr)
        return true;
    char path[PathBytes];
    Sink text = TextSink(path, sizeof path);
    Put(&text, sysDevBlock);
    Put(&text, "/");
    PutNumber(&text, entry.major);
    Put(&text, ":");
    PutNumber(&text, entry.minor);
    size_t device = text.used;
    Put(&text, PartitionAttribute);
    SinkText(&text);
    struct stat status;
    bool partition = stat(path, &status) == 0 || errno != ENOENT;
    path[device] = '\0';
    return !partition && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

static void AddEntry(const Entry &entry, const char *sysDevBlock, DiskList *list)
{
    if (entry.blocks == 0 || !IsWholeDisk(sysDevBlock, entry))
        return;
    if (entry.nameLength > size_t(DiskNameChars) || list->count == MostDisks) {
        list->skipped++;
        return;
    }
    Disk disk = {};
    memcpy(disk.name, entry.name, entry.nameLength);
    disk.major = unsigned(entry.major);
    disk.minor = unsigned(entry.minor);
    disk.blocks = entry.blocks;
    list->disks[list->count++] = disk;
}

size_t AddDisks(const char *text, size_t length, bool atEnd, const char *sysDevBlock,
                DiskList *list)
{
    size_t taken = 0;
    while (taken < length) {
        const char *line = text + taken;
        const char *newline = static_cast<const char *>(memchr(line, '\n', length - taken));
        if (newline == nullptr && !atEnd)
            break;
        const char *end = newline != nullptr ? newline : text + length;
        Entry entry;
        if (ParseEntry(line, end, &entry))
            AddEntry(entry, sysDevBlock, list);
        taken = size_t(end - text) + (newline != nullptr ? 1 : 0);
    }
    return taken;
}

// A chunk at a time, so that any number of partitions fits; a line as long
// as the chunk is no entry and is taken whole. False, with errno, where
// /proc/partitions cannot be read.
static bool ListMachineDisks()
{
    struct stat status;
    bool sysfs = stat(SysDevBlock, &status) == 0 && S_ISDIR(status.st_mode);
    const char *sysDevBlock = sysfs ? SysDevBlock : nullptr;
    int file = open(PartitionsFile, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return false;
    size_t used = 0;
    ssize_t got;
    while ((got = read(file, chunk + used, sizeof chunk - used)) > 0) {
        used += size_t(got);
        size_t taken = AddDisks(chunk, used, used == sizeof chunk, sysDevBlock, &disks);
        memmove(chunk, chunk + taken, used - taken);
        used -= taken;
    }
    int error = errno;
    if (got == 0)
        AddDisks(chunk, used, true, sysDevBlock, &disks);
    close(file);
    errno = error;
    return got == 0;
}

static Sink ReasonSink(Answer *answer)
{
    return TextSink(answer->reason, sizeof answer->reason);
}

static void SetReason(Answer *answer, const char *reason)
{
    Sink text = ReasonSink(answer);
    Put(&text, reason);
    SinkText(&text);
}

static void NotTheDisk(const Disk &disk, Answer *answer)
{
    Sink text = ReasonSink(answer);
    Put(&text, "not block device ");
    PutNumber(&text, disk.major);
    Put(&text, ":");
    PutNumber(&text, disk.minor);
    SinkText(&text);
}

static void ShortRead(ssize_t got, Answer *answer)
{
    Sink text = ReasonSink(answer);
    Put(&text, "only ");
    PutNumber(&text, uint64_t(got));
    Put(&text, " of the ");
    PutNumber(&text, RecordBytes);
    Put(&text, " bytes of sectors 0 to 62 came");
    SinkText(&text);
}

// Read only and without waiting, so that a drive without media answers at
// once; and the node must be the kernel's disk of that name, not some
// other device or file left in /dev.
static int OpenDisk(const Disk &disk, const char *path, Answer *answer)
{
    int handle = OpenDiskForReading(path);
    struct stat status;
    if (handle == -1 || fstat(handle, &status) != 0) {
        SetReason(answer, strerror(errno));
    } else if (!S_ISBLK(status.st_mode) || status.st_rdev != makedev(disk.major, disk.minor)) {
        NotTheDisk(disk, answer);
    } else {
        uint64_t bytes = 0;
        if (ioctl(handle, BLKGETSIZE64, &bytes) == 0)
            answer->bytes = bytes;
        return handle;
    }
    if (handle != -1)
        close(handle);
    answer->end = EndNoDevice;
    return -1;
}

// The shared lock is tried once: a disk that another program writes is
// listed as in use rather than waited for.
static void ReadDisk(int handle, Answer *answer)
{
    if (!TryLockDevice(handle, false)) {
        answer->end = EndDiskInUse;
        if (errno != EWOULDBLOCK)
            SetReason(answer, strerror(errno));
        return;
    }
    ssize_t got = ReadLBABytes(0, answer->sectors, SectorsRead, handle);
    if (got != ssize_t(RecordBytes)) {
        answer->end = EndReadError;
        if (got < 0)
            SetReason(answer, strerror(errno));
        else
            ShortRead(got, answer);
        return;
    }
    LearnFacts(answer->sectors, &answer->facts);
    answer->end = RecordsEnd(answer->facts.result);
}

// The reader's process holds nothing of the scan's but its end of the
// pipe: one stuck in its disk keeps no output open. It leaves the disk to
// its exit, which may wait for the disk as well.
[[noreturn]] static void ReadInChild(const Disk &disk, const char *path, int pipe,
                                     Answer *answer)
{
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; standard++)
        close(standard);
    *answer = Answer{};
    answer->end = EndDone;
    int handle = OpenDisk(disk, path, answer);
    if (handle != -1)
        ReadDisk(handle, answer);
    _exit(WriteAll(pipe, answer, sizeof *answer) ? 0 : 1);
}

static timespec Deadline()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += AnswerSeconds;
    return now;
}

static int MillisecondsLeft(const timespec &deadline)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = (deadline.tv_sec - now.tv_sec) * MillisecondsPerSecond +
                (deadline.tv_nsec - now.tv_nsec) / NanosecondsPerMillisecond;
    return left > 0 ? int(left) : 0;
}

enum Heard { HeardAnswer, HeardNothing, HeardEnd };

// The answer, where all of it comes by the deadline.
static Heard Listen(int pipe, const timespec &deadline, Answer *answer)
{
    auto *into = reinterpret_cast<char *>(answer);
    size_t have = 0;
    while (have < sizeof *answer) {
        pollfd ready = {pipe, POLLIN, 0};
        int polled = poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return HeardNothing;
        ssize_t got = read(pipe, into + have, sizeof *answer - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return HeardEnd;
        have += size_t(got);
    }
    return HeardAnswer;
}

static void Unanswered(Answer *answer, const char *reason)
{
    *answer = Answer{};
    answer->end = EndReadError;
    SetReason(answer, reason);
}

static const char *NoAnswer()
{
    Sink text = TextSink(noanswer, sizeof noanswer);
    Put(&text, "the disk did not answer within ");
    PutNumber(&text, AnswerSeconds);
    Put(&text, " seconds");
    return SinkText(&text);
}

// A reader per disk, so that a disk that never answers holds up only its
// own line; the one that has not answered in time is killed, and the
// kernel reaps it once it ends, which may be only when its disk answers.
static void AskReader(const Disk &disk, const char *path, Answer *answer)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        Unanswered(answer, strerror(errno));
        return;
    }
    pid_t reader = fork();
    if (reader == 0) {
        close(ends[0]);
        ReadInChild(disk, path, ends[1], answer);
    }
    int error = errno;
    close(ends[1]);
    Heard heard = reader == -1 ? HeardEnd : Listen(ends[0], Deadline(), answer);
    if (heard == HeardNothing)
        kill(reader, SIGKILL);
    close(ends[0]);
    if (reader == -1)
        Unanswered(answer, strerror(error));
    else if (heard == HeardNothing)
        Unanswered(answer, NoAnswer());
    else if (heard == HeardEnd)
        Unanswered(answer, ReaderEnded);
}

static const char *DevicePath(const Disk &disk)
{
    Sink path = TextSink(pathbuffer, sizeof pathbuffer);
    Put(&path, DevDirectory);
    Put(&path, disk.name);
    return SinkText(&path);
}

// pelmora's message without its line end, and the reason where it has one.
static const char *AnswerMessage(const Answer &heard)
{
    Sink text = TextSink(messagebuffer, sizeof messagebuffer);
    const char *message = EndMessage(heard.end);
    PutBytes(&text, message, strcspn(message, "\n"));
    if (heard.reason[0] != '\0') {
        Put(&text, " (");
        Put(&text, heard.reason);
        Put(&text, ")");
    }
    return SinkText(&text);
}

// A member of a disk's object, and in its text line before and the value;
// JSON's only where before is nullptr.
static void TellMember(Fact fact, const char *before, const Value &value)
{
    ReportFact(nullptr, FactKey(fact), value);
    if (before != nullptr) {
        ReportPart(before);
        ReportPart(value);
    }
}

// The same with the fact's label before the value: ", code 2".
static void TellLabelled(Fact fact, const char *separator, const Value &value)
{
    ReportFact(nullptr, FactKey(fact), value);
    ReportPart(separator);
    ReportPart(FactLabel(fact));
    ReportPart(" ");
    ReportPart(value);
}

static Value StoredMeaning(const StoredSelection &stored)
{
    Sink words = TextSink(meaningbuffer, sizeof meaningbuffer);
    Put(&words, MeaningWords(stored.meaning));
    if (stored.meaning == MeaningEntry)
        PutNumber(&words, stored.code);
    return WordsValue(SinkText(&words), MeaningJSON(stored.meaning));
}

static void ReportStored(const Answer &heard)
{
    const StoredSelection &stored = heard.facts.selection;
    const uint8_t *sectors = heard.sectors;
    TellLabelled(FactEMBRLSector, ": ", NumberValue(heard.facts.walk.entryAt / BlockSizeInBytes));
    if (stored.holdsCode) {
        TellLabelled(FactCode, ", ", NumberValue(stored.code));
        TellMember(FactMeaning, " (", StoredMeaning(stored));
        ReportPart(")");
        TellLabelled(FactIdentity, ", ",
                     TextValue(sectors + stored.identityAt, stored.identityLength));
    } else {
        TellLabelled(FactCode, ", ", NullValue("none"));
        TellMember(FactMeaning, nullptr, NullValue(nullptr));
        TellLabelled(FactIdentity, ", ", NullValue("none"));
    }
    if (stored.holdsFileName)
        TellLabelled(FactFileName, ", ",
                     TextValue(sectors + stored.fileNameAt, stored.fileNameLength));
    else
        TellLabelled(FactFileName, ", ", NullValue("none"));
}

static Value PathValue(const char *path)
{
    return path != nullptr ? TextValue(path, strlen(path)) : NullValue(nullptr);
}

// One line, or one object: the device, its size, and either the stored
// selection or why pelmora would get no further on it.
static void ReportDisk(const Disk &disk, const char *path, const Answer &heard)
{
    ReportOpenObject(nullptr);
    TellMember(FactScanDevice, "", Worded(TextValue(path, strlen(path)), path));
    TellMember(FactScanByID, nullptr, PathValue(ByIdPath(makedev(disk.major, disk.minor))));
    uint64_t bytes = heard.bytes != 0 ? heard.bytes : disk.blocks * PartitionBlockBytes;
    TellMember(FactScanBytes, ": ", NumberValue(bytes));
    ReportPart(" ");
    ReportPart(FactLabel(FactScanBytes));
    ReportPart(": ");
    const char *message = AnswerMessage(heard);
    bool records = heard.end == EndDone;
    const char *verdict = records ? FactLabel(FactScanRecords) : message;
    TellMember(FactScanRecords, "", Worded(FlagValue(records), verdict));
    TellMember(FactScanMessage, nullptr, TextValue(message, strlen(message)));
    if (records)
        ReportStored(heard);
    else
        for (Fact fact : RecordFacts)
            TellMember(fact, nullptr, NullValue(nullptr));
    ReportPart("\n");
    ReportClose();
}

static void ReportScanFact(Fact fact, const Value &value)
{
    ReportFact(FactLabel(fact), FactKey(fact), value);
}

static void ReportSkipped()
{
    ReportFact(nullptr, FactKey(FactScanDisksSkipped), NumberValue(uint64_t(disks.skipped)));
    if (disks.skipped == 0)
        return;
    ReportPart(FactLabel(FactScanDisksSkipped));
    ReportPart(": ");
    ReportPart(NumberValue(uint64_t(disks.skipped)));
    ReportPart(" (only the first ");
    ReportPart(NumberValue(MostDisks));
    ReportPart(" are looked at)\n");
}

static void ReportNoRule(const char *reason)
{
    ReportFact(nullptr, FactKey(FactScanUdevRule), NullValue(nullptr));
    ReportScanFact(FactScanUdevRuleReason, Worded(TextValue(reason, strlen(reason)), reason));
}

// The text output prints the rule as it is, so it is given only for a
// serial that stands between the rule's quotes byte for byte.
static bool RuleHolds(const DiskSerial &serial)
{
    for (size_t at = 0; at < serial.length; at++) {
        char byte = serial.text[at];
        if (byte < ' ' || byte > '~' || byte == '"' || byte == '\\')
            return false;
    }
    return true;
}

static void ReportRule(const Disk &disk)
{
    DiskSerial serial = UdevSerial(makedev(disk.major, disk.minor));
    if (serial.text == nullptr || !RuleHolds(serial)) {
        ReportNoRule(serial.text == nullptr ? serial.reason : SerialUnfit);
        return;
    }
    Sink rule = TextSink(rulebuffer, sizeof rulebuffer);
    Put(&rule, RuleStart);
    Put(&rule, "\"");
    PutBytes(&rule, serial.text, serial.length);
    Put(&rule, "\"");
    Put(&rule, RuleEnd);
    ReportFact(nullptr, FactKey(FactScanUdevRule), TextValue(SinkText(&rule), rule.used));
    ReportFact(nullptr, FactKey(FactScanUdevRuleReason), NullValue(nullptr));
    ReportPart("udev rule for a name that stays (");
    ReportPart(RuleFile);
    ReportPart(", then 80=/dev/bootdisk):\n");
    ReportPart(rulebuffer);
    ReportPart("\n");
}

static void ReportOnlyDisk(const Disk &disk)
{
    Sink line = TextSink(linebuffer, sizeof linebuffer);
    Put(&line, "80=");
    Put(&line, DevicePath(disk));
    const char *text = SinkText(&line);
    ReportScanFact(FactScanDriveMapLine, Worded(TextValue(text, line.used), text));
    ReportRule(disk);
}

// Which of them is drive 0x80 the records do not tell: it is the one whose
// boot manager the BIOS starts.
static void ReportDriveMapLine()
{
    if (foundcount == 1) {
        ReportOnlyDisk(disks.disks[found[0]]);
        return;
    }
    Sink words = TextSink(listbuffer, sizeof listbuffer);
    if (foundcount == 0) {
        Put(&words, "none: no disk holds the records");
    } else {
        Put(&words, "none: ");
        PutNumber(&words, uint64_t(foundcount));
        Put(&words, " disks hold the records:");
        for (int index = 0; index < foundcount; index++) {
            Put(&words, " ");
            Put(&words, DevicePath(disks.disks[found[index]]));
        }
        Put(&words, "; drvmap.inf names the one whose boot manager the BIOS starts");
    }
    ReportScanFact(FactScanDriveMapLine, NullValue(SinkText(&words)));
    ReportNoRule(NotOneDisk);
}

static void DiagnoseUnlisted()
{
    Sink text = TextSink(messagebuffer, sizeof messagebuffer);
    Put(&text, "cannot read ");
    Put(&text, PartitionsFile);
    Put(&text, ": ");
    Put(&text, strerror(errno));
    Diagnose(SinkText(&text));
}

int ScanDisks()
{
    if (!ListMachineDisks())
        DiagnoseUnlisted();
    (void)signal(SIGCHLD, SIG_IGN);  // no reader is waited for
    ReportOpenArray(FactKey(FactScanDisks));
    for (int index = 0; index < disks.count; index++) {
        const Disk &disk = disks.disks[index];
        const char *path = DevicePath(disk);
        AskReader(disk, path, &reply);
        ReportDisk(disk, path, reply);
        ReportFlush();
        if (reply.end == EndDone)
            found[foundcount++] = index;
    }
    ReportClose();
    ReportSkipped();
    ReportDriveMapLine();
    return foundcount > 0 ? ExitDone : ExitRecords;
}
