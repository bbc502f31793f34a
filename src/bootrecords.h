// SPDX-License-Identifier: MIT
// The boot manager's records in the first sectors of the disk: the walk
// from the EMBR header to the EMBRL entry, and the selection stored there.
// Everything here edits the sectors in memory and does no I/O.
#pragma once

#include <cstdint>

#include "rwlba.h"

inline constexpr int SectorsRead = 63;
inline constexpr uint32_t RecordBytes = SectorsRead * BlockSizeInBytes;

inline constexpr int IdentityChars = 25;
inline constexpr int FileNameChars = 63;

// The EMBRL entry's fields, from the start of the entry.
inline constexpr uint32_t EntryParmLength = 30;
inline constexpr uint32_t EntryParm = 32;
inline constexpr uint32_t EntryIdentity = EntryParm + 14;
inline constexpr uint32_t EntrySelection = EntryParm + 39;
inline constexpr uint32_t EntryFileName = EntryParm + 40;
inline constexpr uint32_t ParmFileName = EntryFileName - EntryParm;
// The parm string holds the file name, its terminator and one byte more.
inline constexpr uint32_t ParmFileNameRoom = ParmFileName + 2;

inline constexpr uint32_t NoRecord = UINT32_MAX;

// Where the header may start, and where each table's entries begin.
inline constexpr uint32_t FirstHeader = 1 * BlockSizeInBytes;
inline constexpr uint32_t SecondHeader = 2 * BlockSizeInBytes;
inline constexpr uint32_t HeaderMPT = 18;
inline constexpr uint32_t MPTEntries = 10;
inline constexpr uint32_t MBFTEntries = 6;
inline constexpr uint32_t MDTEntries = 16;
inline constexpr uint8_t EMBRLFlag = 0x20;

// Selection codes other than an entry number; the numbers 252 to 255 store
// the same codes.
inline constexpr uint8_t NothingStored = 0;
inline constexpr uint8_t NoneCode = 252;
inline constexpr uint8_t ShutdownCode = 253;
inline constexpr uint8_t NextCode = 254;
inline constexpr uint8_t IdentityCode = 255;

enum RecordsResult {
    RecordsOK,
    EMBRNotFound,
    MPTNotFound,
    MBFTNotFound,
    MDTNotFound,
    EMBRLNotFound,
    ParmStringTooSmall,
    EntryOutsideWrite,
};

// What a command line asks to store.
struct BootRequest {
    uint8_t SelectionNumber;  // 0: no usable number
    char ActiveDesc[IdentityChars + 1];
    char AutoFileName[FileNameChars + 1];
    bool NoReboot;
};

// Where the walk went, as far as it got. Offsets are into the sectors;
// NoRecord for a table it did not reach.
struct RecordsWalk {
    uint32_t header, mpt, mbft, mdt;
    uint8_t mptEntries, mbftEntries, mdtEntries;
    uint8_t SectorsToWrite;  // the header's count, as stored
    uint32_t stop;       // where the check that failed looked, or the EMBRL entry
    unsigned visited;    // entries stepped over before stop
    uint32_t entry;      // the EMBRL entry, or NoRecord
};

// sectors holds the RecordBytes read from sector 0 on; nothing outside
// them is read.
RecordsResult WalkRecords(const uint8_t *sectors, RecordsWalk *walk);

// On success entry is the offset of the EMBRL entry and sectorsToWrite the
// header's count as stored.
RecordsResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite);

// False, with nothing changed, when the parm string is too small.
bool ApplyBootSelection(uint8_t *sectors, uint32_t entry, uint8_t SelectionNumber,
                        const char *ActiveDesc, const char *AutoFileName);

// The parm string length that the file name needs.
uint32_t ParmLengthNeeded(const char *AutoFileName);

// One past the last byte that ApplyBootSelection changes.
uint32_t SelectionEnd(const uint8_t *sectors, uint32_t entry, const char *AutoFileName);

// The number of sectors from sector 0 to write back, from the header's count.
uint8_t SectorsToWriteBack(uint8_t stored);

// The whole change a run makes in memory: the walk, every check, then the
// selection. On failure nothing has changed.
RecordsResult StoreBootRequest(uint8_t *sectors, const BootRequest &request, RecordsWalk *walk);

// A byte of the sectors; 0 outside them.
uint8_t ByteAt(const uint8_t *sectors, uint32_t offset);
