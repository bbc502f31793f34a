// SPDX-License-Identifier: MIT
// The walk from the EMBR header to the EMBRL entry, the run carried out in
// process on a disk in memory: the binary's table (runs/records_test.cpp),
// with the device's calls besides.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_disk.h"
#include "walks.h"

namespace {

class WalkInMemory : public testing::TestWithParam<Walk> {};

TEST_P(WalkInMemory, FindsTheEMBRLEntryOrSaysWhatIsMissing)
{
    const Walk &walk = GetParam();
    Image image = walk.build();
    Bytes read(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);

    MemoryRun run = RunInMemory(image.bytes, {"Linux/noreboot"});

    if (walk.message.empty()) {
        EXPECT_EQ(run.out, "\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.run.walk.entryAt, image.embrl);
        EXPECT_EQ(run.disk, Selected(read, image.embrl, 255, "Linux", ""));
        EXPECT_EQ(run.calls, "open lock read write flush readBack close");
    } else {
        EXPECT_EQ(run.out, "\n" + walk.message);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.disk, read);
        EXPECT_EQ(run.calls, "open lock read close") << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(Header, WalkInMemory, testing::ValuesIn(HeaderWalks));
INSTANTIATE_TEST_SUITE_P(Tables, WalkInMemory, testing::ValuesIn(TableWalks));
INSTANTIATE_TEST_SUITE_P(Entries, WalkInMemory, testing::ValuesIn(EntryWalks));
INSTANTIATE_TEST_SUITE_P(Bounds, WalkInMemory, testing::ValuesIn(BoundWalks));

}  // namespace
