// SPDX-License-Identifier: MIT
// The walk on its own, where its report says more than a run shows.
#include <gtest/gtest.h>

#include "bootrecords.h"
#include "images.h"

namespace {

// Without a flagged entry the walk stops one past the last entry it
// stepped over, having visited them all.
TEST(Walk, WithoutAFlagStopsOnePastTheLastEntry)
{
    Image image = BuildImage({.mdt = {{false, 44}, {false, 80}, {false, 41}}});

    RecordsWalk walk;
    EXPECT_EQ(WalkRecords(image.bytes.data(), &walk), EMBRLNotFound);

    uint32_t last = image.entries.back();
    EXPECT_EQ(walk.stopAt, last + embr::EntryParmAt + 41);
    EXPECT_EQ(walk.entriesVisited, 3u);
    EXPECT_EQ(walk.entryAt, NoRecord);
    EXPECT_EQ(walk.mdtAt, image.mdt);
}

TEST(Walk, StopsAtTheFlaggedEntry)
{
    Image image = BuildImage();

    RecordsWalk walk;
    EXPECT_EQ(WalkRecords(image.bytes.data(), &walk), RecordsOK);

    EXPECT_EQ(walk.stopAt, image.embrl);
    EXPECT_EQ(walk.entryAt, image.embrl);
    EXPECT_EQ(walk.entriesVisited, 1u);
    EXPECT_EQ(walk.mptCount, 2);
    EXPECT_EQ(walk.mbftCount, 3);
    EXPECT_EQ(walk.mdtCount, 3);
}

}  // namespace
