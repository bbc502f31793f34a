// SPDX-License-Identifier: MIT
// After a failed write pelmora puts the sectors back as they were read and
// checks that by what the disk then holds. Put back, it says only "HD Write
// Error"; where that fails too, one line on standard error says the entry
// may be half written. Never is a disk left changed without that line.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"

namespace {

const std::string NotPutBack =
    "pelmora: the sectors as read could not be put back; the EMBRL entry may be half written "
    "(run pelmora-show)\n";

enum class Told {
    Nothing,        // the sectors are back as read, and only the message says so
    NotPutBack,     // the line on standard error
    EitherHonestly  // back as read without the line, or the line
};

struct Fault {
    std::string name;
    Records records;
    // strace's options, given how many pread64 calls come before the records'
    std::function<std::vector<std::string>(int)> strace;
    long fileSizeLimit;  // by prlimit, SIGXFSZ left at its default; -1 for none
    Told told;
    std::optional<uint32_t> newUpTo = std::nullopt;  // the selection on the disk below that byte
    std::string selection = "Linux";
    std::string fileName = "";
};

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name;
}

std::function<std::vector<std::string>(int)> Inject(std::vector<std::string> options)
{
    return [=](int) { return options; };
}

// The nth read after the records' own (1 for the records).
std::function<std::vector<std::string>(int)> FailedRead(int nth,
                                                        std::vector<std::string> more = {})
{
    return [=](int before) {
        std::vector<std::string> options = {
            "-e", "inject=pread64:error=EIO:when=" + std::to_string(before + nth)};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
}

class FailedWrite : public testing::TestWithParam<Fault> {};

TEST_P(FailedWrite, PutsTheSectorsBackOrSaysSo)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    const Fault &fault = GetParam();
    Scratch scratch;
    Image image = BuildImage(fault.records);
    scratch.Disk(image.bytes);
    std::vector<std::string> wrapper =
        TracedTo("/dev/null", fault.strace(PreadsBeforeTheRecords(scratch, image.bytes)));
    if (fault.fileSizeLimit >= 0)
        wrapper.insert(wrapper.end(),
                       {Tool("prlimit"), "--fsize=" + std::to_string(fault.fileSizeLimit), "--"});
    std::string command =
        fault.selection + (fault.fileName.empty() ? "" : "/run=" + fault.fileName);

    Outcome run = RunPelmora(scratch, {command + "/noreboot"}, {.wrapper = wrapper});

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "\nHD Write Error\n");
    EXPECT_EQ(run.exitCode, 5);
    Bytes disk = scratch.Disk();
    if (fault.told == Told::Nothing) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(disk, image.bytes);
    } else if (fault.told == Told::NotPutBack) {
        EXPECT_EQ(run.err, NotPutBack);
    } else {
        EXPECT_TRUE((run.err.empty() && disk == image.bytes) || run.err == NotPutBack)
            << "standard error [" << run.err << "], the disk "
            << (disk == image.bytes ? "as read" : "changed");
    }
    if (fault.newUpTo) {
        Bytes expected = image.bytes;
        Bytes selected = Selected(image.bytes, image.embrl, 255, fault.selection.c_str(), "");
        std::copy(selected.begin(), selected.begin() + *fault.newUpTo, expected.begin());
        EXPECT_EQ(disk, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedWrite, testing::Values(
    // Written again, the sectors are cut at the same byte, yet every byte
    // is back: the read-back judges, not the count.
    Fault{"CutAtAPage", IdentityAcross4096, Inject({}), 4096, Told::Nothing},
    Fault{"CutAtAPageAndThePutBackFails", IdentityAcross4096,
          Inject({"-e", "inject=pwrite64:error=EIO:when=2"}), 4096, Told::NotPutBack, 4096},
    // Written whole, but the read-back fails: the sectors go back.
    Fault{"ReadBackFails", {}, FailedRead(2), -1, Told::Nothing},
    // The read past the cache fails and so does clearing O_DIRECT after
    // it: the sectors' buffer is not aligned for O_DIRECT.
    Fault{"ReadBackFailsAndODirectStays", {},
          FailedRead(2, {"-e", "inject=fcntl,fcntl64:error=EBADF:when=2"}), -1,
          Told::EitherHonestly},
    // The flush fails, and so does the read that checks the put-back.
    Fault{"PutBackUnchecked", {}, FailedRead(2, {"-e", "inject=fsync:error=EIO:when=1"}), -1,
          Told::NotPutBack},
    Fault{"PutBackNotFlushed", {}, Inject({"-e", "inject=fsync:error=EIO"}), -1,
          Told::NotPutBack},
    // A device that claims the write: the sectors as read go back, whatever
    // the entry's place and the name's length.
    Fault{"ClaimedWriteNearTheEnd", NearTheEnd(110, {{false, 255}, {true, 189}}),
          Inject({"-e", "inject=pwrite64:retval=32256:when=1"}), -1, Told::Nothing},
    Fault{"ClaimedWriteOfTheLongestRunName", {.mdt = {{true, 110}}},
          Inject({"-e", "inject=pwrite64:retval=32256:when=1"}), -1, Told::Nothing, std::nullopt,
          "Linux", std::string(63, 'r')}));

struct ReadBack {
    std::string name;
    bool noDirectReads;
    std::vector<std::string> before;  // what the trace shows, in order, after the data write
};

void PrintTo(const ReadBack &readBack, std::ostream *out)
{
    *out << readBack.name;
}

class ReadBackPastTheCache : public testing::TestWithParam<ReadBack> {};

// The read that checks the write is no read of the page cache the write
// just filled: with O_DIRECT, of the length rounded up to 4096 bytes, or
// without it, after the file's cached pages are dropped.
TEST_P(ReadBackPastTheCache, IsReallyMade)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    const ReadBack &readBack = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    std::string trace = scratch.Path("trace");

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"},
                             {.noDirectReads = readBack.noDirectReads,
                              .wrapper = TracedTo(trace, {"-e", "signal=none"})});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    Bytes bytes = scratch.Read("trace");
    std::string traced(bytes.begin(), bytes.end());
    size_t at = traced.find("pwrite64(");
    ASSERT_NE(at, std::string::npos) << traced;
    for (const std::string &step : readBack.before) {
        size_t next = traced.find(step, at);
        EXPECT_NE(next, std::string::npos) << "no " << step << " after the write in\n" << traced;
        at = next == std::string::npos ? at : next;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadBackPastTheCache, testing::Values(
    ReadBack{"Direct", false, {"fsync(", "O_DIRECT", "pread64(", ", 32768, 0) = 32768"}},
    ReadBack{"CacheDropped", true,
             {"fsync(", "POSIX_FADV_DONTNEED) = 0", "pread64(", ", 32256, 0) = 32256"}}));

}  // namespace
