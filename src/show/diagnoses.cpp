// SPDX-License-Identifier: MIT
#include "diagnoses.h"

#include <sys/stat.h>

#include <cerrno>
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

static void BeginDetail()
{
    detail = TextSink(detailbuffer, sizeof detailbuffer);
    escaped = TextSink(escapedbuffer, sizeof escapedbuffer);
}

static const char *EndDetail()
{
    SinkText(&escaped);
    return SinkText(&detail);
}

const char *DescribedEscaped()
{
    return escapedbuffer;
}

static void SayText(const char *text)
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

// Permission bits in octal, as chmod takes them: 0644, 04755.
static void SayMode(unsigned mode)
{
    char digits[] = "00000";
    for (int at = 4; at > 0; at--, mode >>= 3)
        digits[at] = char('0' + (mode & 7));
    SayText(digits[1] == '0' ? digits + 1 : digits);
}

static void SayNotRoots(const DeviceReport &device, const char *directory)
{
    SayText("drvmap.inf in ");
    SayText(directory);
    SayText(" is owned by uid ");
    SayNumber(device.mapOwner);
    SayText(" and has mode ");
    SayMode(device.mapMode);
    SayText("; run as root, pelmora and pelmora-show take only a drvmap.inf that root"
        " owns and nobody else can write");
}

static void SayOwnerAndMode(unsigned owner, unsigned mode)
{
    SayText(" owned by uid ");
    SayNumber(owner);
    SayText(" with mode ");
    SayMode(mode);
}

// Run as root, a name on the way that another user could have pointed at
// some other file.
static void SayNotRootsWay(const DeviceReport &device, const char *directory)
{
    if (device.problem == DriveMapLinked) {
        SayText("drvmap.inf in ");
        SayText(directory);
        SayText(" is a symbolic link");
    } else if (device.problem == DriveMapDirectoryNotRoots) {
        SayText("drvmap.inf is in ");
        SayText(directory);
        SayText(", a directory");
        SayOwnerAndMode(device.placeOwner, device.placeMode);
    } else {
        SayText("the path ");
        SayQuoted(device.path);
        SayText(" goes through ");
        SayQuoted(device.place);
        if (device.placeLink) {
            SayText(", a symbolic link owned by uid ");
            SayNumber(device.placeOwner);
        } else {
            SayText(", a directory");
            SayOwnerAndMode(device.placeOwner, device.placeMode);
        }
    }
    SayText("; run as root, pelmora and pelmora-show follow no symbolic link to drvmap.inf,"
        " and take it and the device only through directories that root owns and nobody"
        " else can write (or sticky ones, as /tmp) and through links that root owns");
}

static void SayDriveMap(const DeviceReport &device, const char *directory)
{
    if (device.problem == DriveMapNotRoots) {
        SayNotRoots(device, directory);
        return;
    }
    if (device.problem == DriveMapLinked || device.problem == DriveMapDirectoryNotRoots) {
        SayNotRootsWay(device, directory);
        return;
    }
    if (device.problem == DriveMapNotAFile) {
        SayText("drvmap.inf in ");
        SayText(directory);
        SayText(" is ");
        SayText(FileTypeWords(device.mapType));
        SayText(", not a regular file");
        return;
    }
    if (device.problem == DriveMapUnreadable) {
        SayText("cannot read drvmap.inf in ");
        SayText(directory);
        SayText(": ");
        SayText(strerror(device.error));
        return;
    }
    SayText("drvmap.inf in ");
    SayText(directory);
    SayText(" has no ");
    SayText(DriveKey);
    SayText(" entry in its first ");
    SayNumber(DriveMapBytes);
    SayText(" bytes");
}

// A path that pelmora refuses rather than open some other file.
static void SayRefusedPath(const DeviceReport &device)
{
    SayText("the path of the ");
    SayText(DriveKey);
    SayText(" entry at byte ");
    SayNumber(device.entry);
    SayText(" of drvmap.inf");
    if (device.problem == DevicePathTooLong) {
        SayText(" is longer than ");
        SayNumber(DevicePathChars);
        SayText(" characters: ");
        SayQuoted(device.path);
        SayText("...");
        return;
    }
    if (device.problem == DevicePathZero) {
        SayText(" runs into a zero byte: ");
        SayQuoted(device.path);
        return;
    }
    SayText(" reaches the end of the ");
    SayNumber(DriveMapBytes);
    SayText(" bytes read and may go on after them: ");
    SayQuoted(device.path);
}

const char *DescribeDevice(const DeviceReport &device, const char *directory)
{
    BeginDetail();
    switch (device.problem) {
    case DeviceOpened: break;
    case DriveMapUnreadable:
    case DriveMapNotAFile:
    case DriveMapNotRoots:
    case DriveMapLinked:
    case DriveMapDirectoryNotRoots:
    case DriveEntryMissing: SayDriveMap(device, directory); break;
    case DevicePathNotRoots: SayNotRootsWay(device, directory); break;
    case DevicePathTooLong:
    case DevicePathCut:
    case DevicePathZero: SayRefusedPath(device); break;
    case DeviceUnopenable:
        SayText("cannot open ");
        SayQuoted(device.path);
        SayText(": ");
        SayText(strerror(device.error));
        break;
    }
    return EndDetail();
}

// pelmora has one message for every lock that fails; only EWOULDBLOCK is
// another program's lock.
const char *DescribeLock(const DeviceReport &device, int error)
{
    BeginDetail();
    if (error == EWOULDBLOCK) {
        SayText("the disk is in use by another program: ");
        SayQuoted(device.path);
        SayText(" stayed locked");
    } else {
        SayText("cannot lock ");
        SayQuoted(device.path);
        SayText(": ");
        SayText(strerror(error));
    }
    return EndDetail();
}

static void SaySectorsRead()
{
    SayText("sectors 0 to ");
    SayNumber(SectorsRead - 1);
}

const char *DescribeRead(const DeviceReport &device, ssize_t got, int error)
{
    BeginDetail();
    if (got < 0) {
        SayText("cannot read ");
        SaySectorsRead();
        SayText(" of ");
        SayQuoted(device.path);
        SayText(": ");
        SayText(strerror(error));
    } else {
        SayText("only ");
        SayNumber(uint64_t(got));
        SayText(" of the ");
        SayNumber(RecordBytes);
        SayText(" bytes of ");
        SaySectorsRead();
        SayText(" came from ");
        SayQuoted(device.path);
    }
    return EndDetail();
}

const char *DescribeSave(const char *file, int error)
{
    BeginDetail();
    SayText("cannot save ");
    SaySectorsRead();
    SayText(" to ");
    SayQuoted(file);
    SayText(": ");
    SayText(strerror(error));
    return EndDetail();
}

static void SayPastTheEnd(bool past)
{
    if (past) {
        SayText(" (the sectors read end at byte ");
        SayNumber(RecordBytes);
        SayText(")");
    }
}

static void SayMissingTable(const char *signature, uint32_t at, unsigned count,
                            RecordsResult result)
{
    SayText("no \"");
    SayText(signature);
    SayText("\" at byte ");
    SayNumber(at);
    SayText(" after ");
    SayNumber(count);
    SayText(result == MBFTNotFound ? " MPT entries" : " MBFT entries");
    SayPastTheEnd(TableCut(result, at));
}

static void SayNoEMBRL(const uint8_t *sectors, const RecordsWalk &walk)
{
    if (walk.mdtCount == 0) {
        SayText("the MDT at byte ");
        SayNumber(walk.mdtAt);
        SayText(" has no entries");
        return;
    }
    if (walk.entriesVisited == walk.mdtCount) {
        SayText("none of the ");
        SayNumber(walk.mdtCount);
        SayText(" entries of the MDT at byte ");
        SayNumber(walk.mdtAt);
        SayText(" has the EMBRL flag 0x");
        PutHexByte(&detail, EMBRLFlag);
        PutHexByte(&escaped, EMBRLFlag);
        return;
    }
    SayText("MDT entry ");
    SayNumber(walk.entriesVisited + 1);
    SayText(" at byte ");
    SayNumber(walk.stopAt);
    if (walk.stopAt + EntryParmLengthAt < RecordBytes) {
        SayText(", of ");
        SayNumber(EntryParmAt + ByteAt(sectors, walk.stopAt + EntryParmLengthAt));
        SayText(" bytes,");
    }
    SayText(" runs past the end of the sectors read (byte ");
    SayNumber(RecordBytes);
    SayText(")");
}

static void SayTooSmall(const uint8_t *sectors, const RecordsWalk &walk,
                        const BootRequest &request)
{
    SayText("the parm string of the EMBRL entry at byte ");
    SayNumber(walk.entryAt);
    SayText(" is ");
    SayNumber(ByteAt(sectors, walk.entryAt + EntryParmLengthAt));
    SayText(" bytes long; this command line needs ");
    SayNumber(ParmLengthNeeded(request.AutoFileName));
}

static void SayOutsideWrite(const uint8_t *sectors, const RecordsWalk &walk,
                            const BootRequest &request)
{
    uint8_t count = SectorsToWriteBack(walk.SectorsToWrite);
    SayText("the last byte to change would be byte ");
    SayNumber(SelectionEnd(sectors, walk.entryAt, request.AutoFileName) - 1);
    SayText(", but pelmora writes back only sectors 0 to ");
    SayNumber(count - 1u);
    SayText(" (bytes 0 to ");
    SayNumber(uint32_t(count) * BlockSizeInBytes - 1);
    SayText(")");
}

const char *DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                            const BootRequest &request)
{
    BeginDetail();
    switch (result) {
    case RecordsOK: break;
    case EMBRNotFound:
        SayText("no \"EMBR\" at byte ");
        SayNumber(FirstHeaderAt);
        SayText(" (sector 1) or at byte ");
        SayNumber(SecondHeaderAt);
        SayText(" (sector 2)");
        break;
    case MPTNotFound:
        SayText("no \"MPT\" at byte ");
        SayNumber(walk.stopAt);
        SayText(", where the header at byte ");
        SayNumber(walk.headerAt);
        SayText(" puts it");
        break;
    case MBFTNotFound: SayMissingTable("MBFT", walk.stopAt, walk.mptCount, result); break;
    case MDTNotFound: SayMissingTable("MDT", walk.stopAt, walk.mbftCount, result); break;
    case EMBRLNotFound: SayNoEMBRL(sectors, walk); break;
    case ParmStringTooSmall: SayTooSmall(sectors, walk, request); break;
    case EntryOutsideWrite: SayOutsideWrite(sectors, walk, request); break;
    }
    return EndDetail();
}

const char *DescribePreview(const uint8_t *sectors, const Preview &preview,
                            const DeviceReport &device, const BootRequest &request)
{
    const RunPlan &plan = preview.plan;
    if (preview.parsed != CommandRequest)
        return "";
    if (preview.access.openError != 0) {
        BeginDetail();
        SayText("pelmora would open ");
        SayQuoted(device.path);
        SayText(" for writing, which this process cannot: ");
        SayText(strerror(preview.access.openError));
        return EndDetail();
    }
    if (plan.records == RecordsOK && plan.end == EndWriteError) {
        BeginDetail();
        SayText("pelmora would write ");
        SayQuoted(device.path);
        SayText(", which is a read-only device: every write to it fails");
        return EndDetail();
    }
    return DescribeRecords(sectors, plan.records, plan.walk, request);
}
