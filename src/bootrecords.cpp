// SPDX-License-Identifier: MIT
#include "bootrecords.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr uint32_t NoRecord = UINT32_MAX;

constexpr char EMBRSignature[] = "EMBR";
constexpr uint32_t FirstHeader = 1 * BlockSizeInBytes;
constexpr uint32_t SecondHeader = 2 * BlockSizeInBytes;
constexpr uint32_t HeaderSectorsToWrite = 5;
constexpr uint32_t HeaderMPT = 18;

constexpr char MPTSignature[] = "MPT";
constexpr uint32_t MPTCount = 4;
constexpr uint32_t MPTEntries = 10;
constexpr uint32_t MPTEntryLength = 28;

constexpr char MBFTSignature[] = "MBFT";
constexpr uint32_t MBFTCount = 5;
constexpr uint32_t MBFTEntries = 6;
constexpr uint32_t MBFTEntryFixedLength = 28;
constexpr uint32_t MBFTEntryTailLength = 26;

constexpr char MDTSignature[] = "MDT";
constexpr uint32_t MDTCount = 4;
constexpr uint32_t MDTEntries = 16;

constexpr uint32_t EntryFlags = 0;
constexpr uint8_t EMBRLFlag = 0x20;
constexpr uint32_t EntryParmLength = 30;
constexpr uint32_t EntryParm = 32;
constexpr uint32_t EntryIdentity = EntryParm + 14;
constexpr uint32_t EntrySelection = EntryParm + 39;
constexpr uint32_t EntryFileName = EntryParm + 40;

constexpr uint32_t ParmFileName = EntryFileName - EntryParm;
// The file name, its terminator and one byte more must fit in the parm string.
constexpr uint32_t FileNameTrailer = 2;

constexpr uint8_t IdentityCode = 255;
constexpr uint8_t AllSectors = SectorsRead;

struct Keyword {
    const char *word;
    uint8_t code;
};
constexpr Keyword Keywords[] = {{"/NEXT", 254}, {"/SHUTDOWN", 253}, {"/NONE", 252}};

}  // namespace

// Every access to the sectors goes through these, so none can leave them.

static bool Fits(uint32_t offset, uint32_t length)
{
    return offset <= RecordBytes && length <= RecordBytes - offset;
}

static uint8_t ByteAt(const uint8_t *sectors, uint32_t offset)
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

// The first entry flagged EMBRL; NoRecord when there is none before an
// entry runs past the sectors.
static uint32_t FlaggedEntry(const uint8_t *sectors, uint32_t mdt)
{
    uint32_t entry = mdt + MDTEntries;
    for (unsigned left = ByteAt(sectors, mdt + MDTCount); left > 0; left--) {
        uint32_t length = EntryParm + ByteAt(sectors, entry + EntryParmLength);
        if (!Fits(entry, length))
            return NoRecord;
        if (ByteAt(sectors, entry + EntryFlags) & EMBRLFlag)
            return entry;
        entry += length;
    }
    return NoRecord;
}

WalkResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite)
{
    uint32_t header = FindHeader(sectors);
    if (header == NoRecord)
        return EMBRNotFound;
    uint32_t mpt = header + HeaderMPT;
    if (!TableAt(sectors, mpt, MPTSignature, MPTEntries))
        return MPTNotFound;
    uint32_t mbft = MBFTAfter(sectors, mpt);
    if (!TableAt(sectors, mbft, MBFTSignature, MBFTEntries))
        return MBFTNotFound;
    uint32_t mdt = MDTAfter(sectors, mbft);
    if (!TableAt(sectors, mdt, MDTSignature, MDTEntries))
        return MDTNotFound;
    uint32_t found = FlaggedEntry(sectors, mdt);
    if (found == NoRecord)
        return EMBRLNotFound;
    *entry = found;
    *sectorsToWrite = ByteAt(sectors, header + HeaderSectorsToWrite);
    return EMBRLFound;
}

static bool FileNameStored(uint8_t parmLength, size_t nameLength)
{
    return parmLength >= ParmFileName + nameLength + FileNameTrailer;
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

bool ApplyBootSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                        const char *ActiveDesc, const char *AutoFileName)
{
    uint8_t parmLength = ByteAt(sectors, entry + EntryParmLength);
    size_t nameLength = strlen(AutoFileName);
    if (parmLength <= ParmFileName)
        return false;
    if (nameLength > 0 && !FileNameStored(parmLength, nameLength))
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
