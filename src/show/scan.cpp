// SPDX-License-Identifier: MIT
#include "scan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>  // BLKGETSIZE64, in glibc and musl alike
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
constexpr char SysBlock[] = "/sys/block";
constexpr char DevDirectory[] = "/dev/";
constexpr uint64_t PartitionBlockBytes = 1024;
constexpr size_t ChunkBytes = 4096;
constexpr size_t PathBytes = 256;
constexpr size_t TextBytes = 128;
constexpr size_t ListBytes = 4096;  // every disk's path, in one line

static_assert(sizeof DevDirectory - 1 + DiskNameChars <= DevicePathChars,
              "drvmap.inf takes the path of every disk");

// The rule of the README, ID_SERIAL between them.
constexpr char RuleStart[] = "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL}==";
constexpr char RuleEnd[] = ", SYMLINK+=\"bootdisk\"";
constexpr char RuleFile[] = "/etc/udev/rules.d/61-bootdisk.rules";

// The members of a disk without the records that are null, in the order of
// the members.
constexpr const char *RecordKeys[] = {"embrl_sector", "code", "meaning", "identity", "file_name"};

// One disk as far as it was read.
struct Look {
    RunEnd end;          // EndDone: the records were found
    uint64_t bytes;      // the device's own size, else /proc/partitions'
    const char *reason;  // what the message leaves out, or nullptr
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
static uint8_t sectors[RecordBytes];
static char devicepath[DevicePathChars + 1];
static char reasonbuffer[TextBytes];
static char messagebuffer[TextBytes];
static char meaningbuffer[TextBytes];
static char linebuffer[DriveKeyChars + DevicePathChars + 1];
static char listbuffer[ListBytes];
static char rulebuffer[ListBytes];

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

// sysfs writes the '/' of a name such as cciss/c0d0 as '!'.
static bool IsWholeDisk(const char *sysBlock, const char *name)
{
    if (sysBlock == nullptr)
        return true;
    char path[PathBytes];
    Sink text = TextSink(path, sizeof path);
    Put(&text, sysBlock);
    Put(&text, "/");
    char *own = path + text.used;
    Put(&text, name);
    for (char *at = own, *end = path + text.used; at < end; at++)
        *at = *at == '/' ? '!' : *at;
    struct stat status;
    bool whole = text.used < text.size;  // else the path may have been cut
    return whole && stat(SinkText(&text), &status) == 0 && S_ISDIR(status.st_mode);
}

static void AddEntry(const Entry &entry, const char *sysBlock, DiskList *list)
{
    if (entry.blocks == 0)
        return;
    if (entry.nameLength > size_t(DiskNameChars)) {
        list->skipped++;
        return;
    }
    Disk disk = {};
    memcpy(disk.name, entry.name, entry.nameLength);
    if (!IsWholeDisk(sysBlock, disk.name))
        return;
    if (list->count == MostDisks) {
        list->skipped++;
        return;
    }
    disk.major = unsigned(entry.major);
    disk.minor = unsigned(entry.minor);
    disk.blocks = entry.blocks;
    list->disks[list->count++] = disk;
}

size_t AddDisks(const char *text, size_t length, bool atEnd, const char *sysBlock,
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
            AddEntry(entry, sysBlock, list);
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
    bool sysfs = stat(SysBlock, &status) == 0 && S_ISDIR(status.st_mode);
    const char *sysBlock = sysfs ? SysBlock : nullptr;
    int file = open(PartitionsFile, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return false;
    size_t used = 0;
    ssize_t got;
    while ((got = read(file, chunk + used, sizeof chunk - used)) > 0) {
        used += size_t(got);
        size_t taken = AddDisks(chunk, used, used == sizeof chunk, sysBlock, &disks);
        memmove(chunk, chunk + taken, used - taken);
        used -= taken;
    }
    int error = errno;
    if (got == 0)
        AddDisks(chunk, used, true, sysBlock, &disks);
    close(file);
    errno = error;
    return got == 0;
}

static const char *NotTheDisk(const Disk &disk)
{
    Sink text = TextSink(reasonbuffer, sizeof reasonbuffer);
    Put(&text, "not block device ");
    PutNumber(&text, disk.major);
    Put(&text, ":");
    PutNumber(&text, disk.minor);
    return SinkText(&text);
}

static const char *ShortRead(ssize_t got)
{
    Sink text = TextSink(reasonbuffer, sizeof reasonbuffer);
    Put(&text, "only ");
    PutNumber(&text, uint64_t(got));
    Put(&text, " of the ");
    PutNumber(&text, RecordBytes);
    Put(&text, " bytes of sectors 0 to 62 came");
    return SinkText(&text);
}

// Read only and without waiting, so that a drive without media answers at
// once; and the node must be the kernel's disk of that name, not some
// other device or file left in /dev.
static int OpenDisk(const Disk &disk, Look *look)
{
    int handle = open(devicepath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (handle == -1 || fstat(handle, &status) != 0) {
        look->reason = strerror(errno);
    } else if (!S_ISBLK(status.st_mode) || status.st_rdev != makedev(disk.major, disk.minor)) {
        look->reason = NotTheDisk(disk);
    } else {
        uint64_t bytes = 0;
        if (ioctl(handle, BLKGETSIZE64, &bytes) == 0)
            look->bytes = bytes;
        return handle;
    }
    if (handle != -1)
        close(handle);
    look->end = EndNoDevice;
    return -1;
}

// The shared lock is tried once: a disk that another program holds is
// listed as in use rather than waited for.
static void ReadDisk(int handle, Look *look, Facts *facts)
{
    if (flock(handle, LOCK_SH | LOCK_NB) != 0) {
        look->end = EndDiskInUse;
        look->reason = errno == EWOULDBLOCK ? nullptr : strerror(errno);
        return;
    }
    ssize_t got = ReadLBABytes(0, sectors, SectorsRead, handle);
    if (got != ssize_t(RecordBytes)) {
        look->end = EndReadError;
        look->reason = got < 0 ? strerror(errno) : ShortRead(got);
        return;
    }
    LearnFacts(sectors, facts);
    look->end = RecordsEnd(facts->result);
}

static void PutDevicePath(Sink *sink, const Disk &disk)
{
    Put(sink, DevDirectory);
    Put(sink, disk.name);
}

static const char *DevicePath(const Disk &disk)
{
    Sink path = TextSink(devicepath, sizeof devicepath);
    PutDevicePath(&path, disk);
    return SinkText(&path);
}

static Look LookAt(const Disk &disk, Facts *facts)
{
    Look look = {.end = EndDone, .bytes = disk.blocks * PartitionBlockBytes, .reason = nullptr};
    DevicePath(disk);
    int handle = OpenDisk(disk, &look);
    if (handle != -1) {
        ReadDisk(handle, &look, facts);
        close(handle);
    }
    return look;
}

// pelmora's message without its line end, and the reason where it has one.
static const char *LookMessage(const Look &look)
{
    Sink text = TextSink(messagebuffer, sizeof messagebuffer);
    const char *message = EndMessage(look.end);
    PutBytes(&text, message, strcspn(message, "\n"));
    if (look.reason != nullptr) {
        Put(&text, " (");
        Put(&text, look.reason);
        Put(&text, ")");
    }
    return SinkText(&text);
}

// A member of a disk's object, and in its text line before and the value;
// JSON's only where before is nullptr.
static void Tell(const char *key, const char *before, const Value &value)
{
    ReportFact(nullptr, key, value);
    if (before != nullptr) {
        ReportPart(before);
        ReportPart(value);
    }
}

static Value MeaningValue(const StoredSelection &stored)
{
    Sink words = TextSink(meaningbuffer, sizeof meaningbuffer);
    Put(&words, MeaningWords(stored.meaning));
    if (stored.meaning == MeaningEntry)
        PutNumber(&words, stored.code);
    return WordsValue(SinkText(&words), MeaningJSON(stored.meaning));
}

static void ReportSelection(const Facts &facts)
{
    const StoredSelection &stored = facts.selection;
    Tell("embrl_sector", ": EMBRL sector ", NumberValue(facts.walk.entryAt / BlockSizeInBytes));
    if (stored.holdsCode) {
        Tell("code", ", code ", NumberValue(stored.code));
        Tell("meaning", " (", MeaningValue(stored));
        ReportPart(")");
        Tell("identity", ", identity ",
             TextValue(sectors + stored.identityAt, stored.identityLength));
    } else {
        Tell("code", ", code ", NullValue("none"));
        Tell("meaning", nullptr, NullValue(nullptr));
        Tell("identity", ", identity ", NullValue("none"));
    }
    if (stored.holdsFileName)
        Tell("file_name", ", file name ",
             TextValue(sectors + stored.fileNameAt, stored.fileNameLength));
    else
        Tell("file_name", ", file name ", NullValue("none"));
}

// One line, or one object: the device, its size, and either the stored
// selection or why pelmora would get no further on it.
static void ReportDisk(const Look &look, const Facts &facts)
{
    ReportOpenObject(nullptr);
    Tell("device", "", Worded(TextValue(devicepath, strlen(devicepath)), devicepath));
    Tell("bytes", ": ", NumberValue(look.bytes));
    ReportPart(" bytes: ");
    const char *message = LookMessage(look);
    bool records = look.end == EndDone;
    Tell("records", "", Worded(FlagValue(records), records ? "records found" : message));
    Tell("message", nullptr, TextValue(message, strlen(message)));
    if (records)
        ReportSelection(facts);
    else
        for (const char *key : RecordKeys)
            Tell(key, nullptr, NullValue(nullptr));
    ReportPart("\n");
    ReportClose();
}

static void ReportSkipped()
{
    ReportFact(nullptr, "disks_skipped", NumberValue(uint64_t(disks.skipped)));
    if (disks.skipped == 0)
        return;
    ReportPart("disks skipped: ");
    ReportPart(NumberValue(uint64_t(disks.skipped)));
    ReportPart(" (only the first ");
    ReportPart(NumberValue(MostDisks));
    ReportPart(" are looked at)\n");
}

// The rule as one text for JSON; the text output quotes the serial as it
// quotes every text, so that no byte of it reaches the terminal raw.
static void ReportRule(const char *serial)
{
    if (serial == nullptr) {
        ReportFact(nullptr, "udev_rule", NullValue(nullptr));
        return;
    }
    Sink rule = TextSink(rulebuffer, sizeof rulebuffer);
    Put(&rule, RuleStart);
    Put(&rule, "\"");
    Put(&rule, serial);
    Put(&rule, "\"");
    Put(&rule, RuleEnd);
    ReportFact(nullptr, "udev_rule", TextValue(SinkText(&rule), rule.used));
    ReportPart("udev rule for a name that stays (");
    ReportPart(RuleFile);
    ReportPart(", then 80=/dev/bootdisk):\n");
    ReportPart(RuleStart);
    ReportPart(TextValue(serial, strlen(serial)));
    ReportPart(RuleEnd);
    ReportPart("\n");
}

static void ReportOnlyDisk(const Disk &disk)
{
    Sink line = TextSink(linebuffer, sizeof linebuffer);
    Put(&line, "80=");
    PutDevicePath(&line, disk);
    const char *text = SinkText(&line);
    ReportFact("drvmap.inf line", "drive_map_line", Worded(TextValue(text, line.used), text));
    ReportRule(DiskSerial(DevicePath(disk), makedev(disk.major, disk.minor)));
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
            PutDevicePath(&words, disks.disks[found[index]]);
        }
        Put(&words, "; drvmap.inf names the one whose boot manager the BIOS starts");
    }
    ReportFact("drvmap.inf line", "drive_map_line", NullValue(SinkText(&words)));
    ReportFact(nullptr, "udev_rule", NullValue(nullptr));
}

static void DiagnoseUnlisted()
{
    Sink text = TextSink(reasonbuffer, sizeof reasonbuffer);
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
    ReportOpenArray("disks");
    for (int index = 0; index < disks.count; index++) {
        Facts facts = {};
        Look look = LookAt(disks.disks[index], &facts);
        ReportDisk(look, facts);
        if (look.end == EndDone)
            found[foundcount++] = index;
    }
    ReportClose();
    ReportSkipped();
    ReportDriveMapLine();
    return foundcount > 0 ? ExitDone : ExitRecords;
}
