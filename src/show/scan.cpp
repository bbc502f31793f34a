// SPDX-License-Identifier: MIT
#include "scan.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "bootrecords.h"
#include "disklist.h"
#include "diskreader.h"
#include "diskserial.h"
#include "inspect.h"
#include "messages.h"
#include "output.h"
#include "report.h"
#include "sink.h"

namespace {

constexpr char DevDirectory[] = "/dev/";
constexpr size_t TextBytes = 128;
constexpr size_t ListBytes = 4096;  // every disk's path, in one line

// sizeof counts the terminating zero byte of DevDirectory, hence the - 1: "/dev/" adds five
// characters to the name.
static_assert(sizeof DevDirectory - 1 + DiskNameChars <= DevicePathChars,
              "drvmap.inf takes the path of every disk");

// The rule of the README, ID_SERIAL between them.
constexpr char RuleStart[] = "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL}==";
constexpr char RuleEnd[] = ", SYMLINK+=\"bootdisk\"";
constexpr char RuleFile[] = "/etc/udev/rules.d/61-bootdisk.rules";
constexpr char NotOneDisk[] = "not exactly one disk holds the records";
constexpr char SerialUnfit[] =
    "this disk's ID_SERIAL holds a double quote, a backslash, a byte outside printable "
    "ASCII or one of udev's pattern characters * ? [ |, which a udev rule cannot hold as it "
    "is";
constexpr char NeedsRoot[] = "no disk could be read for lack of permission; the scan needs root";
constexpr char NotLooked[] = "the disks could not be looked at";

// The members of a disk without the records that are null, in the order of
// the members.
constexpr Fact RecordFacts[] = {FactEMBRLSector, FactCode, FactMeaning, FactIdentity,
                                FactFileName};

// What the drvmap.inf line follows from, as the disks' lines go out.
struct Tally {
    Disk first;  // the first disk with the records
    int found;   // disks with the records
    int opened;  // disks whose node could be opened
    int refused;  // disks refused for lack of permission
    char list[ListBytes];  // every disk with the records, " /dev/sda /dev/sdb"
    Sink paths;
    int listError;  // errno where the disks could not be listed
    int skipped;
};

}  // namespace

static char pathbuffer[DevicePathChars + 1];
static char messagebuffer[TextBytes + ReasonBytes];
static char meaningbuffer[TextBytes];
static char linebuffer[DriveKeyChars + DevicePathChars + 1];
static char listbuffer[ListBytes];
static char errorbuffer[TextBytes];
// Room for the serial between the two fixed parts; the 2 is for the quotes around it, and the
// sizeofs already include a terminating zero byte.
static char rulebuffer[sizeof RuleStart + UdevEntryBytes + sizeof RuleEnd + 2];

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
    // strcspn gives the length up to the first line end, or the whole length where there is none.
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
    OutputFact(nullptr, FactKey(fact), value);
    if (before != nullptr) {
        OutputPart(before);
        OutputPart(value);
    }
}

// The same with the fact's label before the value: ", code 2".
static void TellLabelled(Fact fact, const char *separator, const Value &value)
{
    OutputFact(nullptr, FactKey(fact), value);
    OutputPart(separator);
    OutputPart(FactLabel(fact));
    OutputPart(" ");
    OutputPart(value);
}

static Value StoredMeaning(Meaning meaning, uint8_t code)
{
    Sink words = TextSink(meaningbuffer, sizeof meaningbuffer);
    Put(&words, MeaningWords(meaning));
    if (meaning == MeaningEntry)
        PutNumber(&words, code);
    return WordsValue(SinkText(&words), MeaningJSON(meaning));
}

static void ReportStored(const Answer &heard)
{
    const StoredSelection &stored = heard.selection;
    TellLabelled(FactEMBRLSector, ": ", NumberValue(heard.embrlSector));
    if (stored.holdsCode) {
        TellLabelled(FactCode, ", ", NumberValue(stored.code));
        TellMember(FactMeaning, " (", StoredMeaning(stored.meaning, stored.code));
        OutputPart(")");
        TellLabelled(FactIdentity, ", ", TextValue(stored.identity, stored.identityLength));
    } else {
        TellLabelled(FactCode, ", ", NullValue("none"));
        TellMember(FactMeaning, nullptr, NullValue(nullptr));
        TellLabelled(FactIdentity, ", ", NullValue("none"));
    }
    if (stored.holdsFileName)
        TellLabelled(FactFileName, ", ", TextValue(stored.fileName, stored.fileNameLength));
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
    OutputOpenObject(nullptr);
    TellMember(FactScanDevice, "", Worded(TextValue(path, strlen(path)), path));
    TellMember(FactScanByID, nullptr, PathValue(ByIdPath(makedev(disk.major, disk.minor))));
    uint64_t bytes = heard.bytes != 0 ? heard.bytes : disk.blocks * PartitionBlockBytes;
    TellMember(FactScanBytes, ": ", NumberValue(bytes));
    OutputPart(" ");
    OutputPart(FactLabel(FactScanBytes));
    OutputPart(": ");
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
    OutputPart("\n");
    OutputClose();
}

static void ReportScanFact(Fact fact, const Value &value)
{
    OutputFact(FactLabel(fact), FactKey(fact), value);
}

static void ReportSkipped(int skipped)
{
    OutputFact(nullptr, FactKey(FactScanDisksSkipped), NumberValue(uint64_t(skipped)));
    if (skipped == 0)
        return;
    OutputPart(FactLabel(FactScanDisksSkipped));
    OutputPart(": ");
    OutputPart(NumberValue(uint64_t(skipped)));
    OutputPart(" (names longer than ");
    OutputPart(NumberValue(uint64_t(DiskNameChars)));
    OutputPart(" characters)\n");
}

static void ReportNoRule(const char *reason)
{
    OutputFact(nullptr, FactKey(FactScanUdevRule), NullValue(nullptr));
    ReportScanFact(FactScanUdevRuleReason, Worded(TextValue(reason, strlen(reason)), reason));
}

// The text output prints the rule as it is, so it is given only for a
// serial that stands between the rule's quotes byte for byte; and udev
// takes * ? [ and | in a match as a pattern, which other disks may match.
static bool RuleHolds(const DiskSerial &serial)
{
    for (size_t at = 0; at < serial.length; at++) {
        char byte = serial.text[at];
        if (byte < ' ' || byte > '~' || strchr("\"\\*?[|", byte) != nullptr)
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
    OutputFact(nullptr, FactKey(FactScanUdevRule), TextValue(SinkText(&rule), rule.used));
    OutputFact(nullptr, FactKey(FactScanUdevRuleReason), NullValue(nullptr));
    OutputPart("udev rule for a name that stays (");
    OutputPart(RuleFile);
    OutputPart(", then 80=/dev/bootdisk):\n");
    OutputPart(rulebuffer);
    OutputPart("\n");
}

static void ReportOnlyDisk(const Disk &disk)
{
    Sink line = TextSink(linebuffer, sizeof linebuffer);
    Put(&line, "80=");
    Put(&line, DevicePath(disk));
    const char *text = SinkText(&line);
    OutputFact(nullptr, FactKey(FactError), NullValue(nullptr));
    ReportScanFact(FactScanDriveMapLine, Worded(TextValue(text, line.used), text));
    ReportRule(disk);
}

// Why the scan failed, where it did: the disks could not be listed, or
// none could be opened for lack of permission and none holds the records.
static const char *ScanError(const Tally &tally)
{
    if (tally.listError != 0) {
        Sink text = TextSink(errorbuffer, sizeof errorbuffer);
        Put(&text, "cannot read ");
        Put(&text, PartitionsFile);
        Put(&text, ": ");
        Put(&text, strerror(tally.listError));
        return SinkText(&text);
    }
    if (tally.found == 0 && tally.opened == 0 && tally.refused > 0)
        return NeedsRoot;
    return nullptr;
}

static void ReportFailure(const char *error)
{
    Sink words = TextSink(listbuffer, sizeof listbuffer);
    Put(&words, "none: ");
    Put(&words, error);
    OutputFact(nullptr, FactKey(FactError), TextValue(error, strlen(error)));
    ReportScanFact(FactScanDriveMapLine, NullValue(SinkText(&words)));
    ReportNoRule(NotLooked);
}

// Which of them is drive 0x80 the records do not tell: it is the one whose
// boot manager the BIOS starts.
static void ReportDriveMapLine(Tally *tally)
{
    if (tally->found == 1) {
        ReportOnlyDisk(tally->first);
        return;
    }
    Sink words = TextSink(listbuffer, sizeof listbuffer);
    if (tally->found == 0) {
        Put(&words, "none: no disk holds the records");
    } else {
        Put(&words, "none: ");
        PutNumber(&words, uint64_t(tally->found));
        Put(&words, " disks hold the records:");
        Put(&words, SinkText(&tally->paths));
        Put(&words, "; drvmap.inf names the one whose boot manager the BIOS starts");
    }
    OutputFact(nullptr, FactKey(FactError), NullValue(nullptr));
    ReportScanFact(FactScanDriveMapLine, NullValue(SinkText(&words)));
    ReportNoRule(NotOneDisk);
}

static void DiagnoseUnlisted(int error)
{
    Sink text = TextSink(messagebuffer, sizeof messagebuffer);
    Put(&text, "cannot read ");
    Put(&text, PartitionsFile);
    Put(&text, ": ");
    Put(&text, strerror(error));
    Diagnose(SinkText(&text));
}

static void Count(const Reading &reading, Tally *tally)
{
    const Answer &heard = reading.answer;
    if (heard.openError == EACCES || heard.openError == EPERM)
        tally->refused++;
    if (heard.end != EndNoDevice)
        tally->opened++;
    if (heard.end != EndDone)
        return;
    if (tally->found++ == 0)
        tally->first = reading.disk;
    Put(&tally->paths, " ");
    Put(&tally->paths, DevicePath(reading.disk));
}

// The first disk's line once it is known, then the next disk's reading
// started in its place.
static void ReportFirst(Readings *readings, Tally *tally)
{
    const Reading *reading = WaitForFirst(readings);
    ReportDisk(reading->disk, DevicePath(reading->disk), reading->answer);
    OutputFlush();
    Count(*reading, tally);
    DropFirst(readings);
}

// Every disk is read as soon as there is room among the readers, and its
// line is written in the order of the list.
static void ReportDisks(DiskSource *source, Readings *readings, Tally *tally)
{
    Disk disk;
    bool more = true;
    while (more || readings->count > 0) {
        while (more && readings->count < ReadersAtOnce && (more = NextDisk(source, &disk)))
            StartReading(readings, disk, DevicePath(disk));
        if (readings->count > 0)
            ReportFirst(readings, tally);
    }
    tally->listError = source->error;
    tally->skipped = source->batch.skipped;
}

static int Scan(Readings *readings, DiskSource *source, Tally *tally)
{
    tally->paths = TextSink(tally->list, sizeof tally->list);
    LeaveReadersUnwaited();
    OutputOpenArray(FactKey(FactScanDisks));
    if (OpenMachineDisks(source)) {
        ReportDisks(source, readings, tally);
        CloseDiskSource(source);
    } else {
        tally->listError = errno;
    }
    OutputClose();
    if (tally->listError != 0)
        DiagnoseUnlisted(tally->listError);
    ReportSkipped(tally->skipped);
    if (const char *error = ScanError(*tally)) {
        ReportFailure(error);
        return ExitNoDevice;
    }
    ReportDriveMapLine(tally);
    return tally->found > 0 ? ExitDone : ExitRecords;
}

int ScanDisks()
{
    static_assert(sizeof(Readings) + sizeof(DiskSource) + sizeof(Tally) < size_t(256) * 1024,
                  "the scan's state fits on the stack");
    Readings readings = {};
    DiskSource source;
    Tally tally = {};
    return Scan(&readings, &source, &tally);
}
