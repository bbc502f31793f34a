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

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Another process that holds the lock on a file for a while, then ends.
class LockHolder {
public:
    LockHolder(const std::string &path, int operation, std::chrono::milliseconds hold)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            int file = open(path.c_str(), O_RDONLY);
            if (file == -1 || flock(file, operation) != 0)
                _exit(1);
            (void)!write(ready[1], "L", 1);
            const timespec pause = {time_t(hold / 1s), long((hold % 1s) / 1ns)};
            nanosleep(&pause, nullptr);
            _exit(0);
        }
        close(ready[1]);
        char byte;
        locked = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder()
    {
        if (child <= 0)
            return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool locked = false;

private:
    pid_t child = -1;
};

// pelmora tries for about five seconds; the bounds are loose so that a
// loaded machine does not fail the test, and the hold outlasts a blocking
// wait that would never give up on its own.
TEST(DiskLock, HeldByAnotherProgramRefusesTheRun)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;
    LockHolder holder(scratch.Path("disk.img"), LOCK_EX, 15s);
    ASSERT_TRUE(holder.locked);

    Clock::time_point start = Clock::now();
    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes});
    Seconds waited = Clock::now() - start;

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, "\nThe disk is in use by another program.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
    EXPECT_EQ(scratch.Disk(), image.bytes);
    EXPECT_GE(waited.count(), 4.5);
    EXPECT_LT(waited.count(), 10.0);
}

// A probe such as udev's holds a shared lock for a moment; pelmora's own
// lock is exclusive, so it waits until the probe lets go.
TEST(DiskLock, BriefSharedHoldIsWaitedOut)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;
    LockHolder holder(scratch.Path("disk.img"), LOCK_SH, 300ms);
    ASSERT_TRUE(holder.locked);

    Clock::time_point start = Clock::now();
    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes});
    Seconds waited = Clock::now() - start;

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    EXPECT_GE(waited.count(), 0.25);
    EXPECT_LT(waited.count(), 4.0);
}

}  // namespace
