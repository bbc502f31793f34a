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

// The members of a disk without the records that are null, in the order of
// the members.
constexpr Fact RecordFacts[] = {FactEMBRLSector, FactCode, FactMeaning, FactIdentity,
                                FactFileName};

}  // namespace

static DiskList disks;
static int found[MostDisks];  // the disks with the records
static int foundcount;
static Answer reply;  // the disk at hand's
static char pathbuffer[DevicePathChars + 1];
static char messagebuffer[TextBytes + ReasonBytes];
static char meaningbuffer[TextBytes];
static char linebuffer[DriveKeyChars + DevicePathChars + 1];
static char listbuffer[ListBytes];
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
    TellLabelled(FactEMBRLSector, ": ", NumberValue(heard.facts.walk.entryAt / BlockSizeInBytes));
    if (stored.holdsCode) {
        TellLabelled(FactCode, ", ", NumberValue(stored.code));
        TellMember(FactMeaning, " (", StoredMeaning(stored));
        OutputPart(")");
        TellLabelled(FactIdentity, ", ",
                     TextValue(stored.identity, stored.identityLength));
    } else {
        TellLabelled(FactCode, ", ", NullValue("none"));
        TellMember(FactMeaning, nullptr, NullValue(nullptr));
        TellLabelled(FactIdentity, ", ", NullValue("none"));
    }
    if (stored.holdsFileName)
        TellLabelled(FactFileName, ", ",
                     TextValue(stored.fileName, stored.fileNameLength));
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

static void ReportSkipped()
{
    OutputFact(nullptr, FactKey(FactScanDisksSkipped), NumberValue(uint64_t(disks.skipped)));
    if (disks.skipped == 0)
        return;
    OutputPart(FactLabel(FactScanDisksSkipped));
    OutputPart(": ");
    OutputPart(NumberValue(uint64_t(disks.skipped)));
    OutputPart(" (only the first ");
    OutputPart(NumberValue(MostDisks));
    OutputPart(" are looked at)\n");
}

static void ReportNoRule(const char *reason)
{
    OutputFact(nullptr, FactKey(FactScanUdevRule), NullValue(nullptr));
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
    if (!ListMachineDisks(&disks))
        DiagnoseUnlisted();
    LeaveReadersUnwaited();
    OutputOpenArray(FactKey(FactScanDisks));
    for (int index = 0; index < disks.count; index++) {
        const Disk &disk = disks.disks[index];
        const char *path = DevicePath(disk);
        AskReader(disk, path, &reply);
        ReportDisk(disk, path, reply);
        OutputFlush();
        if (reply.end == EndDone)
            found[foundcount++] = index;
    }
    OutputClose();
    ReportSkipped();
    ReportDriveMapLine();
    return foundcount > 0 ? ExitDone : ExitRecords;
}
