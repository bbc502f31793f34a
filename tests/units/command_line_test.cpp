// SPDX-License-Identifier: MIT
// How the command line becomes a selection, the run carried out in process
// on a disk in memory: the binary's tables (runs/command_line_test.cpp), with
// what the run records of the request besides.
#include <gtest/gtest.h>

#include "command_lines.h"
#include "fixtures.h"
#include "memory_disk.h"

namespace {

Bytes SectorsRead(const Image &image)
{
    return Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
}

class CommandLineInMemory : public testing::TestWithParam<Selection> {};

TEST_P(CommandLineInMemory, StoresTheSelection)
{
    const Selection &selection = GetParam();
    Image image = BuildImage();

    MemoryRun run = RunInMemory(image.bytes, selection.args);

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.run.restart) << "every row has /noreboot";
    EXPECT_EQ(run.disk, Selected(SectorsRead(image), image.embrl, selection.code,
                                 selection.identity, selection.fileName));
}

INSTANTIATE_TEST_SUITE_P(Numbers, CommandLineInMemory, testing::ValuesIn(NumberSelections));
INSTANTIATE_TEST_SUITE_P(Identities, CommandLineInMemory, testing::ValuesIn(IdentitySelections));
INSTANTIATE_TEST_SUITE_P(FileNames, CommandLineInMemory, testing::ValuesIn(FileNameSelections));

class RefusedInMemory : public testing::TestWithParam<Refusal> {};

// Refused before the device is opened.
TEST_P(RefusedInMemory, LeavesTheDiskAlone)
{
    Image image = BuildImage();

    MemoryRun run = RunInMemory(image.bytes, GetParam().args);

    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.calls, "");
    EXPECT_EQ(run.disk, SectorsRead(image));
}

INSTANTIATE_TEST_SUITE_P(Switches, RefusedInMemory, testing::ValuesIn(SwitchRefusals));

}  // namespace
