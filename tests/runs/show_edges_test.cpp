// SPDX-License-Identifier: MIT
// pelmora-show at its edges: a --save cut short by a file-size limit, a
// preview over an identity it extends, a directory whose name holds an
// escape sequence, and a lock that fails for another reason than another
// program's.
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

// Standard output or error a file under the limit: the run is not ended by
// SIGXFSZ but ends with exit code 6 for what it could not write, the file
// cut at the limit.
struct OutputLimit {
    std::string name;
    std::vector<std::string> args;
    std::string redirect;  // the shell's words for the file
    std::string file;
    long limit;
    std::string err;  // what the harness's pipe of standard error gets
};

void PrintTo(const OutputLimit &limit, std::ostream *out)
{
    *out << limit.name;
}

class OutputUnderLimit : public testing::TestWithParam<OutputLimit> {};

TEST_P(OutputUnderLimit, EndsWithExitCode6)
{
    REQUIRE_AVAILABLE("prlimit", Tool("prlimit").empty() ? "prlimit is not installed" : "");
    const OutputLimit &limit = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Outcome whole = RunShow(scratch, limit.args);
    std::filesystem::remove(scratch.Path("saved.bin"));
    std::string command = Prlimit(limit.limit) + " \"$0\" \"$@\" " + limit.redirect;

    Outcome run = RunShow(scratch, limit.args, {.wrapper = {"/bin/sh", "-c", command}});

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.err, limit.err);
    Bytes told = scratch.Read(limit.file);
    std::string expected = limit.file == "out.txt" ? whole.out
                           : "pelmora-show: cannot save sectors 0 to 62 to \"saved.bin\": " +
                                 std::string(strerror(EFBIG)) + "\n";
    EXPECT_EQ(std::string(told.begin(), told.end()), expected.substr(0, size_t(limit.limit)));
    EXPECT_FALSE(scratch.Exists("saved.bin"));
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, OutputUnderLimit, testing::Values(
    OutputLimit{"StandardOutput", {}, ">out.txt", "out.txt", 100,
                "pelmora-show: cannot write standard output: " + std::string(strerror(EFBIG)) +
                    "\n"},
    OutputLimit{"StandardErrorAfterAFailedSave", {"--save", "saved.bin"}, "2>err.txt", "err.txt",
                1, ""}));

// A selection over a stored identity that it begins with: the preview names
// both, not only the byte that differs.
TEST(PreviewIdentity, NamesTheStoredOneAndTheNew)
{
    Scratch scratch;
    Image image = BuildImage();
    Bytes stored = Selected(image.bytes, image.embrl, 255, "Linux", "");
    scratch.Disk(stored);

    Outcome text = RunShow(scratch, {"Linux2/noreboot"});
    Outcome json = RunShow(scratch, {"--json", "Linux2/noreboot"});

    uint32_t differs = image.embrl + embr::EntryIdentityAt + 5;
    EXPECT_EQ(text.out.substr(text.out.find("preview exit code")),
              "preview exit code: 0\n"
              "preview message: none\n"
              "preview restart: no\n"
              "preview sectors written: 0 to 62\n"
              "preview identity: \"Linux\" -> \"Linux2\"\n"
              "preview byte " + std::to_string(differs) + ": 0x00 -> 0x32\n");
    EXPECT_EQ(text.exitCode, 0);
    Json parsed = MustParse(json.out);
    const Json &identity = parsed["preview"]["fields"]["identity"];
    EXPECT_EQ(identity["old"].text, "Linux");
    EXPECT_EQ(identity["new"].text, "Linux2");
    EXPECT_EQ(scratch.Disk(), stored);
}

// A directory whose name holds an escape sequence, and no drvmap.inf: the
// name reaches the terminal escaped, and JSON as it is.
TEST(DirectoryName, IsShownEscaped)
{
    Scratch scratch;
    std::string name = "run\x1b[31m\x1b]0;title\x07here";
    std::string dir = scratch.Path(name);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    std::vector<std::string> inside = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", name};

    Outcome text = RunShow(scratch, {}, {.wrapper = inside});
    Outcome json = RunShow(scratch, {"--json"}, {.wrapper = inside});
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"}, {.wrapper = inside});

    std::string why = "cannot read drvmap.inf in " + dir + ": " + strerror(ENOENT);
    EXPECT_EQ(text.out, "error exit code: 2\nerror message: \"Unable to open device.\"\n");
    EXPECT_EQ(text.err, "pelmora-show: " + Escaped(why) + "\n");
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_EQ(MustParse(json.out)["error"]["detail"].text, why);
    EXPECT_EQ(json.err, text.err);
    ExpectNoRestart(run, "Unable to open device.\n", 2);
}

struct LockFailure {
    std::string name;
    int error;
};

void PrintTo(const LockFailure &failure, std::ostream *out)
{
    *out << failure.name;
}

class LockError : public testing::TestWithParam<LockFailure> {};

// A lock that fails for another reason than another program's lock: pelmora
// keeps its one message, and pelmora-show names the reason.
TEST_P(LockError, IsNamedByPelmoraShow)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    const LockFailure &failure = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    std::string error = std::to_string(failure.error);
    std::vector<std::string> wrapper =
        TracedTo("/dev/null", {"-e", "inject=flock:error=" + error});

    Outcome show = RunShow(scratch, {}, {.wrapper = wrapper});
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"}, {.wrapper = wrapper});

    EXPECT_EQ(show.out, "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n"
                        "error exit code: 2\n"
                        "error message: \"The disk is in use by another program.\"\n");
    EXPECT_EQ(show.exitCode, 2);
    EXPECT_NE(show.err.find(strerror(failure.error)), std::string::npos) << show.err;
    EXPECT_EQ(show.err.find("stayed locked"), std::string::npos) << show.err;
    ExpectNoRestart(run, "The disk is in use by another program.\n", 2);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Errors, LockError, testing::Values(
    LockFailure{"NoLocks", ENOLCK}, LockFailure{"Invalid", EINVAL},
    LockFailure{"BadDescriptor", EBADF}));

}  // namespace
