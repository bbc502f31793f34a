// SPDX-License-Identifier: MIT
// The sector unit on its own: byte offsets from sector addresses and exact
// transfer sizes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "harness.h"
#include "rwlba.h"

namespace {

struct SparseDisk {
    Scratch scratch;
    int fd = -1;
    explicit SparseDisk(uint64_t bytes)
    {
        fd = open(scratch.Path("disk.img").c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
    }
    ~SparseDisk() { close(fd); }
};

class FarSector : public testing::TestWithParam<uint32_t> {};

// Sector addresses from 2^23 on lie 4 GiB and more into the disk.
TEST_P(FarSector, IsReachedAtItsExactByteOffset)
{
    uint32_t lba = GetParam();
    uint64_t offset = uint64_t(lba) * 512;
    SparseDisk disk(offset + 4 * 512);
    Bytes data = Pattern(2 * 512, lba);

    ASSERT_TRUE(WriteLBA(lba, data.data(), 2, disk.fd));
    Bytes back(2 * 512 + 1);
    ASSERT_EQ(pread(disk.fd, back.data(), back.size(), off_t(offset)), ssize_t(back.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(back.back(), 0) << "wrote more than two sectors";
    uint8_t before = 0xAA;
    ASSERT_EQ(pread(disk.fd, &before, 1, off_t(offset - 1)), 1);
    EXPECT_EQ(before, 0) << "wrote before the sector";

    Bytes other = Pattern(512, ~lba);
    ASSERT_EQ(pwrite(disk.fd, other.data(), 512, off_t(offset + 3 * 512)), 512);
    Bytes read(512);
    ASSERT_TRUE(ReadLBA(lba + 3, read.data(), 1, disk.fd));
    EXPECT_EQ(read, other);
}

INSTANTIATE_TEST_SUITE_P(Addresses, FarSector,
                         testing::Values(1u << 23, (1u << 23) + 1, 0x80000001u, 0xFFFFFFF0u));

TEST(Transfer, ReadsExactlyTheSectorsAsked)
{
    Scratch scratch;
    Bytes image = Pattern(64 * 512, 7);
    scratch.Write("disk.img", image);
    int fd = open(scratch.Path("disk.img").c_str(), O_RDWR);
    Bytes buffer(64 * 512, 0x5A);

    ASSERT_TRUE(ReadLBA(0, buffer.data(), 63, fd));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 63 * 512, buffer.begin()));
    EXPECT_EQ(std::count(buffer.begin() + 63 * 512, buffer.end(), 0x5A), 512);

    EXPECT_FALSE(ReadLBA(2, buffer.data(), 63, fd)) << "a short read is a failure";
    EXPECT_EQ(CloseDeviceForLBAAccess(fd), 0);
}

TEST(Transfer, WritesExactlyTheSectorsAsked)
{
    Scratch scratch;
    Bytes image = Pattern(4 * 512, 8);
    scratch.Write("disk.img", image);
    int fd = open(scratch.Path("disk.img").c_str(), O_RDWR);
    Bytes data = Pattern(4 * 512, 9);

    ASSERT_TRUE(WriteLBA(1, data.data(), 2, fd));
    close(fd);

    Bytes expected = image;
    std::copy(data.begin(), data.begin() + 2 * 512, expected.begin() + 512);
    EXPECT_EQ(scratch.Read("disk.img"), expected);
}

TEST(Transfer, FailsOnADescriptorThatCannotSeek)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes buffer(512);
    EXPECT_FALSE(ReadLBA(0, buffer.data(), 1, ends[0]));
    EXPECT_FALSE(WriteLBA(0, buffer.data(), 1, ends[1]));
    close(ends[0]);
    close(ends[1]);
}

// A disk image opened as OpenDeviceForLBAAccess opens a device.
struct OpenImage {
    Scratch scratch;
    Bytes image = Pattern(66 * 512, 11);
    int fd = -1;
    OpenImage()
    {
        scratch.Write("disk.img", image);
        fd = open(scratch.Path("disk.img").c_str(), O_RDWR | O_LARGEFILE);
    }
    ~OpenImage() { close(fd); }
    int Flags() const { return fcntl(fd, F_GETFL); }
};

// The read-back reads past the page cache where it can, and leaves the
// descriptor's other flags as it found them whether the sectors match or
// not: only a close or a put back follows it.
TEST(ReadBack, LeavesTheDescriptorsOtherFlagsAsTheyWere)
{
    OpenImage disk;
    ASSERT_NE(disk.fd, -1);
    int before = disk.Flags();
    Bytes other = disk.image;
    other[63 * 512 - 1] ^= 1;

    EXPECT_TRUE(VerifyLBA(0, disk.image.data(), 63, disk.fd));
    EXPECT_EQ(disk.Flags() & ~O_DIRECT, before);
    EXPECT_FALSE(VerifyLBA(0, other.data(), 63, disk.fd)) << "the last byte differs";
    EXPECT_EQ(disk.Flags() & ~O_DIRECT, before);
    EXPECT_FALSE(VerifyLBA(1, disk.image.data(), 64, disk.fd)) << "more than the sectors read";
    EXPECT_EQ(disk.Flags() & ~O_DIRECT, before);
    EXPECT_FALSE(VerifyLBA(0, disk.image.data(), 64, disk.fd))
        << "more than the sectors read, though all 64 match";
    EXPECT_EQ(disk.Flags() & ~O_DIRECT, before);
}

// After a read-back that left O_DIRECT on, the put back still writes the
// sectors from a buffer of any alignment, and reads them back, as often as
// it is asked.
TEST(Rewrite, PutsTheSectorsBackOnADescriptorLeftReadingPastTheCache)
{
    OpenImage disk;
    ASSERT_NE(disk.fd, -1);
    int before = disk.Flags();
    bool direct = fcntl(disk.fd, F_SETFL, before | O_DIRECT) == 0;
    REQUIRE_AVAILABLE("O_DIRECT", direct ? "" : "no O_DIRECT for files in " + disk.scratch.dir);
    Bytes stored(63 * 512 + 1);
    std::copy(disk.image.begin(), disk.image.begin() + 63 * 512, stored.begin() + 1);
    std::fill(stored.begin() + 1 + 4000, stored.begin() + 1 + 4200, 0x5A);

    EXPECT_TRUE(PutBackLBA(0, stored.data() + 1, 63, disk.fd));
    EXPECT_TRUE(PutBackLBA(0, stored.data() + 1, 63, disk.fd)) << "after its own read-back";

    Bytes expected = disk.image;
    std::fill(expected.begin() + 4000, expected.begin() + 4200, 0x5A);
    EXPECT_EQ(disk.scratch.Read("disk.img"), expected);
}

// What the scan relies on: a read-only open that neither waits nor goes on
// to a child, and one try at the lock that keeps its errno.
TEST(DiskForReading, OpensWithoutWaitingAndTriesTheLockOnce)
{
    OpenImage disk;
    int reader = OpenPathForReading(disk.scratch.Path("disk.img").c_str());
    ASSERT_NE(reader, -1);
    int flags = fcntl(reader, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(reader, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(DeviceReadOnly(reader)) << "a file is no read-only block device";

    EXPECT_TRUE(TryLockDevice(disk.fd, true));
    errno = 0;
    EXPECT_FALSE(TryLockDevice(reader, false));
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(reader);
    EXPECT_EQ(OpenPathForReading(disk.scratch.Path("absent.img").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
