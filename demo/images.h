// SPDX-License-Identifier: MIT
// A small builder of disk images holding the boot manager's records. Every
// byte the tool must not interpret comes from a fixed pseudo-random pattern,
// so a stray write shows wherever it lands. Plain code without a test
// framework: the sample disk is built from it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records.h"

using Bytes = std::vector<uint8_t>;

struct MDTEntrySpec {
    bool embrl;
    uint8_t parmLength;
};

struct Records {
    uint32_t header = embr::FirstHeaderAt;  // byte offset of the EMBR header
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

// One sector more than pelmora reads, so that what lies past them is there
// to be misused.
constexpr uint32_t ImageSectors = embr::SectorsRead + 1;
constexpr uint32_t PatternSeed = 0x9E3779B9u;

// Records that run past the image are cut off at its end. A seed of 0
// fills the rest with zero bytes.
Image BuildImage(const Records &records = {}, uint32_t sectors = ImageSectors,
                 uint32_t seed = PatternSeed);

Bytes Pattern(size_t length, uint32_t seed);

// What a run that stores a selection must leave: image with the selection
// code, the identity (unless null: unchanged) and the file name with its
// terminator (unless null: not written) in the entry at embrl.
Bytes Selected(Bytes image, uint32_t embrl, uint8_t code, const char *identity,
               const char *fileName);
