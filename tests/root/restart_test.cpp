// SPDX-License-Identifier: MIT
// The restart, inside a namespace where both shutdown commands are fakes.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace {

// Resolves symbolic links, so that a scratch path reached through a link cannot slip past the
// search for it among the names of open descriptors. std::filesystem::canonical throws when the
// path does not exist, so the file must be there when this is called.
std::string Canonical(const std::string &path)
{
    return std::filesystem::canonical(path).string();
}

// Joins the settings in their own order, each ended by a NUL byte, the layout of
// /proc/PID/environ. A setting that is added, dropped or moved on the way to the shutdown command
// therefore makes the comparison fail.
std::string Environment()
{
    std::string text;
    for (const std::string &setting : RunEnvironment())
        text += setting + '\0';
    return text;
}

// One row: the fakes in place of the primary and fallback commands, in that order, and what the
// run must then show. The exit code is that of the fake that took over, 42 for the primary and 43
// for the fallback, or 0 where neither could be started.
struct Restart {
    std::string name;
    Shutdowns fakes;
    int exitCode;
    std::string out;
    bool primaryRuns, fallbackRuns;
};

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
    // Checked in every row, so the selection must be stored even where the run ends with "Reboot
    // failed!".
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    EXPECT_EQ(run.primary.ran, restart.primaryRuns);
    EXPECT_EQ(run.fallback.ran, restart.fallbackRuns);
    // Where neither command runs this picks the fallback's record, whose ran is false, and the
    // checks below are skipped.
    const ShutdownRecord &ran = restart.primaryRuns ? run.primary : run.fallback;
    if (ran.ran) {
        std::string path = restart.primaryRuns ? "/sbin/shutdown" : "/usr/ucb/shutdown";
        EXPECT_EQ(ran.args, path + "\n-r\nnow\n");
        // The same process ID shows that the command replaced pelmora by an exec, not as a child.
        EXPECT_EQ(ran.pid, run.pid);
        EXPECT_EQ(ran.environment, Environment());
        // The disk and drvmap.inf are closed before the shutdown command
        // takes the process over.
        EXPECT_NE(ran.descriptors, "");
        // An empty list would pass this search for absent names, hence the check above that it
        // holds something.
        for (const char *name : {"disk.img", "drvmap.inf"})
            EXPECT_EQ(ran.descriptors.find(Canonical(scratch.Path(name))), std::string::npos)
                << ran.descriptors;
    }
}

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

// An exec discards whatever still sits in a user-space buffer, and how much is held back can
// depend on the kind of output. The leading newline is pelmora's own and must come out before the
// fake's line.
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

std::string OutputName(const testing::TestParamInfo<Output> &info)
{
    const char *const names[] = {"Pipe", "File", "Terminal"};
    // Indexed by the enumerator's value, so the names must stay in the order of Output, and a new
    // kind needs its name here.
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputKind,
                         testing::Values(Output::Pipe, Output::File, Output::Terminal), OutputName);

// What the command line selects is on the disk before the restart.
struct RestartSelection {
    std::string name;
    std::vector<std::string> args;
    uint8_t code;
    const char *identity;  // nullptr: the identity field stays as it was
};

void PrintTo(const RestartSelection &selection, std::ostream *out)
{
    *out << selection.name;
}

class SelectionBeforeRestart : public testing::TestWithParam<RestartSelection> {};

TEST_P(SelectionBeforeRestart, IsStored)
{
    REQUIRE_SANDBOX();
    const RestartSelection &selection = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;

    Outcome run = RunPelmora(scratch, selection.args, {.sandbox = &fakes});

    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
    EXPECT_TRUE(run.primary.ran);
    // The expected disk is built from the original image, so a changed byte outside the selection
    // fails too.
    EXPECT_EQ(scratch.Disk(),
              Selected(image.bytes, image.embrl, selection.code, selection.identity, ""));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SelectionBeforeRestart, testing::Values(
    // The number alone, with nothing after it, as only a restart can have it.
    RestartSelection{"NumberAlone", {"3"}, 3, nullptr},
    RestartSelection{"MixedCaseSwitchIsNoSwitch", {"3", "/NoReboot"}, 3, nullptr},
    RestartSelection{"SingleEmptyArgumentIsTheEmptyIdentity", {""}, 255, ""}));

// Only the restart is dropped: the selection of 3 is still stored, and the run ends with 0. Each
// spelling gets a fresh disk, so the second cannot pass on what the first wrote.
TEST(NoReboot, EitherFormRunsNoShutdownCommand)
{
    REQUIRE_SANDBOX();
    for (const char *noReboot : {"/noreboot", "/NOREBOOT"}) {
        Scratch scratch;
        Image image = BuildImage();
        scratch.Disk(image.bytes);
        Shutdowns fakes;

        Outcome run = RunPelmora(scratch, {"3", noReboot}, {.sandbox = &fakes});

        EXPECT_EQ(run.out, "\n") << noReboot;
        EXPECT_EQ(run.exitCode, 0) << noReboot;
        EXPECT_FALSE(run.primary.ran || run.fallback.ran) << noReboot;
        EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 3, nullptr, ""));
    }
}

// A restart that began with 0, 1 and 2 closed hands the shutdown command
// /dev/null on each, never the disk or drvmap.inf.
TEST(ClosedDescriptors, ShutdownGetsNullOnAllThree)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Shutdowns fakes;

    // An open takes the lowest free descriptor, so with these three closed the disk or drvmap.inf
    // could land on one of them and be handed on as standard input or output.
    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes, .closed = {0, 1, 2}});

    ASSERT_TRUE(run.primary.ran);
    std::string fds = run.primary.descriptors;
    // The newline put before both strings ties the match to the start of a line; without it "0
    // /dev/null" would also be found inside "10 /dev/null".
    for (std::string line : {"0 /dev/null\n", "1 /dev/null\n", "2 /dev/null\n"})
        EXPECT_NE(("\n" + fds).find("\n" + line), std::string::npos) << fds;
    EXPECT_EQ(fds.find("disk.img"), std::string::npos) << fds;
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

// Without /noreboot, in the sandbox: the preview says whether pelmora
// restarts, and pelmora does so exactly then.
TEST(PreviewRestart, IsWhatPelmoraDoes)
{
    REQUIRE_SANDBOX();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"Linux"}, {"3"}, {"/Next", "/ims=a.b"}, {"3/NoReboot"}})
        ExpectPreviewIsTrue(BuildImage().bytes, args, {.sectorsWritten = 63, .sandboxed = true});
    Records small{.mdt = {{false, 44}, {true, 40}}};
    ExpectPreviewIsTrue(BuildImage(small).bytes, {"Linux"}, {.sandboxed = true});
}

}  // namespace
