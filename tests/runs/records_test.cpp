// SPDX-License-Identifier: MIT
// The walk from the EMBR header to the EMBRL entry, on whole images, by
// the binary. (The same rows in process: units/records_test.cpp.)
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "walks.h"

namespace {

class WalkCase : public testing::TestWithParam<Walk> {};

TEST_P(WalkCase, FindsTheEMBRLEntryOrSaysWhatIsMissing)
{
    const Walk &walk = GetParam();
    Scratch scratch;
    Image image = walk.build();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    EXPECT_EQ(run.err, "");
    if (walk.message.empty()) {
        EXPECT_EQ(run.out, "\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    } else {
        EXPECT_EQ(run.out, "\n" + walk.message);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(scratch.Disk(), image.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Header, WalkCase, testing::ValuesIn(HeaderWalks));
INSTANTIATE_TEST_SUITE_P(Tables, WalkCase, testing::ValuesIn(TableWalks));
INSTANTIATE_TEST_SUITE_P(Entries, WalkCase, testing::ValuesIn(EntryWalks));
INSTANTIATE_TEST_SUITE_P(Bounds, WalkCase, testing::ValuesIn(BoundWalks));

}  // namespace
