// SPDX-License-Identifier: MIT
// Writes the seed corpus: records from the image builder, with a selection
// request in sector 0. Run as: make_seeds tests/fuzz/corpus
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "images.h"
#include "request.h"

namespace {

using namespace embr;

void Seed(const std::string &dir, const std::string &name, const Records &records,
          uint8_t number, const char *identity, const char *fileName)
{
    Image image = BuildImage(records, SectorsRead);
    uint8_t *request = image.bytes.data();
    request[RequestNumberAt] = number;
    std::memset(request + RequestIdentityAt, 0, RequestEnd - RequestIdentityAt);
    std::memcpy(request + RequestIdentityAt, identity, std::strlen(identity));
    std::memcpy(request + RequestFileNameAt, fileName, std::strlen(fileName));
    uint32_t end = 3 * SectorBytes;
    if (!image.entries.empty())
        end = std::max(end, image.entries.back() + MDTEntryFixedBytes + records.mdt.back().parmLength);
    end = std::min((end + SectorBytes - 1) / SectorBytes * SectorBytes, ReadBytes);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.bytes.data()), end);
}

// Tails that take the MBFT entries from the byte from exactly to the byte to.
std::vector<uint8_t> TailsSpanning(uint32_t from, uint32_t to)
{
    constexpr uint32_t Fixed = MBFTEntryFixedBytes, Longest = Fixed + UINT8_MAX;
    std::vector<uint8_t> tails;
    for (uint32_t left = to - from; left > 0;) {
        uint32_t step = std::min(left, Longest);
        if (left != step && left - step < Fixed)
            step = left - Fixed;  // room for one more whole entry
        tails.push_back(uint8_t(step - Fixed));
        left -= step;
    }
    return tails;
}

// The last MBFT entry's tail-length byte is the first byte past the sectors.
Records TailPastTheEnd()
{
    Records records{.mdt = {{true, 41}}};
    records.mbftTails = {};
    uint32_t first = BuildImage(records, SectorsRead).mbft + MBFTEntriesAt;
    records.mbftTails = TailsSpanning(first, ReadBytes - MBFTTailLengthAt);
    records.mbftTails.push_back(0);
    return records;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 1;
    std::string dir = argv[1];
    Seed(dir, "identity", {}, 0, "Linux", "");
    Seed(dir, "number-and-image", {}, 3, "", "backup");
    Seed(dir, "keyword", {.header = 1024}, 0, "/Next", "");
    Seed(dir, "sector-two", {.header = 1024, .sectorsToWrite = 2}, 0, "Main system ", "a.cfg");
    Seed(dir, "empty-tables", {.mptCount = 0, .mbftTails = {}, .mdt = {{true, 41}}}, 0, "/none", "");
    Seed(dir, "two-flagged", {.mdt = {{false, 40}, {true, 48}, {true, 255}}}, 0, "x", "backup");
    Seed(dir, "near-the-end",
         {.mbftTails = std::vector<uint8_t>(110, 255), .mdt = {{false, 255}, {true, 189}}}, 7, "",
         "");
    Seed(dir, "tail-past-the-end", TailPastTheEnd(), 0, "Linux", "");
    return 0;
}
