// SPDX-License-Identifier: MIT
// pelmora-show at its edges: a --save cut short by a file-size limit, a
// directory whose name holds an escape sequence, and a lock that fails for
// another reason than another program's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"
#include "show_output.h"

namespace {

struct Limit {
    std::string name;
    std::string command;  // the shell's words that set the limit and run the program
};

void PrintTo(const Limit &limit, std::ostream *out)
{
    *out << limit.name;
}

// The limit holds for the harness's file of standard error too, so the
// errors come through standard output, after it; SIGXFSZ stays at its
// default.
std::vector<std::string> Limited(const std::string &command)
{
    return {"/bin/sh", "-c", command + " \"$0\" \"$@\" 2>&1"};
}

std::string Prlimit(long bytes)
{
    return "exec " + Tool("prlimit") + " --fsize=" + std::to_string(bytes) + " --";
}

class SaveUnderLimit : public testing::TestWithParam<Limit> {};

// A copy that could not be made whole is no copy: the write comes out
// short instead of SIGXFSZ ending the run, the file is removed, and the
// run says why with exit code 6.
TEST_P(SaveUnderLimit, RemovesTheCutCopy)
{
    REQUIRE_AVAILABLE("prlimit", Tool("prlimit").empty() ? "prlimit is not installed" : "");
    const Limit &limit = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--save", "saved.bin"}, {.wrapper = Limited(limit.command)});

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.out, "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n"
                       "error exit code: 6\nerror message: none\n"
                       "pelmora-show: cannot save sectors 0 to 62 to \"saved.bin\": " +
                           std::string(strerror(EFBIG)) + "\n");
    EXPECT_FALSE(scratch.Exists("saved.bin"));
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Limits, SaveUnderLimit, testing::Values(
    // The shell's own words for it, as a user types them: one block.
    Limit{"ShellUlimitOneBlock", "ulimit -f 1 && exec"},
    Limit{"NoByte", Prlimit(0)},
    Limit{"OneByte", Prlimit(1)},
    Limit{"OneSector", Prlimit(512)},
    Limit{"OnePage", Prlimit(4096)},
    Limit{"OneByteShort", Prlimit(32255)}));

// Where the limit leaves room for every sector, the copy is whole.
TEST(SaveUnderLimit, KeepsACopyThatFits)
{
    REQUIRE_AVAILABLE("prlimit", Tool("prlimit").empty() ? "prlimit is not installed" : "");
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--save", "saved.bin"}, {.wrapper = Limited(Prlimit(32256))});

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("pelmora-show:"), std::string::npos) << run.out;
    EXPECT_EQ(scratch.Read("saved.bin"),
              Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes));
}

}  // namespace
