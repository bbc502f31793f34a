// SPDX-License-Identifier: MIT
#include "images.h"

#include <cstring>

// Builds test images over repeatable bytes and works out what a run should leave in them.
// BuildImage fills the image from Pattern, lays the chained records over it and returns their
// offsets; Selected takes such an image with its embrl offset and returns the expected result. A
// seed of 0 stays 0 through every shift and XOR.
Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes bytes(length);
    uint32_t state = seed;
    for (uint8_t &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

namespace {

// Drops writes past the end and reads 0 there, so BuildImage can lay out records without checking
// the size.
struct Writer {
    Bytes &bytes;
    void Put(uint32_t offset, uint8_t value)
    {
        if (offset < bytes.size())
            bytes[offset] = value;
    }
    void Put(uint32_t offset, const char *text)
    {
        for (size_t i = 0; text[i] != '\0'; i++)
            Put(uint32_t(offset + i), uint8_t(text[i]));
    }
    uint8_t Get(uint32_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
};

}  // namespace

Image BuildImage(const Records &records, uint32_t sectors, uint32_t seed)
{
    Image image;
    image.bytes = Pattern(size_t(sectors) * Sector, seed);
    Writer w{image.bytes};
    w.Put(records.header, "EMBR");
    w.Put(records.header + 5, records.sectorsToWrite);

    image.mpt = records.header + 18;
    w.Put(image.mpt, "MPT");
    w.Put(image.mpt + 4, records.mptCount);

    // Each record starts where the last one ends. With the defaults the MPT is at 530, the MBFT at
    // 530 + 10 + 56 = 596, the MDT at 699 and the flagged entry at 791.
    image.mbft = image.mpt + 10 + 28 * records.mptCount;
    w.Put(image.mbft, "MBFT");
    w.Put(image.mbft + 5, uint8_t(records.mbftTails.size()));
    uint32_t at = image.mbft + 6;
    for (uint8_t tail : records.mbftTails) {
        w.Put(at + 26, tail);
        at += 28 + tail;
    }

    image.mdt = at;
    w.Put(image.mdt, "MDT");
    int count = records.mdtCount >= 0 ? records.mdtCount : int(records.mdt.size());
    w.Put(image.mdt + 4, uint8_t(count));
    at = image.mdt + 16;
    for (const MDTEntrySpec &entry : records.mdt) {
        // Only bit 0x20 is forced; the other bits keep the pattern.
        uint8_t flags = w.Get(at);
        w.Put(at, entry.embrl ? uint8_t(flags | 0x20) : uint8_t(flags & ~0x20));
        w.Put(at + EntryParmLength, entry.parmLength);
        if (entry.embrl && image.embrl == 0)
            image.embrl = at;
        image.entries.push_back(at);
        at += 32 + entry.parmLength;
    }
    return image;
}

Bytes Selected(Bytes image, uint32_t embrl, uint8_t code, const char *identity,
               const char *fileName)
{
    if (identity != nullptr) {
        // Clearing all 25 bytes first leaves nothing of a longer old identity; one of 25
        // characters gets no terminator.
        std::memset(&image[embrl + EntryIdentity], 0, 25);
        std::memcpy(&image[embrl + EntryIdentity], identity, strnlen(identity, 25));
    }
    image[embrl + EntrySelection] = code;
    if (fileName != nullptr)
        std::memcpy(&image[embrl + EntryFileName], fileName, strlen(fileName) + 1);
    return image;
}
