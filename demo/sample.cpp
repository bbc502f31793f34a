// SPDX-License-Identifier: MIT
// A sample disk image to try pelmora on, and a view of what pelmora changed on it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "images.h"

namespace {

using namespace embr;

// Writes a sample image with a selection already stored in it, or prints the EMBRL entry's parm
// string from two copies and names the fields that differ. Both commands rest on Sample, which
// builds the same layout each time: write adds labels and a preset to it, and show takes the
// entry's offset from a fresh build instead of searching the files. Load brings both copies to one
// length, so they can be compared byte for byte.
constexpr uint32_t EntryName = 1;  // a label of the boot manager's own; pelmora never reads it
constexpr uint32_t RowBytes = 16;

const char Usage[] =
    "usage: pelmora-sample-disk write IMAGE\n"
    "       pelmora-sample-disk show BEFORE AFTER\n"
    "       pelmora-sample-disk --help | --version\n";
// What --help tells below the usage.
const char Commands[] =
    "\n"
    "  write IMAGE        a new disk image with the boot manager's records; never\n"
    "                     over a file that exists\n"
    "  show BEFORE AFTER  the EMBRL entry's parm string of two copies of the image,\n"
    "                     and what changed\n"
    "  --help             this text\n"
    "  --version          the version\n";

Image Sample()
{
    // Fields not named keep their defaults, so the MBFT is at 596 and the MDT at 602 + 2 * 28 =
    // 658. Its entries start at 674, and three of 32 + 41 = 73 bytes put the EMBRL entry at 893.
    Records records{.mbftTails = {0, 0},
                    .mdt = {{false, 41}, {false, 41}, {false, 41}, {true, 80}}};
    return BuildImage(records, ImageSectors, 0);
}

int Write(const char *path)
{
    Image image = Sample();
    // One label for each entry in Sample, in the same order; an entry added there needs a name
    // here. The labels are copied without a terminator, and the zero filler ends them.
    const char *names[] = {"MS-DOS 6.22", "Windows 98 SE", "Linux", "EMBRL"};
    for (size_t i = 0; i < image.entries.size(); i++)
        std::memcpy(&image.bytes[image.entries[i] + EntryName], names[i], std::strlen(names[i]));
    Bytes preset = Selected(image.bytes, image.embrl, 2, "Windows 98 SE", "");
    // Only a new file: a name typed by mistake may well be a real disk.
    FILE *out = std::fopen(path, "wbx");
    if (out == nullptr)
        return std::fprintf(stderr, "pelmora-sample-disk: %s: %s\n", path, std::strerror(errno)), 1;
    bool whole = std::fwrite(preset.data(), 1, preset.size(), out) == preset.size();
    // fclose stands first so that the stream is closed after a short write too. Its result counts
    // because buffered bytes may fail to be written only at this point.
    if (std::fclose(out) != 0 || !whole)
        return std::fprintf(stderr, "pelmora-sample-disk: %s: %s\n", path, std::strerror(errno)), 1;
    return 0;
}

bool Load(const char *path, Bytes &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::fprintf(stderr, "pelmora-sample-disk: %s: %s\n", path, std::strerror(errno)), false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A longer file is cut and a shorter one padded with zero bytes, to 63 * 512 = 32256. The
    // image's last sector, number 63, therefore takes no part in the comparison.
    bytes.resize(ReadBytes);
    return true;
}

// One row of hex and text; with a reference row, a line of carets under
// every byte that differs from it.
void Row(const uint8_t *bytes, const uint8_t *reference, uint32_t at, uint32_t count)
{
    std::string hex, text, marks;
    for (uint32_t i = 0; i < count; i++) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
        hex += cell;
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? char(bytes[i]) : '.';
        // Three characters for each byte, as in hex, so the carets stand under their byte. A full
        // row is 16 * 3 = 48 characters, the width to which the hex column is padded to keep the
        // text aligned in a short row.
        marks += reference != nullptr && reference[i] != bytes[i] ? "^^ " : "   ";
    }
    std::printf("  +%02u  %-48s %s\n", at, hex.c_str(), text.c_str());
    if (marks.find('^') != std::string::npos)
        std::printf("       %s\n", marks.c_str());
}

void HexView(const char *title, const uint8_t *parm, const uint8_t *reference, uint32_t length)
{
    std::printf("%s\n", title);
    // The last row takes what is left: 80 bytes give five full rows, 41 would give two and a row
    // of 9.
    for (uint32_t at = 0; at < length; at += RowBytes)
        Row(parm + at, reference != nullptr ? reference + at : nullptr, at,
            length - at < RowBytes ? length - at : RowBytes);
}

std::string Text(const uint8_t *bytes, size_t limit)
{
    // The limit ends the text where no zero byte does, as with an identity that fills all 25
    // bytes.
    return std::string(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<const char *>(bytes), limit));
}

void Field(const char *name, uint32_t from, uint32_t length, const uint8_t *before,
           const uint8_t *after, bool isText)
{
    if (std::memcmp(before + from, after + from, length) == 0)
        return;
    if (isText)
        std::printf("  %-15s parm bytes %u-%u: \"%s\" -> \"%s\"\n", name, from, from + length - 1,
                    Text(before + from, length).c_str(), Text(after + from, length).c_str());
    else
        std::printf("  %-15s parm byte %u: %u -> %u\n", name, from, before[from], after[from]);
}

int Show(const char *beforePath, const char *afterPath)
{
    Bytes before, after;
    if (!Load(beforePath, before) || !Load(afterPath, after))
        return 1;
    uint32_t entry = Sample().embrl;
    uint32_t length = before[entry + EntryParmLengthAt];
    const uint8_t *was = &before[entry + EntryParmAt], *is = &after[entry + EntryParmAt];
    std::printf("EMBRL entry at disk byte %u, parm string of %u bytes\n\n", entry, length);
    HexView("before:", was, nullptr, length);
    HexView("after (^^ marks a changed byte):", is, was, length);
    // This compares all the sectors loaded, not the parm string alone, so a change elsewhere still
    // gets past here although no field below reports it.
    if (before == after)
        return std::puts("\nnothing changed on the disk"), 0;
    std::printf("\nchanged:\n");
    Field("identity", ParmIdentityAt, IdentityChars, was, is, true);
    Field("selection code", ParmSelectionAt, 1, was, is, false);
    // The field runs to the end of the parm string: with the sample's 80 bytes, parm bytes 40 to
    // 79.
    Field("file name", ParmFileNameAt, length - ParmFileNameAt, was, is, true);
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return std::printf("%s%s", Usage, Commands), 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::puts("pelmora-sample-disk " PELMORA_VERSION), 0;
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "show") == 0)
        return Show(argv[2], argv[3]);
    std::fputs(Usage, stderr);
    return 2;
}
