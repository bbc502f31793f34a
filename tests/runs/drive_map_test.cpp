// SPDX-License-Identifier: MIT
// drvmap.inf: which device file drive 80 names, and when no file is opened.
// (A missing or unreadable map, and a device that is no file, are rows of
// failures_test.cpp.)
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string Long39 = "disk-" + std::string(30, 'a') + ".img";  // 39 characters
const std::string Long40 = "disk-" + std::string(31, 'a') + ".img";

struct MapEntry {
    std::string name;
    std::string text;      // drvmap.inf
    std::string opened;    // the image that takes the selection, or "" for none
};

void PrintTo(const MapEntry &map, std::ostream *out)
{
    *out << map.name;
}

// Every file the map could name holds the same records; only the one it
// names may change. A path that is refused has a file of its full name and
// one of what the cut leaves, so that a refusal differs from a missing file.
const std::vector<std::string> Candidates = {
    "disk.img", "disk.im", "disk.i", "x", Long39, Long40, Long40.substr(0, 39)};

class DriveMapCase : public testing::TestWithParam<MapEntry> {};

TEST_P(DriveMapCase, OpensExactlyTheNamedDevice)
{
    const MapEntry &map = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    for (const std::string &name : Candidates)
        scratch.Write(name, image.bytes);
    scratch.Write("drvmap.inf", map.text);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    EXPECT_EQ(run.out, map.opened.empty() ? "\nUnable to open device.\n" : "\n");
    EXPECT_EQ(run.exitCode, map.opened.empty() ? 2 : 0);
    EXPECT_EQ(run.err, "");
    Bytes selected = Selected(image.bytes, image.embrl, 255, "Linux", "");
    for (const std::string &name : Candidates)
        EXPECT_EQ(scratch.Read(name), name == map.opened ? selected : image.bytes) << name;
}

std::string Pad(size_t length)
{
    return std::string(length, '#');
}

INSTANTIATE_TEST_SUITE_P(Entries, DriveMapCase, testing::Values(
    MapEntry{"LineFeed", "80=disk.img\n", "disk.img"},
    MapEntry{"CarriageReturnLineFeed", "80=disk.img\r\n", "disk.img"},
    MapEntry{"NoLineEnd", "80=disk.img", "disk.img"},
    MapEntry{"OtherDriveFirst", "81=x\r\n80=disk.img\r\n82=x\n", "disk.img"},
    MapEntry{"KeyInsideAWord", "180=x\n", "x"},
    MapEntry{"KeyInsideALine", "# 80=x\n", "x"},
    MapEntry{"OnlyAnotherDrive", "81=disk.img\n", ""},
    MapEntry{"BlankBeforeEquals", "80 =disk.img\n", ""},
    MapEntry{"EmptyPath", "80=\n81=disk.img\n", ""},
    MapEntry{"EmptyPathAtTheEnd", "81=disk.img\n80=", ""},
    MapEntry{"LeadingBlankKept", "80= disk.img\n", ""},
    MapEntry{"EmptyFile", "", ""},
    MapEntry{"ZeroByteFirst", std::string("\0" "80=disk.img\n", 13), ""},
    MapEntry{"ZeroByteEndsTheText", std::string("81=x\n\0" "80=disk.img\n", 18), ""},
    // A zero byte is no line end: the path may go on after it.
    MapEntry{"PathIntoAZeroByte", std::string("80=disk.img\0junk\n", 17), ""},
    MapEntry{"PathIntoAZeroByteAtTheEnd", std::string("80=disk.img\0", 12), ""},
    MapEntry{"PathOf39Characters", "80=" + Long39 + "\n", Long39},
    MapEntry{"PathOf40Characters", "80=" + Long40 + "\n", ""}));

// Only the first 119 bytes of drvmap.inf are looked at.
INSTANTIATE_TEST_SUITE_P(CacheEnd, DriveMapCase, testing::Values(
    MapEntry{"PathEndsAtLastByteBeforeLineFeed", Pad(108) + "80=disk.img\n", "disk.img"},
    MapEntry{"PathEndsAtLastByteBeforeReturn", Pad(108) + "80=disk.img\r\n", "disk.img"},
    MapEntry{"PathEndsWithTheFile", Pad(108) + "80=disk.img", "disk.img"},
    MapEntry{"ZeroByteRightAfterTheBytesLookedAt", Pad(108) + std::string("80=disk.img\0\n", 13),
             ""},
    MapEntry{"PathCutByTheCache", Pad(110) + "80=disk.img\n", ""},
    MapEntry{"LastCharacterOneByteTooFar", Pad(109) + "80=disk.img\n", ""},
    MapEntry{"CutPathIsAFileName", Pad(108) + "80=disk.imgx\n", ""},
    MapEntry{"KeyOnLastCachedBytes", Pad(116) + "80=disk.img\n", ""},
    MapEntry{"KeyPastTheCache", Pad(117) + "80=disk.img\n", ""}));

TEST(DriveMapFile, AbsolutePath)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Write("disk.img", image.bytes);
    std::string path = scratch.Path("disk.img");
    if (path.size() > 39)
        GTEST_SKIP() << "the temporary directory's name is too long for drvmap.inf";
    scratch.Write("drvmap.inf", "80=" + path + "\n");

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

}  // namespace
