// SPDX-License-Identifier: MIT
// The BSD lock on the disk: a run waits out a brief hold by another program
// and gives up on a disk that stays locked, with nothing written.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Hold {
    std::string name;
    int operation;  // flock's
    std::chrono::milliseconds length;
    bool waitedOut;  // the run gets the disk in the end, and restarts
    double atLeast, below;  // how long the run takes, in seconds
};

void PrintTo(const Hold &hold, std::ostream *out)
{
    *out << hold.name;
}

class DiskLock : public testing::TestWithParam<Hold> {};

TEST_P(DiskLock, IsWaitedForAsLongAsItMay)
{
    REQUIRE_SANDBOX();
    const Hold &hold = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;
    LockHolder holder(scratch.Path("disk.img"), hold.operation, hold.length);
    ASSERT_TRUE(holder.locked);

    Clock::time_point start = Clock::now();
    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes});
    Seconds waited = Clock::now() - start;

    ASSERT_TRUE(run.ran);
    if (hold.waitedOut) {
        EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
        EXPECT_EQ(run.exitCode, 42);
        EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    } else {
        ExpectNoRestart(run, "The disk is in use by another program.\n", 2);
        EXPECT_EQ(scratch.Disk(), image.bytes);
    }
    EXPECT_GE(waited.count(), hold.atLeast);
    EXPECT_LT(waited.count(), hold.below);
}

INSTANTIATE_TEST_SUITE_P(Holds, DiskLock, testing::Values(
    // pelmora tries for about five seconds; the bounds are loose so that a
    // loaded machine does not fail the test, and the hold outlasts a
    // blocking wait that would never give up on its own.
    Hold{"HeldByAnotherProgramRefusesTheRun", LOCK_EX, 15s, false, 4.5, 10.0},
    // A probe such as udev's holds a shared lock for a moment; pelmora's own
    // lock is exclusive, so it waits until the probe lets go.
    Hold{"BriefSharedHoldIsWaitedOut", LOCK_SH, 300ms, true, 0.25, 4.0}));

}  // namespace
