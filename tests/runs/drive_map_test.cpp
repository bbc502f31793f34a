// SPDX-License-Identifier: MIT
// drvmap.inf: which device file drive 80 names, and when no file is opened.
// (A missing or unreadable map, and a device that is no file, are rows of
// failures_test.cpp.)
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string Long39 = "disk-" + std::string(30, 'a') + ".img";  // 39 characters
const std::string Long40 = "disk-" + std::string(31, 'a') + ".img";

struct DriveMap {
    std::string name;
    std::string text;      // drvmap.inf
    std::string opened;    // the image that takes the selection, or "" for none
};

void PrintTo(const DriveMap &map, std::ostream *out)
{
    *out << map.name;
}

// Every file the map could name holds the same records; only the one it
// names may change. A path that is refused has a file of its full name and
// one of what the cut leaves, so that a refusal differs from a missing file.
const std::vector<std::string> Candidates = {
    "disk.img", "disk.im", "disk.i", "x", Long39, Long40, Long40.substr(0, 39)};

class DriveMapCase : public testing::TestWithParam<DriveMap> {};

TEST_P(DriveMapCase, OpensExactlyTheNamedDevice)
{
    const DriveMap &map = GetParam();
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
    DriveMap{"LineFeed", "80=disk.img\n", "disk.img"},
    DriveMap{"CarriageReturnLineFeed", "80=disk.img\r\n", "disk.img"},
    DriveMap{"NoLineEnd", "80=disk.img", "disk.img"},
    DriveMap{"OtherDriveFirst", "81=x\r\n80=disk.img\r\n82=x\n", "disk.img"},
    DriveMap{"KeyInsideAWord", "180=x\n", "x"},
    DriveMap{"KeyInsideALine", "# 80=x\n", "x"},
    DriveMap{"OnlyAnotherDrive", "81=disk.img\n", ""},
    DriveMap{"BlankBeforeEquals", "80 =disk.img\n", ""},
    DriveMap{"EmptyPath", "80=\n81=disk.img\n", ""},
    DriveMap{"EmptyPathAtTheEnd", "81=disk.img\n80=", ""},
    DriveMap{"LeadingBlankKept", "80= disk.img\n", ""},
    DriveMap{"EmptyFile", "", ""},
    DriveMap{"ZeroByteFirst", std::string("\0" "80=disk.img\n", 13), ""},
    DriveMap{"ZeroByteEndsTheText", std::string("81=x\n\0" "80=disk.img\n", 18), ""},
    // A zero byte is no line end: the path may go on after it.
    DriveMap{"PathIntoAZeroByte", std::string("80=disk.img\0junk\n", 17), ""},
    DriveMap{"PathIntoAZeroByteAtTheEnd", std::string("80=disk.img\0", 12), ""},
    DriveMap{"PathOf39Characters", "80=" + Long39 + "\n", Long39},
    DriveMap{"PathOf40Characters", "80=" + Long40 + "\n", ""}));

// Only the first 119 bytes of drvmap.inf are looked at.
INSTANTIATE_TEST_SUITE_P(CacheEnd, DriveMapCase, testing::Values(
    DriveMap{"PathEndsAtLastByteBeforeLineFeed", Pad(108) + "80=disk.img\n", "disk.img"},
    DriveMap{"PathEndsAtLastByteBeforeReturn", Pad(108) + "80=disk.img\r\n", "disk.img"},
    DriveMap{"PathEndsWithTheFile", Pad(108) + "80=disk.img", "disk.img"},
    DriveMap{"ZeroByteRightAfterTheBytesLookedAt", Pad(108) + std::string("80=disk.img\0\n", 13),
             ""},
    DriveMap{"PathCutByTheCache", Pad(110) + "80=disk.img\n", ""},
    DriveMap{"LastCharacterOneByteTooFar", Pad(109) + "80=disk.img\n", ""},
    DriveMap{"CutPathIsAFileName", Pad(108) + "80=disk.imgx\n", ""},
    DriveMap{"KeyOnLastCachedBytes", Pad(116) + "80=disk.img\n", ""},
    DriveMap{"KeyPastTheCache", Pad(117) + "80=disk.img\n", ""}));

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
