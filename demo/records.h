// SPDX-License-Identifier: MIT
// The boot manager's records in sectors 0 to 62, as the image builder, the
// tests, the fuzzer and the sample disk know them. Written from the record
// layout alone and never from pelmora's own headers: the tests hold pelmora
// against this, so a wrong offset in pelmora cannot also be the tests'.
//
// An offset ends in At and counts from the start of its record; a size ends
// in Bytes or Chars.
#pragma once

#include <cstdint>

namespace embr {

inline constexpr uint32_t SectorBytes = 512;
inline constexpr uint32_t SectorsRead = 63;  // sectors 0 to 62, read in one piece
inline constexpr uint32_t ReadBytes = SectorsRead * SectorBytes;

// Plain text without a terminator, compared over exactly its own length:
// the byte after "MPT" or "MDT" is not looked at.
inline constexpr char HeaderSignature[] = "EMBR";
inline constexpr char MPTSignature[] = "MPT";
inline constexpr char MBFTSignature[] = "MBFT";
inline constexpr char MDTSignature[] = "MDT";

// The EMBR header: at the start of sector 1, or where sector 1 does not
// begin with the signature, of sector 2.
inline constexpr uint32_t FirstHeaderAt = 1 * SectorBytes;
inline constexpr uint32_t SecondHeaderAt = 2 * SectorBytes;
inline constexpr uint32_t HeaderSectorsToWriteAt = 5;  // 0, or more than 63, means 63
inline constexpr uint32_t HeaderMPTAt = 18;

// Each table follows the entries of the one before it.
inline constexpr uint32_t MPTCountAt = 4;
inline constexpr uint32_t MPTEntriesAt = 10;
inline constexpr uint32_t MPTEntryBytes = 28;

// An MBFT entry is its fixed part and a tail whose length its fixed part holds.
inline constexpr uint32_t MBFTCountAt = 5;
inline constexpr uint32_t MBFTEntriesAt = 6;
inline constexpr uint32_t MBFTEntryFixedBytes = 28;
inline constexpr uint32_t MBFTTailLengthAt = 26;

inline constexpr uint32_t MDTCountAt = 4;
inline constexpr uint32_t MDTEntriesAt = 16;

// An MDT entry is its fixed part and its parm string; the first entry whose
// flags have the EMBRL flag is the EMBRL entry.
inline constexpr uint32_t EntryFlagsAt = 0;
inline constexpr uint8_t EMBRLFlag = 0x20;
inline constexpr uint32_t EntryParmLengthAt = 30;
inline constexpr uint32_t EntryParmAt = 32;
inline constexpr uint32_t MDTEntryFixedBytes = EntryParmAt;

// The EMBRL entry's parm string, from its own start and from the entry's.
inline constexpr uint32_t ParmIdentityAt = 14;
inline constexpr uint32_t ParmSelectionAt = 39;
inline constexpr uint32_t ParmFileNameAt = 40;
inline constexpr uint32_t EntryIdentityAt = EntryParmAt + ParmIdentityAt;
inline constexpr uint32_t EntrySelectionAt = EntryParmAt + ParmSelectionAt;
inline constexpr uint32_t EntryFileNameAt = EntryParmAt + ParmFileNameAt;

// The identity is padded with zero bytes and has no terminator when it
// fills its field; the file name is written with its terminator.
inline constexpr uint32_t IdentityChars = 25;
inline constexpr uint32_t FileNameChars = 63;
// A file name of L characters is written only into a parm string of at
// least L + ParmLengthForFileName bytes: one byte must follow its terminator.
inline constexpr uint32_t ParmLengthForFileName = ParmFileNameAt + 2;

// The selection codes of the keywords and of an identity. An entry number
// is stored as it is, so 252 to 255 are also entry numbers.
inline constexpr uint8_t NoneCode = 252;
inline constexpr uint8_t ShutdownCode = 253;
inline constexpr uint8_t NextCode = 254;
inline constexpr uint8_t IdentityCode = 255;

static_assert(ParmIdentityAt + IdentityChars == ParmSelectionAt, "the code follows the identity");
static_assert(ParmSelectionAt + 1 == ParmFileNameAt, "the file name follows the code");
static_assert(SecondHeaderAt + HeaderMPTAt < ReadBytes, "both headers lie in the sectors read");

}  // namespace embr
