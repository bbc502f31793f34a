// SPDX-License-Identifier: MIT
#include "inspect.h"

#include <cstring>

namespace {

// Four 8-byte words make a stride of 32 bytes. SameStride walks it in whole words, so Stride has
// to stay a multiple of the word size.
constexpr uint32_t StrideWords = 4;
constexpr uint32_t Stride = StrideWords * sizeof(uint64_t);

}  // namespace

static Meaning MeaningOf(uint8_t code)
{
    switch (code) {
    case NothingStored: return MeaningNothing;
    case NoneCode: return MeaningNone;
    case ShutdownCode: return MeaningShutdown;
    case NextCode: return MeaningNext;
    case IdentityCode: return MeaningIdentity;
    // A code without a case of its own counts as an entry; its number stays in StoredSelection's
    // code for whoever shows it.
    default: return MeaningEntry;
    }
}

// The number of bytes from at on, up to limit, before the first zero byte.
static uint32_t TextLength(const uint8_t *sectors, uint32_t at, uint32_t limit)
{
    uint32_t length = 0;
    while (length < limit && ByteAt(sectors, at + length) != 0)
        length++;
    return length;
}

// Works back from the end, so zero bytes between others still count: for the five bytes 'A' 0 'B'
// 0 0 it gives 3 where TextLength gives 1. A field of zeros gives 0.
static uint32_t WithoutTrailingZeros(const uint8_t *sectors, uint32_t at, uint32_t length)
{
    while (length > 0 && ByteAt(sectors, at + length - 1) == 0)
        length--;
    return length;
}

static void CopyBytes(const uint8_t *sectors, uint32_t at, uint32_t length, uint8_t *into)
{
    for (uint32_t byte = 0; byte < length; byte++)
        into[byte] = ByteAt(sectors, at + byte);
}

static void LearnFileName(const uint8_t *sectors, uint32_t entry, StoredSelection *stored)
{
    stored->holdsFileName = stored->parmLength >= ParmFileNameRoom;
    if (!stored->holdsFileName)
        return;
    uint32_t field = stored->parmLength - ParmFileNameAt;
    uint32_t at = entry + EntryFileNameAt;
    stored->fileNameLength = TextLength(sectors, at, field);
    stored->fileNameTerminated = stored->fileNameLength < field;
    stored->fileNameRoom = stored->parmLength - ParmFileNameRoom;
    CopyBytes(sectors, at, stored->fileNameLength, stored->fileName);
}

void LearnSelection(const uint8_t *sectors, uint32_t entry, StoredSelection *stored)
{
    *stored = StoredSelection{};
    stored->parmLength = ByteAt(sectors, entry + EntryParmLengthAt);
    stored->holdsCode = stored->parmLength > ParmSelectionAt;
    if (stored->holdsCode) {
        uint32_t at = entry + EntryIdentityAt;
        stored->code = ByteAt(sectors, entry + EntrySelectionAt);
        stored->meaning = MeaningOf(stored->code);
        stored->identityLength = TextLength(sectors, at, IdentityChars);
        stored->identityFieldLength = WithoutTrailingZeros(sectors, at, IdentityChars);
        CopyBytes(sectors, at, IdentityChars, stored->identity);
    }
    LearnFileName(sectors, entry, stored);
}

void LearnStoredRecords(const uint8_t *sectors, StoredRecords *facts)
{
    *facts = StoredRecords{};
    facts->result = WalkRecords(sectors, &facts->walk);
    if (facts->result == RecordsOK)
        LearnSelection(sectors, facts->walk.entryAt, &facts->selection);
}

static uint64_t StrideWordAt(const uint8_t *bytes)
{
    // Copied rather than read through a cast pointer, since NextChange may start at an offset that
    // is not aligned for a uint64_t.
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

static bool SameStride(const uint8_t *before, const uint8_t *after)
{
    uint64_t differ = 0;
    for (uint32_t at = 0; at < Stride; at += sizeof(uint64_t))
        differ |= StrideWordAt(before + at) ^ StrideWordAt(after + at);
    return differ == 0;
}

// A stride at a time while they agree, then byte by byte: a C library's
// memcmp may go a byte at a time all the way.
uint32_t NextChange(const uint8_t *before, const uint8_t *after, uint32_t from)
{
    // The bound is tested first, so no stride reads past RecordBytes. With the first difference at
    // 70, the strides at 0 and 32 agree, the one at 64 does not, and the byte loop goes from 64 to
    // 70.
    while (from + Stride <= RecordBytes && SameStride(before + from, after + from))
        from += Stride;
    while (from < RecordBytes && before[from] == after[from])
        from++;
    return from;
}

static uint32_t FixedLength(RecordsResult result)
{
    switch (result) {
    case MPTNotFound: return MPTEntriesAt;
    case MBFTNotFound: return MBFTEntriesAt;
    case MDTNotFound: return MDTEntriesAt;
    // With no table length known, TableCut is true only when at itself lies past the end.
    default: return 0;
    }
}

bool TableCut(RecordsResult result, uint32_t at)
{
    // The first test keeps RecordBytes - at from wrapping. A table that ends exactly at
    // RecordBytes is not cut.
    return at > RecordBytes || FixedLength(result) > RecordBytes - at;
}
