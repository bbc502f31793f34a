// SPDX-License-Identifier: MIT
#include "bootrecords.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr uint8_t AllSectors = SectorsRead;

struct Keyword {
    const char *word;
    uint8_t code;
};
// Compared over the keyword's own length, so "/NEXTBOOT" is /Next too.
constexpr Keyword Keywords[] = {{"/NEXT", NextCode}, {"/SHUTDOWN", ShutdownCode},
                                {"/NONE", NoneCode}};

}  // namespace

// Every access to the sectors goes through these, so none can leave them.

static bool Fits(uint32_t offset, uint32_t length)
{
    return offset <= RecordBytes && length <= RecordBytes - offset;
}

uint8_t ByteAt(const uint8_t *sectors, uint32_t offset)
{
    return offset < RecordBytes ? sectors[offset] : 0;
}

static void StoreBytes(uint8_t *sectors, uint32_t offset, const void *bytes, uint32_t length)
{
    if (Fits(offset, length))
        memcpy(sectors + offset, bytes, length);
}

// A table whose fixed part lies wholly in the sectors and starts with the
// signature; only the signature's own letters are compared.
static bool TableAt(const uint8_t *sectors, uint32_t offset, const char *signature,
                    uint32_t fixedLength)
{
    return Fits(offset, fixedLength) &&
           memcmp(sectors + offset, signature, strlen(signature)) == 0;
}

// A sector 1 that starts with "EMBR" is the header, however the walk from
// it ends.
static uint32_t FindHeader(const uint8_t *sectors)
{
    if (TableAt(sectors, FirstHeaderAt, EMBRSignature, HeaderMPTAt))
        return FirstHeaderAt;
    if (TableAt(sectors, SecondHeaderAt, EMBRSignature, HeaderMPTAt))
        return SecondHeaderAt;
    return NoRecord;
}

static uint32_t MBFTAfter(const uint8_t *sectors, uint32_t mpt)
{
    return mpt + MPTEntriesAt + MPTEntryLength * ByteAt(sectors, mpt + MPTCountAt);
}

// Entries that run past the sectors leave the MDT outside them.
static uint32_t MDTAfter(const uint8_t *sectors, uint32_t mbft)
{
    uint32_t entry = mbft + MBFTEntriesAt;
    for (unsigned left = ByteAt(sectors, mbft + MBFTCountAt); left > 0; left--)
        entry += MBFTEntryFixedLength + ByteAt(sectors, entry + MBFTEntryTailLengthAt);
    return entry;
}

// Steps over unflagged entries and stops at the first flagged one, after
// the count (one past the last entry), or at an entry that runs past the
// sectors.
static bool FindFlagged(const uint8_t *sectors, RecordsWalk *walk)
{
    uint32_t entry = walk->mdtAt + MDTEntriesAt;
    for (walk->entriesVisited = 0; walk->entriesVisited < walk->mdtCount; walk->entriesVisited++) {
        walk->stopAt = entry;
        uint32_t length = EntryParmAt + ByteAt(sectors, entry + EntryParmLengthAt);
        if (!Fits(entry, length))
            return false;
        if (ByteAt(sectors, entry + EntryFlagsAt) & EMBRLFlag)
            return true;
        entry += length;
    }
    walk->stopAt = entry;
    return false;
}

// Each table is taken only where the one before it says it starts.
static RecordsResult WalkTables(const uint8_t *sectors, RecordsWalk *walk)
{
    walk->stopAt = walk->headerAt + HeaderMPTAt;
    if (!TableAt(sectors, walk->stopAt, MPTSignature, MPTEntriesAt))
        return MPTNotFound;
    walk->mptAt = walk->stopAt;
    walk->mptCount = ByteAt(sectors, walk->mptAt + MPTCountAt);
    walk->stopAt = MBFTAfter(sectors, walk->mptAt);
    if (!TableAt(sectors, walk->stopAt, MBFTSignature, MBFTEntriesAt))
        return MBFTNotFound;
    walk->mbftAt = walk->stopAt;
    walk->mbftCount = ByteAt(sectors, walk->mbftAt + MBFTCountAt);
    walk->stopAt = MDTAfter(sectors, walk->mbftAt);
    if (!TableAt(sectors, walk->stopAt, MDTSignature, MDTEntriesAt))
        return MDTNotFound;
    walk->mdtAt = walk->stopAt;
    walk->mdtCount = ByteAt(sectors, walk->mdtAt + MDTCountAt);
    if (!FindFlagged(sectors, walk))
        return EMBRLNotFound;
    walk->entryAt = walk->stopAt;
    return RecordsOK;
}

RecordsResult WalkRecords(const uint8_t *sectors, RecordsWalk *walk)
{
    *walk = RecordsWalk{.headerAt = FindHeader(sectors)};
    if (walk->headerAt == NoRecord)
        return EMBRNotFound;
    walk->SectorsToWrite = ByteAt(sectors, walk->headerAt + HeaderSectorsToWriteAt);
    return WalkTables(sectors, walk);
}

RecordsResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite)
{
    RecordsWalk walk;
    RecordsResult result = WalkRecords(sectors, &walk);
    if (result == RecordsOK) {
        *entry = walk.entryAt;
        *sectorsToWrite = walk.SectorsToWrite;
    }
    return result;
}

static bool FileNameStored(uint8_t parmLength, size_t nameLength)
{
    return parmLength >= ParmFileNameRoom + nameLength;
}

static uint8_t KeywordCode(const char *ActiveDesc)
{
    for (const Keyword &keyword : Keywords)
        if (strncasecmp(ActiveDesc, keyword.word, strlen(keyword.word)) == 0)
            return keyword.code;
    return IdentityCode;
}

// A number, whatever its value, stores itself: 252 to 255 then carry the
// same codes as the keywords and the identity.
static void StoreSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                           const char *ActiveDesc)
{
    uint8_t code = SelectionNumber != 0 ? SelectionNumber : KeywordCode(ActiveDesc);
    if (SelectionNumber == 0 && code == IdentityCode) {
        char identity[IdentityChars] = {};
        memcpy(identity, ActiveDesc, strnlen(ActiveDesc, IdentityChars));
        StoreBytes(sectors, entry + EntryIdentityAt, identity, IdentityChars);
    }
    StoreBytes(sectors, entry + EntrySelectionAt, &code, 1);
}

uint32_t ParmLengthNeeded(const char *AutoFileName)
{
    size_t nameLength = strlen(AutoFileName);
    return nameLength > 0 ? ParmFileNameRoom + uint32_t(nameLength) : ParmFileNameAt + 1;
}

uint32_t SelectionEnd(const uint8_t *sectors, uint32_t entry, const char *AutoFileName)
{
    size_t nameLength = strlen(AutoFileName);
    if (FileNameStored(ByteAt(sectors, entry + EntryParmLengthAt), nameLength))
        return entry + EntryFileNameAt + uint32_t(nameLength + 1);
    return entry + EntrySelectionAt + 1;
}

uint8_t SectorsToWriteBack(uint8_t stored)
{
    return stored == 0 || stored > AllSectors ? AllSectors : stored;
}

// An empty file name is stored too, as its terminator alone, where the parm
// string has room for it: an old name then reads as empty.
RecordsResult ApplyBootSelection(uint8_t *sectors, uint32_t entry, const BootRequest &request,
                                 uint8_t sectorsToWrite)
{
    uint8_t parmLength = ByteAt(sectors, entry + EntryParmLengthAt);
    if (parmLength < ParmLengthNeeded(request.AutoFileName))
        return ParmStringTooSmall;
    uint32_t written = uint32_t(SectorsToWriteBack(sectorsToWrite)) * BlockSizeInBytes;
    if (SelectionEnd(sectors, entry, request.AutoFileName) > written)
        return EntryOutsideWrite;
    StoreSelection(sectors, entry, request.SelectionNumber, request.ActiveDesc);
    size_t nameLength = strlen(request.AutoFileName);
    if (FileNameStored(parmLength, nameLength))
        StoreBytes(sectors, entry + EntryFileNameAt, request.AutoFileName, uint32_t(nameLength + 1));
    return RecordsOK;
}

// The part that lies in the sectors: an entry near their end may be shorter,
// and NoRecord has none.
static uint32_t ChangeableIn(uint32_t entry)
{
    if (entry >= RecordBytes || RecordBytes - entry <= ChangeableAt)
        return 0;
    uint32_t left = RecordBytes - entry - ChangeableAt;
    return left < ChangeableLength ? left : ChangeableLength;
}

RecordsResult StoreBootRequest(uint8_t *sectors, const BootRequest &request, RecordsWalk *walk,
                               uint8_t *saved)
{
    RecordsResult result = WalkRecords(sectors, walk);
    if (result != RecordsOK)
        return result;
    if (saved != nullptr)
        memcpy(saved, sectors + walk->entryAt + ChangeableAt, ChangeableIn(walk->entryAt));
    return ApplyBootSelection(sectors, walk->entryAt, request, walk->SectorsToWrite);
}

void RestoreChangeable(uint8_t *sectors, uint32_t entry, const uint8_t *saved)
{
    StoreBytes(sectors, entry + ChangeableAt, saved, ChangeableIn(entry));
}
