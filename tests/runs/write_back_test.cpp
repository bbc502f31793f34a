// SPDX-License-Identifier: MIT
// What reaches the disk: the parm string's room, the sectors written back,
// and a disk of no more than the sectors read. (The read and the write that
// fail are rows of failures_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace {

struct Room {
    uint8_t parmLength;
    std::string args;
    const char *fileName;  // written at entry byte 72; nullptr: untouched
    bool fits;
};

void PrintTo(const Room &room, std::ostream *out)
{
    *out << int(room.parmLength) << " [" << room.args << ']';
}

class ParmString : public testing::TestWithParam<Room> {};

TEST_P(ParmString, MustHoldWhatIsWritten)
{
    const Room &room = GetParam();
    Scratch scratch;
    Image image = BuildImage({.mdt = {{false, 50}, {true, room.parmLength}, {false, 41}}});
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {room.args});

    EXPECT_EQ(run.out, room.fits ? "\n" : "\nEMBRL parm string is too small!\n");
    EXPECT_EQ(run.exitCode, room.fits ? 0 : 4);
    EXPECT_EQ(scratch.Disk(), room.fits ? Selected(image.bytes, image.embrl, 3, nullptr,
                                                   room.fileName)
                                        : image.bytes);
}

const std::string Name63(63, 'n');

INSTANTIATE_TEST_SUITE_P(Sizes, ParmString, testing::Values(
    Room{0, "3/noreboot", nullptr, false},
    Room{40, "3/noreboot", nullptr, false},
    Room{41, "3/noreboot", nullptr, true},
    Room{42, "3/noreboot", "", true},
    Room{42, "3/run=x/noreboot", nullptr, false},
    Room{47, "3/ims=backup.cfg/noreboot", nullptr, false},
    Room{48, "3/ims=backup.cfg/noreboot", "backup", true},
    Room{104, "3/run=" + Name63 + "/noreboot", nullptr, false},
    Room{105, "3/run=" + Name63 + "/noreboot", Name63.c_str(), true},
    Room{255, "3/run=" + Name63 + "/noreboot", Name63.c_str(), true}));

// The header's count of sectors to write back; the file-size limit shows
// exactly how many bytes the write asks for.
struct WriteBack {
    uint8_t stored;
    uint32_t written;
};

// Field by field: the struct's padding would put stray bytes into the name.
void PrintTo(const WriteBack &writeBack, std::ostream *out)
{
    *out << "stored " << int(writeBack.stored) << " writes " << writeBack.written;
}

class SectorsToWrite : public testing::TestWithParam<WriteBack> {};

TEST_P(SectorsToWrite, WritesBackExactlyThoseSectors)
{
    Scratch scratch;
    Image image = BuildImage({.sectorsToWrite = GetParam().stored});
    Bytes selected = Selected(image.bytes, image.embrl, 255, "Linux", "");
    uint32_t bytes = GetParam().written * embr::SectorBytes;

    scratch.Disk(image.bytes);
    Outcome whole = RunPelmora(scratch, {"Linux/noreboot"}, {.fileSizeLimit = long(bytes)});
    EXPECT_EQ(whole.out, "\n");
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(scratch.Disk(), selected);

    // One byte less and the write comes up short: the sectors go back as read.
    scratch.Disk(image.bytes);
    Outcome cut = RunPelmora(scratch, {"Linux/noreboot"}, {.fileSizeLimit = long(bytes - 1)});
    EXPECT_EQ(cut.out, "\nHD Write Error\n");
    EXPECT_EQ(cut.exitCode, 5);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(HeaderCount, SectorsToWrite, testing::Values(
    WriteBack{0, 63}, WriteBack{2, 2}, WriteBack{62, 62}, WriteBack{63, 63},
    WriteBack{64, 63}, WriteBack{255, 63}));

struct Edge {
    std::string name;
    uint8_t parmLength;
    uint32_t fileNameAt;  // where entry byte 72 lies
    std::string args;
    const char *fileName;
    bool inside;
};

void PrintTo(const Edge &edge, std::ostream *out)
{
    *out << edge.name;
}

class LastSectorWritten : public testing::TestWithParam<Edge> {};

// With two sectors written back, every changed byte must lie before 1024.
TEST_P(LastSectorWritten, HoldsEveryChangedByte)
{
    const Edge &edge = GetParam();
    Image plain = BuildImage();
    uint32_t embrl = edge.fileNameAt - embr::EntryFileNameAt;
    uint8_t tail = uint8_t(embrl - plain.embrl - embr::MBFTEntryFixedBytes);
    Records records{.sectorsToWrite = 2, .mdt = {{false, 44}, {true, edge.parmLength}}};
    records.mbftTails.push_back(tail);
    Image image = BuildImage(records);
    ASSERT_EQ(image.embrl, embrl);
    Scratch scratch;
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {edge.args});

    EXPECT_EQ(run.out, edge.inside ? "\n" : "\nEMBRL entry lies outside the sectors to write!\n");
    EXPECT_EQ(run.exitCode, edge.inside ? 0 : 4);
    EXPECT_EQ(scratch.Disk(), edge.inside ? Selected(image.bytes, embrl, 3, nullptr, edge.fileName)
                                          : image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Boundary, LastSectorWritten, testing::Values(
    Edge{"FileNameEndsInside", 80, 1020, "3/ims=ab/noreboot", "ab", true},
    Edge{"TerminatorOutside", 80, 1020, "3/ims=abcd/noreboot", nullptr, false},
    Edge{"EmptyNameInside", 80, 1020, "3/noreboot", "", true},
    Edge{"SelectionLastByteInside", 41, 1024, "3/noreboot", nullptr, true},
    Edge{"EmptyNameOutside", 42, 1024, "3/noreboot", nullptr, false},
    Edge{"SelectionOutside", 41, 1025, "3/noreboot", nullptr, false}));

// Nothing past the sectors read is needed.
TEST(DiskRead, ImageOfExactlyTheSectorsRead)
{
    Scratch scratch;
    Image image = BuildImage({}, embr::SectorsRead);
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

}  // namespace
