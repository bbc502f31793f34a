// SPDX-License-Identifier: MIT
// Signals that end a process by default, sent without a tracer at random
// moments just after pelmora has read the records from a loop device: an
// inotify watch on the device sees the read. Under ptrace a signal is not
// made fatal early, so only an untraced run shows whether a write can be
// cut between two pages. Each run ends with the whole selection, or by the
// signal with the records either as they were or with the whole selection;
// never torn. The kernel copies a write into the page cache folio by
// folio and stops between two when a fatal signal is pending; so that the
// identity's two halves lie in two folios, the device's cache is dropped
// and filled a sector at a time, without read-ahead, before each run. (In
// one large folio, as a fresh read leaves them on Linux 6.18, not even
// SIGKILL tore the write in 2,800 runs.)
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <random>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Race {
    std::string name;
    int signal;
    long windowMicroseconds;  // the signal comes this long after the read, at most
};

void PrintTo(const Race &race, std::ostream *out)
{
    *out << race.name;
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd != -1)
            close(fd);
    }
};

// The kernel's struct sigaction, the same on x86_64 and i386.
struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

// pelmora with /noreboot in dir, nothing of the test's signal state
// carried over; its output goes nowhere.
pid_t Start(const std::string &dir)
{
    std::string binary = BinaryUnderTest();
    pid_t child = fork();
    if (child != 0)
        return child;
    // By the system calls: the C library will neither unblock nor reset the
    // real-time signals it keeps for itself, and a build may start the
    // tests with them ignored.
    const uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    for (int signal = 1; signal < NSIG; signal++) {
        const KernelAction byDefault = {SIG_DFL, 0, nullptr, 0};
        syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask);
    }
    int null = open("/dev/null", O_RDWR);
    if (chdir(dir.c_str()) != 0 || null == -1)
        _exit(125);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        dup2(null, fd);
    char name[] = "pelmora", selection[] = "Linux/noreboot";
    char *argv[] = {name, selection, nullptr};
    execv(binary.c_str(), argv);
    _exit(126);
}

void Spin(long microseconds)
{
    auto until = Clock::now() + std::chrono::microseconds(microseconds);
    while (Clock::now() < until) {
    }
}

bool Drain(int watch)
{
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    return true;
}

// The records as they were, on the device and in its cache by single pages.
bool SmallPages(int device, const Bytes &records, Bytes *scratch)
{
    ssize_t size = ssize_t(records.size());
    if (pwrite(device, records.data(), records.size(), 0) != size || fsync(device) != 0 ||
        ioctl(device, BLKFLSBUF, 0) != 0)
        return false;
    for (off_t at = 0; at < size; at += embr::SectorBytes)
        if (pread(device, scratch->data(), embr::SectorBytes, at) != ssize_t(embr::SectorBytes))
            return false;
    return true;
}

class LoopDiskSignalRace : public testing::TestWithParam<Race> {};

TEST_P(LoopDiskSignalRace, NeverTearsTheEntry)
{
    REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable());
    const Race &race = GetParam();
    Scratch scratch;
    Image image = BuildImage(IdentityAcross4096);
    Bytes old(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    Bytes selected = Selected(old, image.embrl, 255, "Linux", "");
    LoopDevice loop(WriteBacking(scratch, image.bytes));
    ASSERT_EQ(loop.error, "");
    scratch.Write("drvmap.inf", "80=" + loop.path + "\n");
    Descriptor device{open(loop.path.c_str(), O_RDWR | O_CLOEXEC)};
    Descriptor watch{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    ASSERT_NE(device.fd, -1);
    ASSERT_EQ(ioctl(device.fd, BLKRASET, 0), 0);
    ASSERT_GE(inotify_add_watch(watch.fd, loop.path.c_str(), IN_ACCESS), 0);
    std::mt19937 random(uint32_t(race.signal));
    std::uniform_int_distribution<long> delay(0, race.windowMicroseconds);
    int runs = 0, killed = 0, torn = 0, other = 0;
    Bytes disk(old.size());

    for (auto end = Clock::now() + 7s; Clock::now() < end && runs < 1500; runs++) {
        ASSERT_TRUE(SmallPages(device.fd, old, &disk));
        Drain(watch.fd);
        pid_t run = Start(scratch.dir);
        pollfd read = {watch.fd, POLLIN, 0};
        if (poll(&read, 1, 2000) == 1) {
            Spin(delay(random));
            kill(run, race.signal);
        }
        int status = 0;
        waitpid(run, &status, 0);
        ASSERT_EQ(pread(device.fd, disk.data(), disk.size(), 0), ssize_t(disk.size()));
        bool byTheSignal = WIFSIGNALED(status) && WTERMSIG(status) == race.signal;
        bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        killed += byTheSignal;
        other += !byTheSignal && !done;
        torn += disk != selected && (done || disk != old);
    }

    EXPECT_EQ(torn, 0) << "of " << runs << " runs";
    EXPECT_EQ(other, 0) << "runs that ended neither by the signal nor with exit code 0, of " << runs;
    // Otherwise the signal never came while the records were in hand.
    EXPECT_GT(killed, 0) << "of " << runs << " runs";
    ASSERT_TRUE(loop.Detach());
}

INSTANTIATE_TEST_SUITE_P(Signals, LoopDiskSignalRace, testing::Values(
    Race{"Power", SIGPWR, 30},
    Race{"IO", SIGIO, 30},
    Race{"RealTimeMinPlusOne", SIGRTMIN + 1, 30},
    // The C library's own: glibc keeps 32 and 33, musl 32 to 34 (what
    // kill -RTMIN sends on a glibc system).
    Race{"Reserved32", 32, 30},
    Race{"Reserved33", 33, 30},
    Race{"Reserved34", 34, 30},
    Race{"StackFault", SIGSTKFLT, 30}));

}  // namespace
