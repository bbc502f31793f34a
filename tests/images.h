// SPDX-License-Identifier: MIT
// A small builder of disk images holding the boot manager's records. Every
// byte the tool must not interpret comes from a fixed pseudo-random pattern,
// so a stray write shows wherever it lands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Sector = 512;
constexpr uint32_t SectorsRead = 63;
constexpr uint32_t ReadBytes = SectorsRead * Sector;

struct MDTEntrySpec {
    bool embrl;
    uint8_t parmLength;
};

struct Records {
    uint32_t header = Sector;  // byte offset of the EMBR header
    uint8_t sectorsToWrite = 0;
    uint8_t mptCount = 2;
    std::vector<uint8_t> mbftTails = {4, 0, 9};
    std::vector<MDTEntrySpec> mdt = {{false, 44}, {true, 80}, {false, 41}};
    int mdtCount = -1;  // the count stored in the MDT; -1 for mdt.size()
};

struct Image {
    Bytes bytes;
    uint32_t mpt = 0, mbft = 0, mdt = 0;
    std::vector<uint32_t> entries;  // offsets of the MDT entries
    uint32_t embrl = 0;             // offset of the first flagged entry, 0 if none
};

constexpr uint32_t PatternSeed = 0x9E3779B9u;

// Records that run past the image are cut off at its end. A seed of 0
// fills the rest with zero bytes.
Image BuildImage(const Records &records = {}, uint32_t sectors = SectorsRead + 1,
                 uint32_t seed = PatternSeed);

Bytes Pattern(size_t length, uint32_t seed);

// Entry field offsets, as the boot manager lays them out.
constexpr uint32_t EntryParmLength = 30;
constexpr uint32_t EntryIdentity = 46;
constexpr uint32_t EntrySelection = 71;
constexpr uint32_t EntryFileName = 72;

// What a run that stores a selection must leave: image with the selection
// code, the identity (unless null: unchanged) and the file name with its
// terminator (unless null: not written) in the entry at embrl.
Bytes Selected(Bytes image, uint32_t embrl, uint8_t code, const char *identity,
               const char *fileName);
