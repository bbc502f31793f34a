// SPDX-License-Identifier: MIT
#include "bootrecords.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char EMBRSignature[] = "EMBR";
constexpr uint32_t HeaderSectorsToWrite = 5;

constexpr char MPTSignature[] = "MPT";
constexpr uint32_t MPTCount = 4;
constexpr uint32_t MPTEntryLength = 28;

constexpr char MBFTSignature[] = "MBFT";
constexpr uint32_t MBFTCount = 5;
constexpr uint32_t MBFTEntryFixedLength = 28;
constexpr uint32_t MBFTEntryTailLength = 26;

constexpr char MDTSignature[] = "MDT";
constexpr uint32_t MDTCount = 4;

constexpr uint32_t EntryFlags = 0;

constexpr uint8_t AllSectors = SectorsRead;

struct Keyword {
    const char *word;
    uint8_t code;
};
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

static void PutBytes(uint8_t *sectors, uint32_t offset, const void *bytes, uint32_t length)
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

static uint32_t FindHeader(const uint8_t *sectors)
{
    if (TableAt(sectors, FirstHeader, EMBRSignature, HeaderMPT))
        return FirstHeader;
    if (TableAt(sectors, SecondHeader, EMBRSignature, HeaderMPT))
        return SecondHeader;
    return NoRecord;
}

static uint32_t MBFTAfter(const uint8_t *sectors, uint32_t mpt)
{
    return mpt + MPTEntries + MPTEntryLength * ByteAt(sectors, mpt + MPTCount);
}

// Entries that run past the sectors leave the MDT outside them.
static uint32_t MDTAfter(const uint8_t *sectors, uint32_t mbft)
{
    uint32_t entry = mbft + MBFTEntries;
    for (unsigned left = ByteAt(sectors, mbft + MBFTCount); left > 0; left--)
        entry += MBFTEntryFixedLength + ByteAt(sectors, entry + MBFTEntryTailLength);
    return entry;
}

// Steps over unflagged entries and stops at the first flagged one, after
// the count, or at an entry that runs past the sectors.
static bool FindFlagged(const uint8_t *sectors, RecordsWalk *walk)
{
    uint32_t entry = walk->mdt + MDTEntries;
    for (walk->visited = 0; walk->visited < walk->mdtEntries; walk->visited++) {
        walk->stop = entry;
        uint32_t length = EntryParm + ByteAt(sectors, entry + EntryParmLength);
        if (!Fits(entry, length))
            return false;
        if (ByteAt(sectors, entry + EntryFlags) & EMBRLFlag)
            return true;
        entry += length;
    }
    walk->stop = entry;
    return false;
}

// Each table is taken only where the one before it says it starts.
static RecordsResult WalkTables(const uint8_t *sectors, RecordsWalk *walk)
{
    walk->stop = walk->header + HeaderMPT;
    if (!TableAt(sectors, walk->stop, MPTSignature, MPTEntries))
        return MPTNotFound;
    walk->mpt = walk->stop;
    walk->mptEntries = ByteAt(sectors, walk->mpt + MPTCount);
    walk->stop = MBFTAfter(sectors, walk->mpt);
    if (!TableAt(sectors, walk->stop, MBFTSignature, MBFTEntries))
        return MBFTNotFound;
    walk->mbft = walk->stop;
    walk->mbftEntries = ByteAt(sectors, walk->mbft + MBFTCount);
    walk->stop = MDTAfter(sectors, walk->mbft);
    walk->visited = walk->mbftEntries;
    if (!TableAt(sectors, walk->stop, MDTSignature, MDTEntries))
        return MDTNotFound;
    walk->mdt = walk->stop;
    walk->mdtEntries = ByteAt(sectors, walk->mdt + MDTCount);
    if (!FindFlagged(sectors, walk))
        return EMBRLNotFound;
    walk->entry = walk->stop;
    return RecordsOK;
}

RecordsResult WalkRecords(const uint8_t *sectors, RecordsWalk *walk)
{
    *walk = RecordsWalk{NoRecord, NoRecord, NoRecord, NoRecord, 0, 0, 0, 0, FirstHeader, 0, NoRecord};
    walk->header = FindHeader(sectors);
    if (walk->header == NoRecord)
        return EMBRNotFound;
    walk->SectorsToWrite = ByteAt(sectors, walk->header + HeaderSectorsToWrite);
    return WalkTables(sectors, walk);
}

RecordsResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite)
{
    RecordsWalk walk;
    RecordsResult result = WalkRecords(sectors, &walk);
    if (result == RecordsOK) {
        *entry = walk.entry;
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

static void StoreSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                           const char *ActiveDesc)
{
    uint8_t code = SelectionNumber != 0 ? SelectionNumber : KeywordCode(ActiveDesc);
    if (SelectionNumber == 0 && code == IdentityCode) {
        char identity[IdentityChars] = {};
        memcpy(identity, ActiveDesc, strnlen(ActiveDesc, IdentityChars));
        PutBytes(sectors, entry + EntryIdentity, identity, IdentityChars);
    }
    PutBytes(sectors, entry + EntrySelection, &code, 1);
}

uint32_t ParmLengthNeeded(const char *AutoFileName)
{
    size_t nameLength = strlen(AutoFileName);
    return nameLength > 0 ? ParmFileNameRoom + uint32_t(nameLength) : ParmFileName + 1;
}

bool ApplyBootSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                        const char *ActiveDesc, const char *AutoFileName)
{
    uint8_t parmLength = ByteAt(sectors, entry + EntryParmLength);
    size_t nameLength = strlen(AutoFileName);
    if (parmLength < ParmLengthNeeded(AutoFileName))
        return false;
    StoreSelection(sectors, entry, SelectionNumber, ActiveDesc);
    if (FileNameStored(parmLength, nameLength))
        PutBytes(sectors, entry + EntryFileName, AutoFileName, uint32_t(nameLength + 1));
    return true;
}

uint32_t SelectionEnd(const uint8_t *sectors, uint32_t entry, const char *AutoFileName)
{
    size_t nameLength = strlen(AutoFileName);
    if (FileNameStored(ByteAt(sectors, entry + EntryParmLength), nameLength))
        return entry + EntryFileName + uint32_t(nameLength + 1);
    return entry + EntrySelection + 1;
}

uint8_t SectorsToWriteBack(uint8_t stored)
{
    return stored == 0 || stored > AllSectors ? AllSectors : stored;
}

RecordsResult StoreBootRequest(uint8_t *sectors, const BootRequest &request, RecordsWalk *walk)
{
    RecordsResult result = WalkRecords(sectors, walk);
    if (result != RecordsOK)
        return result;
    if (ByteAt(sectors, walk->entry + EntryParmLength) < ParmLengthNeeded(request.AutoFileName))
        return ParmStringTooSmall;
    uint32_t written = uint32_t(SectorsToWriteBack(walk->SectorsToWrite)) * BlockSizeInBytes;
    if (SelectionEnd(sectors, walk->entry, request.AutoFileName) > written)
        return EntryOutsideWrite;
    ApplyBootSelection(sectors, walk->entry, request.SelectionNumber, request.ActiveDesc,
                       request.AutoFileName);
    return RecordsOK;
}
