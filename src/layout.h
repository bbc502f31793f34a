// SPDX-License-Identifier: MIT
// The boot manager's records as they lie on the disk, and the few sizes of
// drvmap.inf. Offsets end in At, counts in Count; an offset inside a record
// counts from the record's first byte.
#pragma once

#include <cstddef>
#include <cstdint>

// The sectors: 0 to 62 are read in one piece and hold every record.
inline constexpr uint16_t BlockSizeInBytes = 512;
inline constexpr int SectorsRead = 63;
inline constexpr uint32_t RecordBytes = SectorsRead * BlockSizeInBytes;
// First the joined command line, then the sectors read.
inline constexpr size_t BufferBytes = 32768;
static_assert(RecordBytes + BlockSizeInBytes <= BufferBytes,
              "the buffer holds the sectors read and one sector more");

// drvmap.inf: only its first bytes are ever looked at.
inline constexpr int DriveMapBytes = 119;
inline constexpr int DriveKeyChars = 3;  // "80="
inline constexpr int DevicePathChars = 39;
static_assert(DriveKeyChars + DevicePathChars <= DriveMapBytes);

// The EMBR header, at the start of sector 1, else of sector 2.
inline constexpr char EMBRSignature[] = "EMBR";
inline constexpr uint32_t FirstHeaderAt = 1 * BlockSizeInBytes;
inline constexpr uint32_t SecondHeaderAt = 2 * BlockSizeInBytes;
inline constexpr uint32_t HeaderSectorsToWriteAt = 5;
inline constexpr uint32_t HeaderMPTAt = 18;

inline constexpr char MPTSignature[] = "MPT";
inline constexpr uint32_t MPTCountAt = 4;
inline constexpr uint32_t MPTEntriesAt = 10;
inline constexpr uint32_t MPTEntryLength = 28;

// MBFT entries have a fixed part and a tail whose length the fixed part gives.
inline constexpr char MBFTSignature[] = "MBFT";
inline constexpr uint32_t MBFTCountAt = 5;
inline constexpr uint32_t MBFTEntriesAt = 6;
inline constexpr uint32_t MBFTEntryFixedLength = 28;
inline constexpr uint32_t MBFTEntryTailLengthAt = 26;

inline constexpr char MDTSignature[] = "MDT";
inline constexpr uint32_t MDTCountAt = 4;
inline constexpr uint32_t MDTEntriesAt = 16;

// An MDT entry: a fixed part, then its parm string.
inline constexpr uint32_t EntryFlagsAt = 0;
inline constexpr uint8_t EMBRLFlag = 0x20;
inline constexpr uint32_t EntryParmLengthAt = 30;
inline constexpr uint32_t EntryParmAt = 32;
static_assert(EntryParmLengthAt < EntryParmAt);

// The EMBRL entry's parm string.
inline constexpr uint32_t ParmIdentityAt = 14;
inline constexpr int IdentityChars = 25;
inline constexpr uint32_t ParmSelectionAt = 39;
inline constexpr uint32_t ParmFileNameAt = 40;
inline constexpr int FileNameChars = 63;
static_assert(ParmIdentityAt + IdentityChars == ParmSelectionAt);
static_assert(ParmSelectionAt + 1 == ParmFileNameAt);

inline constexpr uint32_t EntryIdentityAt = EntryParmAt + ParmIdentityAt;
inline constexpr uint32_t EntrySelectionAt = EntryParmAt + ParmSelectionAt;
inline constexpr uint32_t EntryFileNameAt = EntryParmAt + ParmFileNameAt;

// Selection codes other than an entry number; the numbers 252 to 255 store
// the same codes.
inline constexpr uint8_t NothingStored = 0;
inline constexpr uint8_t NoneCode = 252;
inline constexpr uint8_t ShutdownCode = 253;
inline constexpr uint8_t NextCode = 254;
inline constexpr uint8_t IdentityCode = 255;
