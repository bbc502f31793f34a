// SPDX-License-Identifier: MIT
// The signals pelmora holds while it writes: every one that can be held,
// the C library's own real-time signals too, from just before the data
// write until the device is closed, and the mask it came with before and
// after. Seen from outside: strace holds the run on one system call while
// the test reads the blocked set from /proc/PID/status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"

namespace {

// Every signal but SIGKILL and SIGSTOP, as /proc shows a set of 64.
const std::string AllButKillAndStop = "fffffffffffbfeff";
// SIGUSR2 alone: the mask each run here starts with.
const std::string CameWith = "0000000000000800";

struct Moment {
    std::string name;
    Call held;             // the call strace holds the run on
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

const Call Close = {"close", 3, 6};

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

}  // namespace
