// SPDX-License-Identifier: MIT
// Signals and pelmora's write. The signals pelmora holds while it writes:
// every one that can be held, the C library's own real-time signals too,
// from just before the data write until the device is closed, and the mask
// it came with before and after. Seen from outside: strace holds the run on
// one system call while the test reads the blocked set from
// /proc/PID/status, or while the test's signal comes.
//
// Then signals that end a process by default, sent without a tracer at random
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
#include <sstream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"

namespace {

// Every signal but SIGKILL and SIGSTOP, as /proc shows a set of 64.
const std::string AllButKillAndStop = "fffffffffffbfeff";
// SIGUSR2 alone: the mask each run here starts with.
const std::string CameWith = "0000000000000800";

struct Moment {
    std::string name;
    SystemCall held;             // the call strace holds the run on
    int when;              // which of its calls, counted from 1; of pread64's, from the records' read
    std::string failures;  // strace's injections besides, or empty
    std::string blocked;   // the set the run holds then
    std::string out;       // the run's standard output
    int exitCode;
};

void PrintTo(const Moment &moment, std::ostream *out)
{
    *out << moment.name;
}

const SystemCall Close = {"close", 3, 6};

// The device is the last file a run closes: which close that is, counted
// from 1, in a run of "Linux/noreboot" traced once to count them; disk.img
// is image again afterwards.
int DevicesClose(const Scratch &scratch, const Bytes &image)
{
    std::string trace = scratch.Path("closes");
    std::vector<std::string> words = {
        "sh", "-c", "cd \"$0\" && ASAN_OPTIONS=detect_leaks=0 exec \"$@\"", scratch.dir};
    for (const std::string &word : TracedTo(trace, {"-e", "trace=close"}))
        words.push_back(word);
    words.insert(words.end(), {BinaryUnderTest(), "Linux/noreboot"});
    Command(words);
    scratch.Write("disk.img", image);
    Bytes bytes = scratch.Read("closes");
    return int(LinesNaming(std::string(bytes.begin(), bytes.end()), "close(").size());
}

class HeldSignals : public testing::TestWithParam<Moment> {};

TEST_P(HeldSignals, AreEveryOneThatCanBeHeldWhileTheDiskIsWritten)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    const Moment &moment = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    int when = moment.when + (moment.held.name == Pread.name ? PreadsBeforeTheRecords(scratch, image.bytes) : 0);
    if (moment.held.name == Close.name)
        when = DevicesClose(scratch, image.bytes);
    std::vector<std::string> strace = {
        "-e", "inject=" + moment.held.name + ":delay_enter=1500000:when=" + std::to_string(when)};
    if (!moment.failures.empty())
        strace.insert(strace.end(), {"-e", moment.failures});
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);

    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pid_t tracer = StartTraced(scratch, strace, ends[1], {.blocked = &usr2, .quiet = true});
    close(ends[1]);
    pid_t run = ChildRunning(tracer, BinaryUnderTest());
    std::string blocked = HeldIn(run, moment.held) ? StatusField(run, "SigBlk") : "";
    int status = 0;
    std::string out = ReadUntilEnded(tracer, ends[0], &status);

    EXPECT_NE(run, 0) << "strace started no run";
    EXPECT_EQ(blocked, moment.blocked);
    EXPECT_EQ(out, moment.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == moment.exitCode) << status;
    EXPECT_EQ(scratch.Disk(), moment.exitCode == 0
                                  ? Selected(image.bytes, image.embrl, 255, "Linux", "")
                                  : image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Moments, HeldSignals, testing::Values(
    // While the disk is locked and read, a signal still ends the run at once.
    Moment{"RecordsRead", Pread, 1, "", CameWith, "\n", 0},
    Moment{"DataWrite", Pwrite, 1, "", AllButKillAndStop, "\n", 0},
    Moment{"Flush", Fsync, 1, "", AllButKillAndStop, "\n", 0},
    Moment{"ReadBack", Pread, 2, "", AllButKillAndStop, "\n", 0},
    // A failed write puts the sectors back under the same hold. (strace
    // takes one injection per call, so the first write fails at its flush.)
    Moment{"RestoreWrite", Pwrite, 2, "inject=fsync:error=EIO:when=1", AllButKillAndStop,
           "\nHD Write Error\n", 5},
    // Still while the device is closed: a run stopped by SIGTSTP there
    // would keep the disk locked.
    Moment{"DeviceClose", Close, 0, "", AllButKillAndStop, "\n", 0},
    // The message comes once the device is closed, with the mask the run
    // came with back in place.
    Moment{"MessageAfterTheFailedWrite", Write, 2, "inject=pwrite64:error=EIO:when=1", CameWith,
           "\nHD Write Error\n", 5}));


class SignalDuringWrite : public testing::TestWithParam<HeldSignal> {};

// A signal that would end the run waits until the device is closed: the
// whole selection is on the disk, or, where the write fails and the sectors
// go back under the same hold, the disk as read; then the signal ends the
// run, with no message and before any restart. The first call of the name
// is the one held: a run makes one data write and one flush, unless the
// write fails.
TEST_P(SignalDuringWrite, WaitsUntilTheDeviceIsClosed)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    REQUIRE_SANDBOX();
    const HeldSignal &held = GetParam();
    Scratch scratch;
    Image image = BuildImage(IdentityAcross4096);
    scratch.Disk(image.bytes);
    Shutdowns fakes;
    RunOptions options =
        SignalledWhileHeld(fakes, held.delayed + ":delay_enter=1500000:when=1", held.signal);
    options.failFsync = held.writeFails;

    Outcome run = RunPelmora(scratch, {"Linux"}, options);

    ASSERT_TRUE(run.ran);
    ExpectEndedBy(run, held.signal);
    EXPECT_EQ(scratch.Disk(), held.writeFails
                                  ? image.bytes
                                  : Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWrite, testing::Values(
    HeldSignal{"TermDuringTheDataWrite", "pwrite64", SIGTERM},
    HeldSignal{"TermDuringTheFlush", "fsync", SIGTERM},
    HeldSignal{"HangupDuringTheFlush", "fsync", SIGHUP},
    HeldSignal{"InterruptDuringTheDataWrite", "pwrite64", SIGINT},
    // Every fsync fails: the write fails at its flush, and the sectors go back.
    HeldSignal{"TermDuringAFailedWrite", "pwrite64", SIGTERM, true},
    HeldSignal{"QuitDuringAFailedWrite", "pwrite64", SIGQUIT, true},
    HeldSignal{"PowerDuringAFailedWrite", "pwrite64", SIGPWR, true},
    HeldSignal{"RealTimeDuringAFailedWrite", "pwrite64", SIGRTMIN + 1, true}));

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
    REQUIRE_LOOP_DEVICES();
    const Race &race = GetParam();
    Image image = BuildImage(IdentityAcross4096);
    Bytes old(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    Bytes selected = Selected(old, image.embrl, 255, "Linux", "");
    LoopImage backed(image.bytes);
    ASSERT_EQ(backed.loop.error, "");
    const Scratch &scratch = backed.scratch;
    LoopDevice &loop = backed.loop;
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
