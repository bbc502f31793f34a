// SPDX-License-Identifier: MIT
#include "diagnoses.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "output.h"
#include "sink.h"

namespace {

// The key with its own quotes, shown in messages as it is spelled. It goes through SayText, so
// SayQuoted adds no second pair around it.
constexpr char DriveKey[] = "\"80=\"";

}  // namespace

// Compares whole type values, so type must hold the file-type bits alone, without permission bits.
// A directory has no case of its own and comes out as "another kind of file".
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

static void SayNotRoots(const DeviceReport &device, const char *directory, Detail *detail)
{
    AddText(detail, "drvmap.inf in ");
    AddText(detail, directory);
    AddText(detail, " is owned by uid ");
    AddNumber(detail, device.mapOwner);
    AddText(detail, " and has mode ");
    AddMode(detail, device.mapMode);
    AddText(detail, "; run as root, pelmora and pelmora-show take only a drvmap.inf that root"
        " owns and nobody else can write");
}

static void SayOwnerAndMode(unsigned owner, unsigned mode, Detail *detail)
{
    AddText(detail, " owned by uid ");
    AddNumber(detail, owner);
    AddText(detail, " with mode ");
    AddMode(detail, mode);
}

// Run as root, a name on the way that another user could have pointed at
// some other file.
static void SayNotRootsWay(const DeviceReport &device, const char *directory, Detail *detail)
{
    if (device.problem == DriveMapLinked) {
        AddText(detail, "drvmap.inf in ");
        AddText(detail, directory);
        AddText(detail, " is a symbolic link");
    } else if (device.problem == DriveMapDirectoryNotRoots) {
        AddText(detail, "drvmap.inf is in ");
        AddText(detail, directory);
        AddText(detail, ", a directory");
        SayOwnerAndMode(device.placeOwner, device.placeMode, detail);
    } else {
        AddText(detail, "the path ");
        AddQuoted(detail, device.path);
        AddText(detail, " goes through ");
        AddQuoted(detail, device.place);
        if (device.placeLink) {
            AddText(detail, ", a symbolic link owned by uid ");
            AddNumber(detail, device.placeOwner);
        } else {
            AddText(detail, ", a directory");
            SayOwnerAndMode(device.placeOwner, device.placeMode, detail);
        }
    }
    AddText(detail, "; run as root, pelmora and pelmora-show follow no symbolic link to "
        "drvmap.inf, and take it and the device only through directories that root owns and "
        "nobody else can write (or sticky ones, as /tmp) and through links that root owns");
}

static void SayDriveMap(const DeviceReport &device, const char *directory, Detail *detail)
{
    if (device.problem == DriveMapNotRoots) {
        SayNotRoots(device, directory, detail);
        return;
    }
    if (device.problem == DriveMapLinked || device.problem == DriveMapDirectoryNotRoots) {
        SayNotRootsWay(device, directory, detail);
        return;
    }
    if (device.problem == DriveMapNotAFile) {
        AddText(detail, "drvmap.inf in ");
        AddText(detail, directory);
        AddText(detail, " is ");
        AddText(detail, FileTypeWords(device.mapType));
        AddText(detail, ", not a regular file");
        return;
    }
    if (device.problem == DriveMapUnreadable) {
        AddText(detail, "cannot read drvmap.inf in ");
        AddText(detail, directory);
        AddText(detail, ": ");
        AddText(detail, strerror(device.error));
        return;
    }
    AddText(detail, "drvmap.inf in ");
    AddText(detail, directory);
    AddText(detail, " has no ");
    AddText(detail, DriveKey);
    AddText(detail, " entry in its first ");
    AddNumber(detail, DriveMapBytes);
    AddText(detail, " bytes");
}

// A path that pelmora refuses rather than open some other file.
static void SayRefusedPath(const DeviceReport &device, Detail *detail)
{
    AddText(detail, "the path of the ");
    AddText(detail, DriveKey);
    AddText(detail, " entry at byte ");
    AddNumber(detail, device.entry);
    AddText(detail, " of drvmap.inf");
    if (device.problem == DevicePathTooLong) {
        AddText(detail, " is longer than ");
        AddNumber(detail, DevicePathChars);
        AddText(detail, " characters: ");
        AddQuoted(detail, device.path);
        AddText(detail, "...");
        return;
    }
    if (device.problem == DevicePathZero) {
        AddText(detail, " runs into a zero byte: ");
        AddQuoted(detail, device.path);
        return;
    }
    AddText(detail, " reaches the end of the ");
    AddNumber(detail, DriveMapBytes);
    AddText(detail, " bytes read and may go on after them: ");
    AddQuoted(detail, device.path);
}

void DescribeDevice(const DeviceReport &device, const char *directory, Detail *detail)
{
    *detail = Detail{};
    switch (device.problem) {
    case DeviceFound: break;
    case DriveMapUnreadable:
    case DriveMapNotAFile:
    case DriveMapNotRoots:
    case DriveMapLinked:
    case DriveMapDirectoryNotRoots:
    case DriveEntryMissing: SayDriveMap(device, directory, detail); break;
    case DevicePathNotRoots: SayNotRootsWay(device, directory, detail); break;
    case DevicePathTooLong:
    case DevicePathCut:
    case DevicePathZero: SayRefusedPath(device, detail); break;
    case DeviceUnopenable:
        AddText(detail, "cannot open ");
        AddQuoted(detail, device.path);
        AddText(detail, ": ");
        AddText(detail, strerror(device.error));
        break;
    }
}

// pelmora has one message for every lock that fails; only EWOULDBLOCK is
// another program's lock.
void DescribeLock(const DeviceReport &device, int error, Detail *detail)
{
    *detail = Detail{};
    if (error == EWOULDBLOCK) {
        AddText(detail, "the disk is in use by another program: ");
        AddQuoted(detail, device.path);
        AddText(detail, " stayed locked");
    } else {
        AddText(detail, "cannot lock ");
        AddQuoted(detail, device.path);
        AddText(detail, ": ");
        AddText(detail, strerror(error));
    }
}

static void SaySectorsRead(Detail *detail)
{
    AddText(detail, "sectors 0 to ");
    AddNumber(detail, SectorsRead - 1);
}

void DescribeRead(const DeviceReport &device, ssize_t got, int error, Detail *detail)
{
    *detail = Detail{};
    if (got < 0) {
        AddText(detail, "cannot read ");
        SaySectorsRead(detail);
        AddText(detail, " of ");
        AddQuoted(detail, device.path);
        AddText(detail, ": ");
        AddText(detail, strerror(error));
    } else {
        AddText(detail, "only ");
        AddNumber(detail, uint64_t(got));
        AddText(detail, " of the ");
        AddNumber(detail, RecordBytes);
        AddText(detail, " bytes of ");
        SaySectorsRead(detail);
        AddText(detail, " came from ");
        AddQuoted(detail, device.path);
    }
}

void DescribeSave(const char *file, int error, Detail *detail)
{
    *detail = Detail{};
    AddText(detail, "cannot save ");
    SaySectorsRead(detail);
    AddText(detail, " to ");
    AddQuoted(detail, file);
    AddText(detail, ": ");
    AddText(detail, strerror(error));
}

static void SayPastTheEnd(bool past, Detail *detail)
{
    if (past) {
        AddText(detail, " (the sectors read end at byte ");
        AddNumber(detail, RecordBytes);
        AddText(detail, ")");
    }
}

static void SayMissingTable(const char *signature, uint32_t at, unsigned count,
                            RecordsResult result, Detail *detail)
{
    AddText(detail, "no \"");
    AddText(detail, signature);
    AddText(detail, "\" at byte ");
    AddNumber(detail, at);
    AddText(detail, " after ");
    AddNumber(detail, count);
    AddText(detail, result == MBFTNotFound ? " MPT entries" : " MBFT entries");
    SayPastTheEnd(TableCut(result, at), detail);
}

static void SayNoEMBRL(const uint8_t *sectors, const RecordsWalk &walk, Detail *detail)
{
    if (walk.mdtCount == 0) {
        AddText(detail, "the MDT at byte ");
        AddNumber(detail, walk.mdtAt);
        AddText(detail, " has no entries");
        return;
    }
    if (walk.entriesVisited == walk.mdtCount) {
        AddText(detail, "none of the ");
        AddNumber(detail, walk.mdtCount);
        AddText(detail, " entries of the MDT at byte ");
        AddNumber(detail, walk.mdtAt);
        AddText(detail, " has the EMBRL flag 0x");
        AddHexByte(detail, EMBRLFlag);
        return;
    }
    AddText(detail, "MDT entry ");
    AddNumber(detail, walk.entriesVisited + 1);
    AddText(detail, " at byte ");
    AddNumber(detail, walk.stopAt);
    if (walk.stopAt + EntryParmLengthAt < RecordBytes) {
        AddText(detail, ", of ");
        AddNumber(detail, EntryParmAt + ByteAt(sectors, walk.stopAt + EntryParmLengthAt));
        AddText(detail, " bytes,");
    }
    AddText(detail, " runs past the end of the sectors read (byte ");
    AddNumber(detail, RecordBytes);
    AddText(detail, ")");
}

static void SayTooSmall(const RunRecord &run, Detail *detail)
{
    AddText(detail, "the parm string of the EMBRL entry at byte ");
    AddNumber(detail, run.walk.entryAt);
    AddText(detail, " is ");
    AddNumber(detail, run.parmLength);
    AddText(detail, " bytes long; this command line needs ");
    AddNumber(detail, run.parmLengthNeeded);
}

static void SayOutsideWrite(const RunRecord &run, Detail *detail)
{
    uint8_t count = SectorsToWriteBack(run.walk.SectorsToWrite);
    AddText(detail, "the last byte to change would be byte ");
    AddNumber(detail, run.lastChanged);
    AddText(detail, ", but pelmora writes back only sectors 0 to ");
    AddNumber(detail, count - 1u);
    AddText(detail, " (bytes 0 to ");
    AddNumber(detail, uint32_t(count) * BlockSizeInBytes - 1);
    AddText(detail, ")");
}

void DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                     Detail *detail)
{
    *detail = Detail{};
    switch (result) {
    case RecordsOK:
    case ParmStringTooSmall:
    case EntryOutsideWrite: break;
    case EMBRNotFound:
        AddText(detail, "no \"EMBR\" at byte ");
        AddNumber(detail, FirstHeaderAt);
        AddText(detail, " (sector 1) or at byte ");
        AddNumber(detail, SecondHeaderAt);
        AddText(detail, " (sector 2)");
        break;
    case MPTNotFound:
        AddText(detail, "no \"MPT\" at byte ");
        AddNumber(detail, walk.stopAt);
        AddText(detail, ", where the header at byte ");
        AddNumber(detail, walk.headerAt);
        AddText(detail, " puts it");
        break;
    case MBFTNotFound: SayMissingTable("MBFT", walk.stopAt, walk.mptCount, result, detail); break;
    case MDTNotFound: SayMissingTable("MDT", walk.stopAt, walk.mbftCount, result, detail); break;
    case EMBRLNotFound: SayNoEMBRL(sectors, walk, detail); break;
    }
}

// By the run's end: where it would stop, and why.
void DescribePreview(const uint8_t *sectors, const Preview &preview, const DeviceReport &device,
                     Detail *detail)
{
    const RunRecord &run = preview.run;
    *detail = Detail{};
    switch (run.end) {
    case EndNoDevice:
        AddText(detail, "pelmora would open ");
        AddQuoted(detail, device.path);
        AddText(detail, " for writing, which this process cannot: ");
        AddText(detail, strerror(preview.openError));
        return;
    case EndWriteError:
        AddText(detail, "pelmora would write ");
        AddQuoted(detail, device.path);
        AddText(detail, ", which is a read-only device: every write to it fails");
        return;
    case EndParmStringTooSmall: SayTooSmall(run, detail); return;
    case EndEntryOutsideWrite: SayOutsideWrite(run, detail); return;
    case EndEMBRNotFound:
    case EndMPTNotFound:
    case EndMBFTNotFound:
    case EndMDTNotFound:
    case EndEMBRLNotFound: DescribeRecords(sectors, run.records, run.walk, detail); return;
    case EndDone:
    case EndNoArguments:
    case EndHelp:
    case EndVersion:
    case EndUnknownOption:
    case EndTooLong:
    case EndSwitchConflict:
    case EndDiskInUse:
    case EndReadError: return;
    }
}
