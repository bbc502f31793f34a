// The restart, inside a namespace where both shutdown commands are fakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "harness.h"

namespace {

// Runs pelmora in a sandbox with fake shutdown commands and compares its output, exit code, disk
// image and the record each fake leaves. One table varies the state of the fakes, one the kind of
// output, and one the arguments and faults that must end without a restart. Tests first require
// the sandbox, then put an image on the scratch disk, run once and inspect the Outcome.
// Environment builds the text that a fake's recorded environment must equal.
std::string Environment()
{
    std::string text;
    // Adding the character '\0' appends a real NUL, where the string literal "\0" would append
    // nothing. Settings A=1 and B=2 give 8 bytes, each setting ended by its NUL.
    for (const std::string &setting : RunEnvironment())
        text += setting + '\0';
    return text;
}

// One row: the state of the primary and fallback fakes, in that order, and what the run must then
// show. With a restart, exitCode is the fake's own, 42 or 43, because the fake has taken over the
// process.
struct Restart {
    std::string name;
    Shutdowns fakes;
    int exitCode;
    std::string out;
    bool primaryRuns, fallbackRuns;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const Restart &restart, std::ostream *out)
{
    *out << restart.name;
}

class RestartCase : public testing::TestWithParam<Restart> {};

TEST_P(RestartCase, ReplacesTheProcessAfterTheWrite)
{
    REQUIRE_SANDBOX();
    const Restart &restart = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &restart.fakes});

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, restart.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, restart.exitCode);
    // Checked for every row, including those where no command can run: the selection is on the
    // disk even when the restart fails.
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    EXPECT_EQ(run.primary.ran, restart.primaryRuns);
    EXPECT_EQ(run.fallback.ran, restart.fallbackRuns);
    // When neither command is expected, this picks the fallback's record, whose ran flag is false,
    // so the block below is skipped.
    const ShutdownRecord &ran = restart.primaryRuns ? run.primary : run.fallback;
    if (ran.ran) {
        std::string path = restart.primaryRuns ? "/sbin/shutdown" : "/usr/ucb/shutdown";
        // The arguments are recorded one to a line, starting with the command's own path.
        EXPECT_EQ(ran.args, path + "\n-r\nnow\n");
        // An equal process id shows that the command replaced pelmora and was not started as a
        // child.
        EXPECT_EQ(ran.pid, run.pid);
        EXPECT_EQ(ran.environment, Environment());
    }
}

// A missing or non-executable primary leads to the fallback, but a script without an interpreter
// line still counts as the primary. If both fail, the run reports it and exits with 0.
INSTANTIATE_TEST_SUITE_P(Commands, RestartCase, testing::Values(
    Restart{"Primary", {Fake::Script, Fake::Script}, 42, "\nprimary shutdown ran\n", true, false},
    Restart{"PrimaryScriptWithoutInterpreterLine", {Fake::NoShebang, Fake::Script}, 42,
            "\nprimary shutdown ran\n", true, false},
    Restart{"FallbackWhenPrimaryMissing", {Fake::Missing, Fake::Script}, 43,
            "\nfallback shutdown ran\n", false, true},
    Restart{"FallbackWhenPrimaryNotExecutable", {Fake::NotExecutable, Fake::Script}, 43,
            "\nfallback shutdown ran\n", false, true},
    Restart{"NeitherCommand", {Fake::Missing, Fake::Missing}, 0, "\nReboot failed!\n", false,
            false},
    Restart{"NeitherExecutable", {Fake::NotExecutable, Fake::NotExecutable}, 0,
            "\nReboot failed!\n", false, false}));

class OutputKind : public testing::TestWithParam<Output> {};

// Exec discards text still held in the process's buffers, and C stdio buffers differently for a
// terminal than for a pipe or file. The leading newline is pelmora's own, so it must come out
// ahead of the fake's line in all three.
TEST_P(OutputKind, WhatWasPrintedOutlivesTheExec)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    Shutdowns fakes;

    Outcome run = RunPelmora(scratch, {"3"}, {.output = GetParam(), .sandbox = &fakes});

    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputKind,
                         testing::Values(Output::Pipe, Output::File, Output::Terminal));

TEST(RestartSelection, MixedCaseSwitchIsNoSwitch)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;

    // The table below accepts /noreboot and /NOREBOOT; this mixed spelling must still restart.
    Outcome run = RunPelmora(scratch, {"3", "/NoReboot"}, {.sandbox = &fakes});

    EXPECT_EQ(run.exitCode, 42);
    EXPECT_TRUE(run.primary.ran);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 3, nullptr, ""));
}

TEST(RestartSelection, SingleEmptyArgumentIsTheEmptyIdentity)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;

    // One empty argument differs from none: an empty list prints the usage and exits with 1, while
    // this writes an empty identity and restarts.
    Outcome run = RunPelmora(scratch, {""}, {.sandbox = &fakes});

    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "", ""));
}

// One run that must not restart. prepare alters the scratch directory before the run, a
// fileSizeLimit of -1 is used where no write failure is wanted, and written says whether the disk
// must differ afterwards.
struct NoRestart {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Scratch &)> prepare;
    long fileSizeLimit;
    std::string out;
    int exitCode;
    bool written;
};

void PrintTo(const NoRestart &case_, std::ostream *out)
{
    *out << case_.name;
}

class NoRestartCase : public testing::TestWithParam<NoRestart> {};

TEST_P(NoRestartCase, RunsNoShutdownCommand)
{
    REQUIRE_SANDBOX();
    const NoRestart &c = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    c.prepare(scratch);
    // Taken after prepare, which may have replaced the disk, so the comparison below sees only
    // what the run changed.
    Bytes before = scratch.Disk();
    Shutdowns fakes;

    Outcome run = RunPelmora(scratch, c.args, {.fileSizeLimit = c.fileSizeLimit, .sandbox = &fakes});

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
    if (c.written)
        EXPECT_NE(scratch.Disk(), before);
    else
        EXPECT_EQ(scratch.Disk(), before);
}

// For rows with nothing to prepare; calling an empty std::function would throw.
void Nothing(Scratch &) {}

// The default is one sector more than SectorsRead; the ReadError row passes one less, so the read
// comes up short.
void WriteDisk(Scratch &scratch, const Records &records, uint32_t sectors = SectorsRead + 1)
{
    scratch.Disk(BuildImage(records, sectors).bytes);
}

const std::string TooLong(32768, 'x');

// Exit codes follow the stage that stopped the run: 1 for the command line, 2 for opening the
// device, 3 for reading, 4 for the records and 5 for writing. The /noreboot rows succeed with 0
// and do change the disk. WriteError uses a file size limit of 0, under which reading still works
// but writing fails.
INSTANTIATE_TEST_SUITE_P(Runs, NoRestartCase, testing::Values(
    NoRestart{"NoReboot", {"3/noreboot"}, Nothing, -1, "\n", 0, true},
    NoRestart{"UpperCaseNoReboot", {"3", "/NOREBOOT"}, Nothing, -1, "\n", 0, true},
    NoRestart{"Usage", {}, Nothing, -1, Usage, 1, false},
    NoRestart{"Conflict", {"3", "/ims=a", "/run=b"}, Nothing, -1,
              "\nThe /run and /ims switches cannot be used together.", 1, false},
    NoRestart{"TooLong", {TooLong}, Nothing, -1, "\nThe command line is too long.\n", 1, false},
    NoRestart{"NoDriveMap", {"3"}, [](Scratch &s) { std::filesystem::remove(s.Path("drvmap.inf")); },
              -1, "\nUnable to open device.\n", 2, false},
    NoRestart{"ReadError", {"3"}, [](Scratch &s) { WriteDisk(s, {}, SectorsRead - 1); }, -1,
              "\nHD Read Error\n", 3, false},
    NoRestart{"NoHeader", {"3"}, [](Scratch &s) { WriteDisk(s, {.header = 2048}); }, -1,
              "\nEMBR not found!\n", 4, false},
    NoRestart{"ParmStringTooSmall", {"3"}, [](Scratch &s) { WriteDisk(s, {.mdt = {{true, 40}}}); },
              -1, "\nEMBRL parm string is too small!\n", 4, false},
    NoRestart{"EntryOutsideTheWrite", {"3"}, [](Scratch &s) { WriteDisk(s, {.sectorsToWrite = 1}); },
              -1, "\nEMBRL entry lies outside the sectors to write!\n", 4, false},
    NoRestart{"WriteError", {"3"}, Nothing, 0, "\nHD Write Error\n", 5, false}));

}  // namespace
