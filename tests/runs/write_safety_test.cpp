// SPDX-License-Identifier: MIT
// Nothing but the records reaches the disk, however pelmora is started and
// however the write fails: closed standard descriptors, a device that only
// claims the write, a write cut short, and a full pipe on standard output.
// (A signal while the write goes on: root/signals_test.cpp.)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

struct Mishap {
    std::string name;
    Records records;
    RunOptions options;
    bool needsStrace;
};

void PrintTo(const Mishap &mishap, std::ostream *out)
{
    *out << mishap.name;
}

class WriteMishap : public testing::TestWithParam<std::tuple<Mishap, bool>> {};

// Whatever went wrong once the write began, the sectors are as they were
// read, the run says "HD Write Error" and restarts nothing.
TEST_P(WriteMishap, PutsTheSectorsBackAsRead)
{
    const auto &[mishap, restart] = GetParam();
    if (mishap.needsStrace)
        REQUIRE_AVAILABLE("strace", StraceUnavailable());
    if (restart)
        REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage(mishap.records);
    scratch.Disk(image.bytes);
    Shutdowns fakes;
    RunOptions options = mishap.options;
    options.sandbox = restart ? &fakes : nullptr;

    Outcome run = RunPelmora(scratch, {restart ? "Linux" : "Linux/noreboot"}, options);

    ASSERT_TRUE(run.ran);
    ExpectNoRestart(run, "HD Write Error\n", 5);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteMishap, testing::Combine(testing::Values(
    // pwrite claims all 32,256 bytes without writing one.
    Mishap{"ClaimedWrite", {}, {.wrapper = TracedTo("/dev/null", {"-e", "inject=pwrite64:retval=32256:when=1"})},
           true},
    // Where O_DIRECT cannot be had, the cached pages are dropped instead.
    Mishap{"ClaimedWriteReadBackThroughTheCache", {},
           {.noDirectReads = true,
            .wrapper = TracedTo("/dev/null", {"-e", "inject=pwrite64:retval=32256:when=1"})},
           true},
    Mishap{"CutInsideTheIdentity", IdentityAcross4096, {.fileSizeLimit = 4096}, false}),
    testing::Bool()));

// Without O_DIRECT the read-back goes through the page cache, emptied
// first, and a write that reached the disk still succeeds.
TEST(ReadBack, WithoutDirectReadsStillSucceeds)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"}, {.noDirectReads = true});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

// A write that starts at the file-size limit raises its signal, which would
// end pelmora before it could say why: it is held, and dropped once the
// write has failed.
TEST(WriteMishap, FileSizeSignalIsHeld)
{
    REQUIRE_AVAILABLE("prlimit", access("/usr/bin/prlimit", X_OK) == 0 ? "" : "no prlimit");
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    // prlimit leaves SIGXFSZ at its default, where the harness ignores it.
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"},
                             {.wrapper = {"/usr/bin/prlimit", "--fsize=0"}});

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "\nHD Write Error\n");
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

struct Closed {
    std::string name;
    std::vector<int> fds;
};

void PrintTo(const Closed &closed, std::ostream *out)
{
    *out << closed.name;
}

struct Outcomes {
    std::string name;
    Prepare prepare;
    RunOptions options;
    int exitCode;
};

void PrintTo(const Outcomes &outcomes, std::ostream *out)
{
    *out << outcomes.name;
}

class ClosedDescriptors : public testing::TestWithParam<std::tuple<Closed, Outcomes>> {};

// With standard output closed the device would otherwise become descriptor
// 1 and take every message: the image holds exactly the selection, or, on
// a failure, every byte it held, and its length.
TEST_P(ClosedDescriptors, KeepMessagesOffTheDisk)
{
    const auto &[closed, outcomes] = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    outcomes.prepare(scratch);
    Bytes before = scratch.Disk();
    RunOptions options = outcomes.options;
    options.closed = closed.fds;

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"}, options);

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, outcomes.exitCode);
    EXPECT_EQ(scratch.Disk(), outcomes.exitCode == 0
                                  ? Selected(before, image.embrl, 255, "Linux", "")
                                  : before);
}

void Nothing(const Scratch &) {}

INSTANTIATE_TEST_SUITE_P(Runs, ClosedDescriptors, testing::Combine(
    testing::Values(Closed{"Output", {1}}, Closed{"OutputAndError", {1, 2}},
                    Closed{"All", {0, 1, 2}}),
    testing::Values(
        Outcomes{"Done", Nothing, {}, 0},
        Outcomes{"NoHeader", DiskOf({.header = 2048}), {}, 4},
        Outcomes{"ParmStringTooSmall", DiskOf({.mdt = {{true, 40}}}), {}, 4},
        Outcomes{"EntryOutsideTheWrite", DiskOf({.sectorsToWrite = 1}), {}, 4},
        Outcomes{"ShortRead", DiskOf({}, embr::SectorsRead - 1), {}, 3},
        Outcomes{"WriteRefused", Nothing, {.fileSizeLimit = 0}, 5})));

struct Stuck {
    std::string name;
    bool show;  // pelmora-show in place of pelmora
    std::vector<std::string> args;
    Records records;
    uint32_t sectors;
    std::string out;  // after the filler
    int exitCode;
};

void PrintTo(const Stuck &stuck, std::ostream *out)
{
    *out << stuck.name;
}

class FullPipe : public testing::TestWithParam<Stuck> {};

// The disk's lock goes with the device, before the message: a program stuck
// on a full pipe must not keep every other one off the disk.
TEST_P(FullPipe, HoldsNoLock)
{
    const Stuck &stuck = GetParam();
    Scratch scratch;
    Image image = BuildImage(stuck.records, stuck.sectors);
    scratch.Disk(image.bytes);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // One page of pipe, with room for pelmora's empty line and nothing more.
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    int size = fcntl(ends[1], F_GETPIPE_SZ);
    std::string filler(size_t(size) - 1, 'x');
    ASSERT_EQ(write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));
    std::string binary = stuck.show ? ShowUnderTest() : BinaryUnderTest();
    std::vector<std::string> words = {stuck.show ? "pelmora-show" : "pelmora"};
    words.insert(words.end(), stuck.args.begin(), stuck.args.end());
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (chdir(scratch.dir.c_str()) != 0 || null == -1)
            _exit(125);
        dup2(ends[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ExecWords(binary, words);
    }
    close(ends[1]);

    // The run waits on its output once the device is closed, or holds it.
    std::this_thread::sleep_for(500ms);
    int disk = open(scratch.Path("disk.img").c_str(), O_RDONLY);
    bool locked = flock(disk, LOCK_EX | LOCK_NB) == 0;
    close(disk);
    int status = 0;
    std::string drained = ReadUntilEnded(child, ends[0], &status);

    EXPECT_TRUE(locked) << "the lock was still held while the output waited";
    EXPECT_EQ(drained, filler + stuck.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == stuck.exitCode);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullPipe, testing::Values(
    Stuck{"PelmoraMessage", false, {"Linux/noreboot"}, {.header = 2048}, ImageSectors,
          "\nEMBR not found!\n", 4},
    Stuck{"ShowReadError", true, {}, {}, embr::SectorsRead - 1,
          "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n"
          "error exit code: 3\nerror message: \"HD Read Error\"\n",
          3}));

// pelmora-show with standard output closed: the saved file is the sectors
// and nothing else.
TEST(ClosedDescriptorsShow, SaveHoldsOnlyTheSectors)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--save", "saved.bin"}, {.closed = {1}});

    EXPECT_EQ(run.exitCode, 0);
    Bytes saved = scratch.Read("saved.bin");
    EXPECT_EQ(saved, Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes));
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// The disk cut short during the flush, on an image file whose last sector
// read is zeros: a read-back that came out short by that sector must not
// count as a match however the rest of its buffer reads. The restore writes
// all 63 sectors again. (On a loop device: root/device_edges_test.cpp.)
TEST(ShrunkImage, DuringTheFlushIsAWriteError)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Scratch scratch;
    Image image = BuildImage();
    std::fill(image.bytes.begin() + 62 * embr::SectorBytes,
              image.bytes.begin() + 63 * embr::SectorBytes, 0);
    scratch.Disk(image.bytes);

    HeldAtTheFlush run = RunHeldAtTheFlush(scratch, [&] {
        return truncate(scratch.Path("disk.img").c_str(), 62 * embr::SectorBytes) == 0;
    });

    EXPECT_TRUE(run.held) << "the run was not seen at the flush";
    EXPECT_TRUE(run.done) << "disk.img was not cut";
    EXPECT_EQ(run.out, "\nHD Write Error\n");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 5) << run.status;
    EXPECT_EQ(scratch.Disk(), Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes));
}

}  // namespace
