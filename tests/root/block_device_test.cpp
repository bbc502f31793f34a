// SPDX-License-Identifier: MIT
// pelmora on real block devices, as users run it on /dev/sda: loop devices
// made from test images, with 512- and 4096-byte sectors, read-only (where
// pelmora-show's preview must tell what the run does), too short, failing
// in the kernel at the write, and holding a mounted partition. Every run restarts through the sandbox's fakes or fails; every
// loop device and mount a test makes is removed however it ends.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "loop_devices.h"
#include "show_output.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file system mounted on a new directory, unmounted however the test ends.
class Mounted {
public:
    Mounted(const std::string &source, const std::string &target, const char *type,
            const char *options)
    {
        std::error_code ignored;
        fs::create_directories(target, ignored);
        if (mount(source.c_str(), target.c_str(), type, 0, options) == 0)
            this->target = target;
        else
            error = "mount " + source + ": " + std::strerror(errno);
    }
    ~Mounted()
    {
        if (!Unmount())
            umount2(target.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;

    bool Unmount()
    {
        if (target.empty() || umount2(target.c_str(), 0) != 0)
            return target.empty();
        target.clear();
        return true;
    }

    std::string target;  // empty when nothing is mounted
    std::string error;
};

struct Geometry {
    std::string name;
    unsigned sectorSize;  // the device's logical sectors
    uint8_t sectorsToWrite;  // as the header stores it
};

void PrintTo(const Geometry &geometry, std::ostream *out)
{
    *out << geometry.name;
}

class LoopDisk : public testing::TestWithParam<Geometry> {};

// The device is opened in the sandbox, so a restart there also shows that
// the sandbox sees the loop device's node.
TEST_P(LoopDisk, StoresExactlyTheSelection)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_SANDBOX();
    const Geometry &geometry = GetParam();
    Image image = BuildImage({.sectorsToWrite = geometry.sectorsToWrite}, 128);
    LoopImage disk(image.bytes, {"-b", std::to_string(geometry.sectorSize)});
    ASSERT_EQ(disk.loop.error, "");
    ASSERT_EQ(LogicalSectorSize(disk.loop), geometry.sectorSize);

    // A device that takes writes is previewed as one.
    Outcome shown = RunShow(disk.scratch, {"--json", "Linux"});
    Outcome run = disk.Run();

    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    Json preview = MustParse(shown.out)["preview"];
    EXPECT_EQ(preview["exit_code"].number, 0);
    EXPECT_TRUE(preview["restart"].flag);

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
    EXPECT_EQ(run.primary.descriptors.find(disk.loop.path), std::string::npos)
        << run.primary.descriptors;
    ASSERT_TRUE(disk.loop.Detach());
    EXPECT_EQ(disk.Backing(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

INSTANTIATE_TEST_SUITE_P(Sectors, LoopDisk, testing::Values(
    Geometry{"Of512Bytes", 512, 0},
    Geometry{"Of512BytesTwoWrittenBack", 512, 2},
    Geometry{"Of4096Bytes", 4096, 0},
    // Two sectors of 512 bytes are half a logical sector: the rest of it
    // must reach the disk as it was.
    Geometry{"Of4096BytesTwoWrittenBack", 4096, 2}));

struct DeviceRefusal {
    std::string name;
    std::vector<std::string> options;  // for losetup
    uint32_t sectors;                  // of 512 bytes in the backing file
    std::vector<std::pair<int, std::string>> outcomes;  // exit code and message, any one
};

void PrintTo(const DeviceRefusal &refusal, std::ostream *out)
{
    *out << refusal.name;
}

class LoopDiskRefusal : public testing::TestWithParam<DeviceRefusal> {};

TEST_P(LoopDiskRefusal, WritesNothingAndRestartsNothing)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_SANDBOX();
    const DeviceRefusal &refusal = GetParam();
    Image image = BuildImage({}, refusal.sectors);
    LoopImage disk(image.bytes, refusal.options);
    ASSERT_EQ(disk.loop.error, "");

    Outcome run = disk.Run();

    ASSERT_TRUE(run.ran);
    bool expected = false;
    for (const auto &[code, message] : refusal.outcomes)
        expected = expected || (run.exitCode == code && run.out == "\n" + message);
    EXPECT_TRUE(expected) << "exit code " << run.exitCode << ", output [" << run.out << "]";
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
    ASSERT_TRUE(disk.loop.Detach());
    EXPECT_EQ(disk.Backing(), image.bytes);
}

// The kernel may refuse to open a read-only device for writing, or only
// the write itself.
INSTANTIATE_TEST_SUITE_P(Devices, LoopDiskRefusal, testing::Values(
    DeviceRefusal{"ReadOnly", {"-r"}, 128, {{2, "Unable to open device.\n"}, {5, "HD Write Error\n"}}},
    DeviceRefusal{"ShorterThanTheRecords", {}, embr::SectorsRead - 1, {{3, "HD Read Error\n"}}},
    DeviceRefusal{"ShorterWith4096ByteSectors", {"-b", "4096"}, 56, {{3, "HD Read Error\n"}}}));

struct ReadOnlyRun {
    std::string name;
    std::string selection;
    Records records;
    std::string detail;  // after "pelmora-show: "; %s the device, %e the EMBRL entry
};

void PrintTo(const ReadOnlyRun &row, std::ostream *out)
{
    *out << row.name;
}

class LoopDiskReadOnly : public testing::TestWithParam<ReadOnlyRun> {};

// A read-only device opens for writing and refuses only the write, after
// every check of the records: the preview, as text and as JSON, asks the
// device and says what the run then does, without a restart and with the
// disk as it was. The preview is never exit code 0 there.
TEST_P(LoopDiskReadOnly, PreviewSaysWhatTheRunDoes)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_SANDBOX();
    const ReadOnlyRun &row = GetParam();
    Image image = BuildImage(row.records);
    LoopImage disk(image.bytes, {"-r"});
    ASSERT_EQ(disk.loop.error, "");
    Shutdowns fakes;

    Outcome shown = RunShow(disk.scratch, {"--json", row.selection});
    Outcome text = RunShow(disk.scratch, {row.selection});
    Outcome run = RunPelmora(disk.scratch, {row.selection}, {.sandbox = &fakes});

    ASSERT_TRUE(run.ran);
    EXPECT_FALSE(run.primary.ran || run.fallback.ran);
    EXPECT_EQ(run.err, "");
    Json preview = MustParse(shown.out)["preview"];
    EXPECT_EQ(shown.exitCode, run.exitCode);
    EXPECT_EQ(preview["exit_code"].number, run.exitCode);
    EXPECT_EQ("\n" + preview["message"].text, run.out);
    EXPECT_FALSE(preview["restart"].flag);
    EXPECT_EQ(preview["sectors_written"].number, 0);
    EXPECT_TRUE(preview["changes"].items.empty());
    std::string detail = row.detail;
    if (size_t at = detail.find("%s"); at != std::string::npos)
        detail.replace(at, 2, disk.loop.path);
    if (size_t at = detail.find("%e"); at != std::string::npos)
        detail.replace(at, 2, std::to_string(image.embrl));
    EXPECT_EQ(preview["detail"].text, detail);
    EXPECT_EQ(shown.err, "pelmora-show: " + detail + "\n");
    std::string message = run.out.substr(std::min<size_t>(1, run.out.size()));
    std::string lines = "preview exit code: " + std::to_string(run.exitCode) +
                        "\npreview message: \"" + message.substr(0, message.size() - 1) + "\"\n";
    EXPECT_NE(text.out.find(lines), std::string::npos) << text.out;
    EXPECT_EQ(text.exitCode, run.exitCode);
    EXPECT_EQ(text.err, shown.err);
    ASSERT_TRUE(disk.loop.Detach());
    EXPECT_EQ(disk.Backing(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Devices, LoopDiskReadOnly, testing::Values(
    ReadOnlyRun{"RefusesTheWrite", "Linux", {},
                "pelmora would write \"%s\", which is a read-only device: every write to it "
                "fails"},
    ReadOnlyRun{"RefusesTheWriteWithNoReboot", "Linux/noreboot", {},
                "pelmora would write \"%s\", which is a read-only device: every write to it "
                "fails"},
    // The records' checks come first, and pelmora ends at them.
    ReadOnlyRun{"ParmStringTooSmallFirst", "Linux/ims=" + std::string(39, 'x'), {},
                "the parm string of the EMBRL entry at byte %e is 80 bytes long; this command "
                "line needs 81"}));

// A write error that only the kernel can make: the device takes the write
// into its page cache, and the flush fails because the file behind it lies
// on a full tmpfs. The records are put into that cache first, through a
// descriptor that stays open so that no close drops it.
TEST(LoopDiskWrite, ErrorAtTheFlushIsAWriteError)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_SANDBOX();
    Scratch scratch;
    Mounted small("tmpfs", scratch.Path("small"), "tmpfs", "size=64k");
    ASSERT_EQ(small.error, "");
    std::string backing = scratch.Path("small/disk.img");
    Image image = BuildImage();
    {
        Descriptor sparse{open(backing.c_str(), O_RDWR | O_CREAT, 0600)};
        ASSERT_EQ(ftruncate(sparse.fd, off_t(image.bytes.size())), 0);
        Descriptor filler{open(scratch.Path("small/filler").c_str(), O_WRONLY | O_CREAT, 0600)};
        Bytes block(4096, 0xFF);
        while (write(filler.fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    LoopDevice loop(backing);
    ASSERT_EQ(loop.error, "");
    Descriptor keeper{open(loop.path.c_str(), O_RDWR)};
    ASSERT_NE(keeper.fd, -1);
    ssize_t size = ssize_t(image.bytes.size());
    ASSERT_EQ(pwrite(keeper.fd, image.bytes.data(), size_t(size), 0), size);
    Bytes cached(image.bytes.size());
    ASSERT_EQ(pread(keeper.fd, cached.data(), cached.size(), 0), size);
    ASSERT_EQ(cached, image.bytes) << "the page cache lost the records before the run";
    MapDriveTo(scratch, loop);
    Shutdowns fakes;

    Outcome run = RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes});

    // Nor can the sectors as read be flushed there: pelmora says so.
    ASSERT_TRUE(run.ran);
    ExpectNoRestart(run, "HD Write Error\n", 5, NotRestored);
    EXPECT_EQ(ReadText(backing), std::string(image.bytes.size(), '\0'))
        << "the file behind the device took a write";
}

constexpr uint32_t PartitionTable = 446;
constexpr uint32_t PartitionEntryBytes = 16;
constexpr uint32_t PartitionStart = 2048;  // sectors
constexpr uint32_t PartitionSectors = 2048;

void PutLittleEndian(Bytes &bytes, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// One Linux partition in sector 0; the three other entries empty.
void WritePartitionTable(Bytes &image)
{
    std::fill(image.begin() + PartitionTable, image.begin() + 510, 0);
    image[PartitionTable + 4] = 0x83;
    PutLittleEndian(image, PartitionTable + 8, PartitionStart);
    PutLittleEndian(image, PartitionTable + 12, PartitionSectors);
    image[510] = 0x55;
    image[511] = 0xAA;
}

// The partition's node. The kernel adds the partition where it reads the
// table itself; where it cannot, partx adds it. devtmpfs makes the node;
// where it does not appear, one is made in the scratch directory from sysfs.
std::string PartitionNode(const Scratch &scratch, const LoopDevice &loop, std::string *error)
{
    std::string name = loop.Name() + "p1";
    std::string sysfs = "/sys/block/" + loop.Name() + "/" + name;
    if (!fs::exists(sysfs)) {
        Result added = Command({"partx", "-a", loop.path});
        if (added.status != 0 || !fs::exists(sysfs)) {
            *error = "partx -a: " + added.output;
            return "";
        }
    }
    std::string node = "/dev/" + name;
    for (int tries = 0; tries < 40 && !fs::exists(node); tries++)
        std::this_thread::sleep_for(50ms);
    if (fs::exists(node))
        return node;
    unsigned major = 0, minor = 0;
    node = scratch.Path(name);
    if (sscanf(ReadText(sysfs + "/dev").c_str(), "%u:%u", &major, &minor) != 2 ||
        mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
        *error = "no node for " + name;
        return "";
    }
    return node;
}

// The whole disk is written while a file system on its partition is in use:
// the records change, the partition table and the file system do not.
TEST(LoopDiskPartition, MountedFileSystemStaysIntact)
{
    REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable({"partx", "mkfs.ext2", "e2fsck"}));
    REQUIRE_SANDBOX();
    Image image = BuildImage({}, PartitionStart + PartitionSectors);
    WritePartitionTable(image.bytes);
    LoopImage disk(image.bytes, {"-P"});
    ASSERT_EQ(disk.loop.error, "");
    std::string error;
    std::string partition = PartitionNode(disk.scratch, disk.loop, &error);
    ASSERT_NE(partition, "") << error;
    Result made = Command({"mkfs.ext2", "-q", "-F", partition});
    ASSERT_EQ(made.status, 0) << made.output;
    Mounted mounted(partition, disk.scratch.Path("mnt"), "ext2", nullptr);
    ASSERT_EQ(mounted.error, "");
    const std::string text = "kept across the run\n";
    std::string file = disk.scratch.Path("mnt/kept.txt");
    {
        Descriptor kept{open(file.c_str(), O_WRONLY | O_CREAT, 0644)};
        ASSERT_EQ(write(kept.fd, text.data(), text.size()), ssize_t(text.size()));
        ASSERT_EQ(fsync(kept.fd), 0);
    }

    Outcome run = disk.Run();

    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.out, "\nprimary shutdown ran\n");
    EXPECT_EQ(run.exitCode, 42);
    struct stat directory, device;
    ASSERT_EQ(stat(disk.scratch.Path("mnt").c_str(), &directory), 0);
    ASSERT_EQ(stat(partition.c_str(), &device), 0);
    EXPECT_EQ(directory.st_dev, device.st_rdev) << "the file system is no longer mounted";
    EXPECT_EQ(ReadText(file), text);
    ASSERT_TRUE(mounted.Unmount());
    Result checked = Command({"e2fsck", "-f", "-n", partition});
    EXPECT_EQ(checked.status, 0) << checked.output;
    ASSERT_TRUE(disk.loop.Detach());

    Bytes after = disk.Backing();
    ASSERT_EQ(after.size(), image.bytes.size());
    EXPECT_TRUE(std::equal(after.begin() + PartitionTable, after.begin() + embr::SectorBytes,
                           image.bytes.begin() + PartitionTable))
        << "the partition table changed";
    Bytes selected = Selected(image.bytes, image.embrl, 255, "Linux", "");
    uint32_t before = PartitionStart * embr::SectorBytes;
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + before, selected.begin()))
        << "the sectors before the partition are not the records with the selection";
}

}  // namespace
