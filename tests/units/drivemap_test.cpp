// SPDX-License-Identifier: MIT
// drvmap.inf's unit on its own: the drive keys, and the map read anew for
// every open.
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "rwlba.h"

namespace {

// The key is the drive number in lower-case hexadecimal, padded with
// blanks to two characters.
TEST(DriveKeys, AreLowerCaseHexPaddedWithBlanks)
{
    const char map[] = " 5=five\n8A=upper\n8a=lower\n";
    struct Lookup {
        uint8_t drive;
        DeviceProblem problem;
        const char *path;
    };
    for (const Lookup &lookup : {Lookup{0x8a, DeviceFound, "lower"},
                                 Lookup{0x05, DeviceFound, "five"},
                                 Lookup{0x81, DriveEntryMissing, ""}}) {
        DeviceReport report{};
        EXPECT_EQ(FindDevicePath(map, sizeof map - 1, lookup.drive, &report), lookup.problem)
            << int(lookup.drive);
        EXPECT_STREQ(report.path, lookup.path);
    }
}

// Each open reads drvmap.inf anew, so a changed map is followed at once.
TEST(DriveMapFile, IsReadForEveryOpen)
{
    Scratch scratch;
    for (const char *name : {"first", "second"})
        scratch.Write(name, std::string(name));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.dir.c_str()), 0);
    scratch.Write("drvmap.inf", "80=first\n");
    int first = OpenDeviceForLBAAccess(0x80);
    scratch.Write("drvmap.inf", "80=second\n");
    int second = OpenDeviceForLBAAccess(0x80);
    ASSERT_EQ(chdir(cwd), 0);

    char text[8] = {};
    ASSERT_NE(second, -1);
    EXPECT_EQ(pread(second, text, sizeof text, 0), 6);
    EXPECT_STREQ(text, "second");
    for (int fd : {first, second})
        close(fd);
}

}  // namespace
