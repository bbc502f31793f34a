// SPDX-License-Identifier: MIT
#include "images.h"

#include <cstring>

using namespace embr;

// Fills an image from a xorshift generator, then overwrites only the signatures, counts, lengths
// and flags that make up the records. BuildImage places each table where the one before it ends
// and keeps the offsets in Image; PutEntries does the same for the MDT entries. Selected takes
// such an image and its embrl offset and returns a changed copy. A seed of 0 keeps the generator
// at 0, so the filler is then all zero bytes.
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

// The MDT entries, with the flag set on the first of those that ask for it.
void PutEntries(Writer &w, const Records &records, Image &image)
{
    uint32_t at = image.mdt + MDTEntriesAt;
    for (const MDTEntrySpec &entry : records.mdt) {
        // The other seven flag bits keep their filler value. Clearing the bit matters as much as
        // setting it: filler with 0x20 set would make an earlier entry the first flagged one.
        uint8_t flags = w.Get(at + EntryFlagsAt);
        w.Put(at + EntryFlagsAt, entry.embrl ? uint8_t(flags | EMBRLFlag)
                                             : uint8_t(flags & ~EMBRLFlag));
        w.Put(at + EntryParmLengthAt, entry.parmLength);
        if (entry.embrl && image.embrl == 0)
            image.embrl = at;
        image.entries.push_back(at);
        at += MDTEntryFixedBytes + entry.parmLength;
    }
}

}  // namespace

Image BuildImage(const Records &records, uint32_t sectors, uint32_t seed)
{
    Image image;
    image.bytes = Pattern(size_t(sectors) * SectorBytes, seed);
    Writer w{image.bytes};
    w.Put(records.header, HeaderSignature);
    w.Put(records.header + HeaderSectorsToWriteAt, records.sectorsToWrite);

    image.mpt = records.header + HeaderMPTAt;
    w.Put(image.mpt, MPTSignature);
    w.Put(image.mpt + MPTCountAt, records.mptCount);

    // With the default records the MPT is at 530, the MBFT at 530 + 10 + 28 * 2 = 596, the MDT at
    // 602 + 32 + 28 + 37 = 699, and the flagged second entry at 715 + 76 = 791.
    image.mbft = image.mpt + MPTEntriesAt + MPTEntryBytes * records.mptCount;
    w.Put(image.mbft, MBFTSignature);
    w.Put(image.mbft + MBFTCountAt, uint8_t(records.mbftTails.size()));
    uint32_t at = image.mbft + MBFTEntriesAt;
    for (uint8_t tail : records.mbftTails) {
        w.Put(at + MBFTTailLengthAt, tail);
        at += MBFTEntryFixedBytes + tail;
    }

    image.mdt = at;
    w.Put(image.mdt, MDTSignature);
    // Only the stored count changes with mdtCount; PutEntries lays out every entry of records.mdt
    // either way.
    int count = records.mdtCount >= 0 ? records.mdtCount : int(records.mdt.size());
    w.Put(image.mdt + MDTCountAt, uint8_t(count));
    PutEntries(w, records, image);
    return image;
}

Bytes Selected(Bytes image, uint32_t embrl, uint8_t code, const char *identity,
               const char *fileName)
{
    if (identity != nullptr) {
        // Zeroed over its full length first, so that a shorter identity leaves nothing of the old
        // one behind it.
        std::memset(&image[embrl + EntryIdentityAt], 0, IdentityChars);
        std::memcpy(&image[embrl + EntryIdentityAt], identity, strnlen(identity, IdentityChars));
    }
    image[embrl + EntrySelectionAt] = code;
    if (fileName != nullptr)
        std::memcpy(&image[embrl + EntryFileNameAt], fileName, strlen(fileName) + 1);
    return image;
}
