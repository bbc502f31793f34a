// SPDX-License-Identifier: MIT
// pelmora and pelmora-show on loop devices at their edges: a read-only
// device, which pelmora-show's preview must tell as the run does, and a
// device cut short while strace holds the run at the flush.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"
#include "show_output.h"

namespace {

// The preview says what the run then does: on a read-only device the write
// fails, or the kernel refuses the read-write open, and the disk is as it
// was. The preview is never exit code 0 there.
TEST(ReadOnlyDevice, PreviewTellsWhatTheRunDoes)
{
    REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable());
    Scratch scratch;
    Image image = BuildImage();
    LoopDevice loop(WriteBacking(scratch, image.bytes), {"-r"});
    ASSERT_EQ(loop.error, "");
    MapDriveTo(scratch, loop);

    Outcome text = RunShow(scratch, {"Linux/noreboot"});
    Outcome json = RunShow(scratch, {"--json", "Linux/noreboot"});
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    ASSERT_TRUE(run.ran);
    EXPECT_TRUE(run.exitCode == 5 || run.exitCode == 2) << run.exitCode;
    std::string message = run.out.substr(1);
    EXPECT_EQ(run.out, run.exitCode == 5 ? "\nHD Write Error\n" : "\nUnable to open device.\n");
    std::string lines = "preview exit code: " + std::to_string(run.exitCode) +
                        "\npreview message: \"" + message.substr(0, message.size() - 1) + "\"\n";
    EXPECT_NE(text.out.find(lines), std::string::npos) << text.out;
    EXPECT_EQ(text.exitCode, run.exitCode);
    EXPECT_NE(text.err, "") << "no reason given";
    Json parsed = MustParse(json.out);
    EXPECT_EQ(parsed["preview"]["exit_code"].number, run.exitCode);
    EXPECT_EQ(parsed["preview"]["message"].text, message);
    EXPECT_NE(parsed["preview"]["detail"].text, "");
    ASSERT_TRUE(loop.Detach());
    EXPECT_EQ(scratch.Read("backing.img"), image.bytes);
}

// Cut to 62 sectors while the data waits at the flush: the read-back cannot
// find all 63, so the run fails, whatever the write claimed.
TEST(ShrunkDevice, DuringTheFlushIsAWriteError)
{
    REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable());
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Scratch scratch;
    Image image = BuildImage();
    LoopDevice loop(WriteBacking(scratch, image.bytes));
    ASSERT_EQ(loop.error, "");
    MapDriveTo(scratch, loop);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t tracer =
        StartTraced(scratch, {"-e", "inject=fsync:delay_enter=1500000:when=1"}, ends[1]);
    close(ends[1]);

    bool held = HeldIn(ChildRunning(tracer, BinaryUnderTest()), Fsync);
    bool cut = truncate(scratch.Path("backing.img").c_str(), 62 * embr::SectorBytes) == 0 &&
               Command({"losetup", "-c", loop.path}).status == 0;
    int status = 0;
    std::string out = ReadUntilEnded(tracer, ends[0], &status);

    EXPECT_TRUE(held) << "the run was not seen at the flush";
    EXPECT_TRUE(cut);
    EXPECT_EQ(out, "\nHD Write Error\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_TRUE(loop.Detach());
}

// The same on an image file, whose last sector read is zeros: a read-back
// that came out short by that sector must not count as a match however
// the rest of its buffer reads. The restore writes all 63 sectors again.
TEST(ShrunkImage, DuringTheFlushIsAWriteError)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Scratch scratch;
    Image image = BuildImage();
    std::fill(image.bytes.begin() + 62 * embr::SectorBytes,
              image.bytes.begin() + 63 * embr::SectorBytes, 0);
    scratch.Disk(image.bytes);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t tracer =
        StartTraced(scratch, {"-e", "inject=fsync:delay_enter=1500000:when=1"}, ends[1]);
    close(ends[1]);

    bool held = HeldIn(ChildRunning(tracer, BinaryUnderTest()), Fsync);
    bool cut = truncate(scratch.Path("disk.img").c_str(), 62 * embr::SectorBytes) == 0;
    int status = 0;
    std::string out = ReadUntilEnded(tracer, ends[0], &status);

    EXPECT_TRUE(held) << "the run was not seen at the flush";
    EXPECT_TRUE(cut);
    EXPECT_EQ(out, "\nHD Write Error\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_EQ(scratch.Disk(), Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes));
}

}  // namespace
