// SPDX-License-Identifier: MIT
// The boot manager's records in the first sectors of the disk: the walk
// from the EMBR header to the EMBRL entry, and the selection stored there.
// Everything here edits the sectors in memory and does no I/O.
#pragma once

#include <cstdint>

#include "layout.h"

// The parm string holds the file name, its terminator and one byte more.
inline constexpr uint32_t ParmFileNameRoom = ParmFileNameAt + 2;

inline constexpr uint32_t NoRecord = UINT32_MAX;

// The part of the EMBRL entry that a request may change: the identity
// field, the code, and the longest file name with its terminator. Every
// other byte of the sectors stays as read.
inline constexpr uint32_t ChangeableAt = EntryIdentityAt;
inline constexpr uint32_t ChangeableLength = EntryFileNameAt + FileNameChars + 1 - EntryIdentityAt;

enum RecordsResult {
    RecordsOK,
    EMBRNotFound,
    MPTNotFound,
    MBFTNotFound,
    MDTNotFound,
    EMBRLNotFound,
    ParmStringTooSmall,
    EntryOutsideWrite,  // the last, which the table of outcomes counts to
};

// What a command line asks to store.
struct BootRequest {
    uint8_t SelectionNumber;  // 0: no usable number
    char ActiveDesc[IdentityChars + 1];
    char AutoFileName[FileNameChars + 1];
    bool NoReboot;
};

// Where the walk went, as far as it got. Offsets are into the sectors,
// NoRecord for a record it did not reach; counts are as stored.
struct RecordsWalk {
    uint32_t headerAt = NoRecord;
    uint32_t mptAt = NoRecord;
    uint32_t mbftAt = NoRecord;
    uint32_t mdtAt = NoRecord;
    uint8_t mptCount = 0;
    uint8_t mbftCount = 0;
    uint8_t mdtCount = 0;
    // The header's count as stored. Unlike the walk's own fields it keeps
    // the name the program's interface has always given it, in main's
    // stages too; SectorsToWriteBack clamps it.
    uint8_t SectorsToWrite = 0;
    uint32_t stopAt = FirstHeaderAt;  // where the check that failed looked, or the EMBRL entry
    unsigned entriesVisited = 0;      // MDT entries stepped over before stopAt
    uint32_t entryAt = NoRecord;      // the EMBRL entry
};

// sectors holds the RecordBytes read from sector 0 on; nothing outside
// them is read.
RecordsResult WalkRecords(const uint8_t *sectors, RecordsWalk *walk);

// On success entry is the offset of the EMBRL entry and sectorsToWrite the
// header's count as stored. The walk by the name and with the results the
// record layout's interface gives it; the programs take WalkRecords, which
// reports how far it got, and the fuzz target holds the two to each other.
RecordsResult FindEMBRLEntry(const uint8_t *sectors, uint32_t *entry, uint8_t *sectorsToWrite);

// The parm string length that the file name needs.
uint32_t ParmLengthNeeded(const char *AutoFileName);

// One past the last byte that ApplyBootSelection changes.
uint32_t SelectionEnd(const uint8_t *sectors, uint32_t entry, const char *AutoFileName);

// The number of sectors from sector 0 to write back, from the header's count.
uint8_t SectorsToWriteBack(uint8_t stored);

// Stores the request in the entry, once its parm string holds it and every
// changed byte lies in the sectors written back; otherwise nothing changes.
RecordsResult ApplyBootSelection(uint8_t *sectors, uint32_t entry, const BootRequest &request,
                                 uint8_t sectorsToWrite);

// The whole change a run makes in memory: the walk, every check, then the
// selection. On failure nothing has changed. Unless saved is null, the
// ChangeableLength bytes the change may touch are kept there as they were.
RecordsResult StoreBootRequest(uint8_t *sectors, const BootRequest &request, RecordsWalk *walk,
                               uint8_t *saved = nullptr);

// Puts back the bytes that StoreBootRequest saved of the entry.
void RestoreChangeable(uint8_t *sectors, uint32_t entry, const uint8_t *saved);

// A byte of the sectors; 0 outside them.
uint8_t ByteAt(const uint8_t *sectors, uint32_t offset);
