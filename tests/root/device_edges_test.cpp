// SPDX-License-Identifier: MIT
// pelmora on a loop device cut short while strace holds the run at the
// flush.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"
#include "show_output.h"

namespace {

// Cut to 62 sectors while the data waits at the flush: the read-back cannot
// find all 63, so the run fails, whatever the write claimed.
TEST(LoopDiskShrunk, DuringTheFlushIsAWriteError)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Image image = BuildImage();
    LoopImage disk(image.bytes);
    ASSERT_EQ(disk.loop.error, "");
    const Scratch &scratch = disk.scratch;
    LoopDevice &loop = disk.loop;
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

}  // namespace
