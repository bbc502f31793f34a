// SPDX-License-Identifier: MIT
// How the command line becomes a selection: the number, the switches and
// their cuts, the identity and the file name, each as the disk shows it.
#include <gtest/gtest.h>

#include "command_lines.h"
#include "harness.h"

namespace {

// Each row supplies the arguments together with the code, identity and file name expected on the
// disk, so one test body serves all three suites below.
class CommandLine : public testing::TestWithParam<Selection> {};

TEST_P(CommandLine, StoresTheSelection)
{
    const Selection &selection = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, selection.args);

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    // The whole disk is compared, not just the selection's fields, so a stray change to any other
    // byte fails too.
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, selection.code,
                                       selection.identity, selection.fileName));
}

INSTANTIATE_TEST_SUITE_P(Numbers, CommandLine, testing::ValuesIn(NumberSelections));

INSTANTIATE_TEST_SUITE_P(Identities, CommandLine, testing::ValuesIn(IdentitySelections));

INSTANTIATE_TEST_SUITE_P(FileNames, CommandLine, testing::ValuesIn(FileNameSelections));

TEST(LongFileName, KeepsSixtyThreeCharacters)
{
    Scratch scratch;
    Image image = BuildImage({.mdt = {{true, 105}}});
    scratch.Disk(image.bytes);
    // Must stay longer than embr::FileNameChars, or substr below cuts nothing and the test no
    // longer shows a cut.
    std::string name(70, 'n');

    Outcome run = RunPelmora(scratch, {"1", "/run=" + name, "/noreboot"});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    // The expected name is the first embr::FileNameChars of the 70; the run still succeeds, so the
    // excess is dropped without a message. The identity is nullptr as the arguments give none.
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 1, nullptr,
                                       name.substr(0, embr::FileNameChars).c_str()));
}

class RefusedCommandLine : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedCommandLine, LeavesTheDiskAlone)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, GetParam().args);

    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    // Exit code 1 alone would not show that nothing was written.
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Switches, RefusedCommandLine, testing::ValuesIn(SwitchRefusals));

}  // namespace
