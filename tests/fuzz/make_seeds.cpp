// SPDX-License-Identifier: MIT
// Writes the seed corpus: records from the image builder, with a selection
// request in sector 0. Run as: make_seeds tests/fuzz/corpus
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "images.h"

namespace {

void Seed(const std::string &dir, const std::string &name, const Records &records,
          uint8_t number, const char *identity, const char *fileName)
{
    Image image = BuildImage(records, SectorsRead);
    uint8_t *request = image.bytes.data();
    request[0] = number;
    std::memset(request + 1, 0, 25 + 63);
    std::memcpy(request + 1, identity, std::strlen(identity));
    std::memcpy(request + 26, fileName, std::strlen(fileName));
    uint32_t end = 3 * Sector;
    if (!image.entries.empty())
        end = std::max(end, image.entries.back() + 32 + records.mdt.back().parmLength);
    end = std::min((end + Sector - 1) / Sector * Sector, ReadBytes);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.bytes.data()), end);
}

// Tails that take the MBFT entries from the byte from exactly to the byte to.
std::vector<uint8_t> TailsSpanning(uint32_t from, uint32_t to)
{
    constexpr uint32_t Fixed = 28, Longest = Fixed + 255;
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
    uint32_t first = BuildImage(records, SectorsRead).mbft + 6;
    records.mbftTails = TailsSpanning(first, ReadBytes - 26);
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
