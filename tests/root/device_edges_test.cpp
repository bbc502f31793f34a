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

    HeldAtTheFlush run = RunHeldAtTheFlush(scratch, [&] {
        return truncate(scratch.Path("backing.img").c_str(), 62 * embr::SectorBytes) == 0 &&
               Command({"losetup", "-c", loop.path}).status == 0;
    });

    EXPECT_TRUE(run.held) << "the run was not seen at the flush";
    EXPECT_TRUE(run.done) << "the device was not cut";
    EXPECT_EQ(run.out, "\nHD Write Error\n");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 5) << run.status;
    EXPECT_TRUE(loop.Detach());
}

}  // namespace
