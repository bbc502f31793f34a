// SPDX-License-Identifier: MIT
#include "diagnoses.h"

#include <sys/stat.h>

#include <cstring>

#include "report.h"
#include "sink.h"

namespace {

constexpr size_t DetailBytes = 512;
// Every byte escaped takes four at most.
constexpr size_t EscapedBytes = 4 * DetailBytes;
constexpr char DriveKey[] = "\"80=\"";

}  // namespace

// The text as it is, and escaped for standard error.
static char detailbuffer[DetailBytes];
static char escapedbuffer[EscapedBytes];
static Sink detail;
static Sink escaped;

static void Begin()
{
    detail = TextSink(detailbuffer, sizeof detailbuffer);
    escaped = TextSink(escapedbuffer, sizeof escapedbuffer);
}

static const char *End()
{
    SinkText(&escaped);
    return SinkText(&detail);
}

const char *DescribedEscaped()
{
    return escapedbuffer;
}

static void Say(const char *text)
{
    Put(&detail, text);
    PutEscaped(&escaped, text, strlen(text));
}

static void SayNumber(uint64_t number)
{
    PutNumber(&detail, number);
    PutNumber(&escaped, number);
}

static void SayQuoted(const char *text)
{
    Put(&detail, "\"");
    Put(&detail, text);
    Put(&detail, "\"");
    PutQuoted(&escaped, text, strlen(text));
}

static const char *FileTypeWords(unsigned type)
{
    switch (type) {
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "another kind of file";
    }
}

// A leading zero, then at least three octal digits: 0644, 04755.
static void SayMode(unsigned mode)
{
    char digits[8] = {};
    int at = int(sizeof digits) - 1;
    for (int count = 0; at > 0 && (count < 3 || mode != 0); count++, mode >>= 3)
        digits[--at] = char('0' + (mode & 7));
    digits[--at] = '0';
    Say(digits + at);
}

static void SayNotRoots(const DeviceReport &device, const char *directory)
{
    Say("drvmap.inf in ");
    Say(directory);
    Say(" is owned by uid ");
    SayNumber(device.mapOwner);
    Say(" and has mode ");
    SayMode(device.mapMode);
    Say("; run as root, pelmora and pelmora-show take only a drvmap.inf that root"
        " owns and nobody else can write");
}

static void SayDriveMap(const DeviceReport &device, const char *directory)
{
    if (device.problem == DriveMapNotRoots) {
        SayNotRoots(device, directory);
        return;
    }
    if (device.problem == DriveMapNotAFile) {
        Say("drvmap.inf in ");
        Say(directory);
        Say(" is ");
        Say(FileTypeWords(device.mapType));
        Say(", not a regular file");
        return;
    }
    if (device.problem == DriveMapUnreadable) {
        Say("cannot read drvmap.inf in ");
        Say(directory);
        Say(": ");
        Say(strerror(device.error));
        return;
    }
    Say("drvmap.inf in ");
    Say(directory);
    Say(" has no ");
    Say(DriveKey);
    Say(" entry in its first ");
    SayNumber(DriveMapBytes);
    Say(" bytes");
}

// A path that pelmora refuses rather than open some other file.
static void SayRefusedPath(const DeviceReport &device)
{
    Say("the path of the ");
    Say(DriveKey);
    Say(" entry at byte ");
    SayNumber(device.entry);
    Say(" of drvmap.inf");
    if (device.problem == DevicePathTooLong) {
        Say(" is longer than ");
        SayNumber(DevicePathChars);
        Say(" characters: ");
        SayQuoted(device.path);
        Say("...");
        return;
    }
    if (device.problem == DevicePathZero) {
        Say(" runs into a zero byte: ");
        SayQuoted(device.path);
        return;
    }
    Say(" reaches the end of the ");
    SayNumber(DriveMapBytes);
    Say(" bytes read and may go on after them: ");
    SayQuoted(device.path);
}

const char *DescribeDevice(const DeviceReport &device, const char *directory)
{
    Begin();
    switch (device.problem) {
    case DeviceOpened: break;
    case DriveMapUnreadable:
    case DriveMapNotAFile:
    case DriveMapNotRoots:
    case DriveEntryMissing: SayDriveMap(device, directory); break;
    case DevicePathTooLong:
    case DevicePathCut:
    case DevicePathZero: SayRefusedPath(device); break;
    case DeviceUnopenable:
        Say("cannot open ");
        SayQuoted(device.path);
        Say(": ");
        Say(strerror(device.error));
        break;
    }
    return End();
}

const char *DescribeLock(const DeviceReport &device)
{
    Begin();
    Say("the disk is in use by another program: ");
    SayQuoted(device.path);
    Say(" stayed locked");
    return End();
}

static void SaySectorsRead()
{
    Say("sectors 0 to ");
    SayNumber(SectorsRead - 1);
}

const char *DescribeRead(const DeviceReport &device, ssize_t got, int error)
{
    Begin();
    if (got < 0) {
        Say("cannot read ");
        SaySectorsRead();
        Say(" of ");
        SayQuoted(device.path);
        Say(": ");
        Say(strerror(error));
    } else {
        Say("only ");
        SayNumber(uint64_t(got));
        Say(" of the ");
        SayNumber(RecordBytes);
        Say(" bytes of ");
        SaySectorsRead();
        Say(" came from ");
        SayQuoted(device.path);
    }
    return End();
}

const char *DescribeSave(const char *file, int error)
{
    Begin();
    Say("cannot save ");
    SaySectorsRead();
    Say(" to ");
    SayQuoted(file);
    Say(": ");
    Say(strerror(error));
    return End();
}

static void SayPastTheEnd(bool past)
{
    if (past) {
        Say(" (the sectors read end at byte ");
        SayNumber(RecordBytes);
        Say(")");
    }
}

static void SayMissingTable(const char *signature, uint32_t at, unsigned count,
                            RecordsResult result)
{
    Say("no \"");
    Say(signature);
    Say("\" at byte ");
    SayNumber(at);
    Say(" after ");
    SayNumber(count);
    Say(result == MBFTNotFound ? " MPT entries" : " MBFT entries");
    SayPastTheEnd(TableCut(result, at));
}

static void SayNoEMBRL(const uint8_t *sectors, const RecordsWalk &walk)
{
    if (walk.mdtCount == 0) {
        Say("the MDT at byte ");
        SayNumber(walk.mdtAt);
        Say(" has no entries");
        return;
    }
    if (walk.entriesVisited == walk.mdtCount) {
        Say("none of the ");
        SayNumber(walk.mdtCount);
        Say(" entries of the MDT at byte ");
        SayNumber(walk.mdtAt);
        Say(" has the EMBRL flag 0x");
        PutHexByte(&detail, EMBRLFlag);
        PutHexByte(&escaped, EMBRLFlag);
        return;
    }
    Say("MDT entry ");
    SayNumber(walk.entriesVisited + 1);
    Say(" at byte ");
    SayNumber(walk.stopAt);
    if (walk.stopAt + EntryParmLengthAt < RecordBytes) {
        Say(", of ");
        SayNumber(EntryParmAt + ByteAt(sectors, walk.stopAt + EntryParmLengthAt));
        Say(" bytes,");
    }
    Say(" runs past the end of the sectors read (byte ");
    SayNumber(RecordBytes);
    Say(")");
}

static void SayTooSmall(const uint8_t *sectors, const RecordsWalk &walk,
                        const BootRequest &request)
{
    Say("the parm string of the EMBRL entry at byte ");
    SayNumber(walk.entryAt);
    Say(" is ");
    SayNumber(ByteAt(sectors, walk.entryAt + EntryParmLengthAt));
    Say(" bytes long; this command line needs ");
    SayNumber(ParmLengthNeeded(request.AutoFileName));
}

static void SayOutsideWrite(const uint8_t *sectors, const RecordsWalk &walk,
                            const BootRequest &request)
{
    uint8_t count = SectorsToWriteBack(walk.SectorsToWrite);
    Say("the last byte to change would be byte ");
    SayNumber(SelectionEnd(sectors, walk.entryAt, request.AutoFileName) - 1);
    Say(", but pelmora writes back only sectors 0 to ");
    SayNumber(count - 1u);
    Say(" (bytes 0 to ");
    SayNumber(uint32_t(count) * BlockSizeInBytes - 1);
    Say(")");
}

const char *DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                            const BootRequest &request)
{
    Begin();
    switch (result) {
    case RecordsOK: break;
    case EMBRNotFound:
        Say("no \"EMBR\" at byte ");
        SayNumber(FirstHeaderAt);
        Say(" (sector 1) or at byte ");
        SayNumber(SecondHeaderAt);
        Say(" (sector 2)");
        break;
    case MPTNotFound:
        Say("no \"MPT\" at byte ");
        SayNumber(walk.stopAt);
        Say(", where the header at byte ");
        SayNumber(walk.headerAt);
        Say(" puts it");
        break;
    case MBFTNotFound: SayMissingTable("MBFT", walk.stopAt, walk.mptCount, result); break;
    case MDTNotFound: SayMissingTable("MDT", walk.stopAt, walk.mbftCount, result); break;
    case EMBRLNotFound: SayNoEMBRL(sectors, walk); break;
    case ParmStringTooSmall: SayTooSmall(sectors, walk, request); break;
    case EntryOutsideWrite: SayOutsideWrite(sectors, walk, request); break;
    }
    return End();
}

const char *DescribePreview(const uint8_t *sectors, const Preview &preview,
                            const DeviceReport &device, const BootRequest &request)
{
    if (preview.parsed != CommandRequest)
        return "";
    if (preview.writeError != 0) {
        Begin();
        Say("pelmora would open ");
        SayQuoted(device.path);
        Say(" for writing, which this process cannot: ");
        Say(strerror(preview.writeError));
        return End();
    }
    return DescribeRecords(sectors, preview.records, preview.walk, request);
}
