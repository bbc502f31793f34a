// SPDX-License-Identifier: MIT
// The scan's list of disks, from a /proc/partitions and a /sys/dev/block
// of the test's own: which entries are whole disks, lines cut by the reads
// of the file, and any number of disks.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disklist.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// What a DiskSource gave: the disks by name, in the order of the file.
struct Listed {
    std::vector<std::string> names;
    int skipped = 0;
    int error = 0;
};

Listed List(const std::string &partitions, const char *sysDevBlock)
{
    Listed listed;
    static DiskSource source;
    if (!OpenDiskSource(&source, partitions.c_str(), sysDevBlock)) {
        listed.error = errno;
        return listed;
    }
    for (Disk disk; NextDisk(&source, &disk);)
        listed.names.push_back(disk.name);
    listed.skipped = source.batch.skipped;
    listed.error = source.error;
    CloseDiskSource(&source);
    return listed;
}

struct Partitions {
    std::string name;
    std::string text;  // of /proc/partitions
    // Its devices in /sys/dev/block, "major:minor", a partition's with
    // "/partition" after it; "/loop": the attribute is a link to itself,
    // "/file": the device's entry is a file; none: sysfs is not mounted.
    std::vector<std::string> sysDevBlock;
    std::vector<std::string> disks;  // as listed
    int skipped;
};

void PrintTo(const Partitions &partitions, std::ostream *out)
{
    *out << partitions.name;
}

void MakeSysDevBlock(const Scratch &scratch, const std::vector<std::string> &devices)
{
    for (const std::string &device : devices) {
        std::string number = device.substr(0, device.find('/'));
        std::string kind = number != device ? device.substr(number.size() + 1) : "";
        if (kind == "file") {
            fs::create_directories(scratch.Path("block"));
            scratch.Write("block/" + number, "8:2\n");
            continue;
        }
        fs::create_directories(scratch.Path("block/" + number));
        if (kind == "partition")
            scratch.Write("block/" + device, "1\n");
        if (kind == "loop")
            fs::create_symlink("partition", scratch.Path("block/" + number + "/partition"));
    }
}

class ProcPartitions : public testing::TestWithParam<Partitions> {};

const std::string Header = "major minor  #blocks  name\n\n";
const std::string Machine = Header +
    "   8        0  488386584 sda\n"
    "   8        1     524288 sda1\n"
    " 104        0   71687340 cciss/c0d0\n"
    " 104        1      10240 cciss/c0d0p1\n"
    "   7        0          0 loop0\n"
    "  11        0    1048575 sr0\n";
const std::vector<std::string> MachineDevices = {"8:0",   "8:1/partition", "104:0",
                                                 "104:1/partition", "7:0", "11:0"};

std::string ManyDisks(int count)
{
    std::string text = Header;
    for (int disk = 0; disk < count; disk++)
        text += "   8 " + std::to_string(disk) + " 100 d" + std::to_string(disk) + "\n";
    return text;
}

std::vector<std::string> Named(int count, const std::string &prefix = "d")
{
    std::vector<std::string> names;
    for (int disk = 0; disk < count; disk++)
        names.push_back(prefix + std::to_string(disk));
    return names;
}

TEST_P(ProcPartitions, HoldTheWholeDisksOfSomeSize)
{
    const Partitions &partitions = GetParam();
    Scratch scratch;
    MakeSysDevBlock(scratch, partitions.sysDevBlock);
    scratch.Write("partitions", partitions.text);
    std::string sysDevBlock = scratch.Path("block");

    Listed listed = List(scratch.Path("partitions"),
                         partitions.sysDevBlock.empty() ? nullptr : sysDevBlock.c_str());

    EXPECT_EQ(listed.names, partitions.disks);
    EXPECT_EQ(listed.skipped, partitions.skipped);
    EXPECT_EQ(listed.error, 0);
}

const std::string Longest(DiskNameChars, 'x');
const std::string TooLong(DiskNameChars + 1, 'y');
constexpr int ManyBatches = 3 * DisksAtOnce + 5;

INSTANTIATE_TEST_SUITE_P(Machines, ProcPartitions, testing::Values(
    Partitions{"WholeDisks", Machine, MachineDevices, {"sda", "cciss/c0d0", "sr0"}, 0},
    Partitions{"WithoutSysfs", Machine, {},
               {"sda", "sda1", "cciss/c0d0", "cciss/c0d0p1", "sr0"}, 0},
    // By the number, whatever the name: a disk whose name ends in a digit,
    // a partition whose name does not; a device that has gone from sysfs.
    Partitions{"ByNumberNotName",
               Header + "8 16 100 sdb1\n259 5 100 nvme0n1\n8 32 100 gone\n",
               {"8:16", "259:5/partition"}, {"sdb1"}, 0},
    // An attribute that cannot be looked at is not taken as absent.
    Partitions{"AttributeThatCannotBeLookedAt",
               Header + "8 0 100 sda\n8 1 100 sda1\n8 2 100 sda2\n",
               {"8:0", "8:1/loop", "8:2/file"}, {"sda"}, 0},
    Partitions{"NoLineEndAtTheEnd", Header + "8 0 100 sda\n8 16 100 sdb", {"8:0", "8:16"},
               {"sda", "sdb"}, 0},
    // Every disk, however many: several batches of them.
    Partitions{"ManyDisks", ManyDisks(ManyBatches), Named(ManyBatches, "8:"),
               Named(ManyBatches), 0},
    // Only a whole disk with a longer name counts as skipped.
    Partitions{"LongestNames",
               Header + "8 0 100 " + Longest + "\n8 1 100 " + TooLong + "\n8 16 100 " +
                   TooLong + "\n",
               {"8:0", "8:1/partition", "8:16"}, {Longest}, 1},
    // No name after the size, or nothing but blanks: no disk.
    Partitions{"NoEntries",
               "major minor  #blocks  name\n\n8 0 sda\nsda 8 0 100\n8 0 100 \n8 0 100\t\n8 0 100",
               {"8:0"}, {}, 0}),
    [](const testing::TestParamInfo<Partitions> &info) { return info.param.name; });

// Entries of size 0, which are no disks, after a first one whose name is
// as long as it takes for byte at to fall inside a later line's name; that
// line, the last, is a disk's. A chunk of them fills no batch of disks.
std::string LineAcross(size_t at, std::string *across)
{
    for (size_t first = 1; first <= size_t(DiskNameChars); first++) {
        std::string text = Header;
        text.append("8 0 0 ").append(first, 'a').append("\n");
        for (int disk = 1; text.size() < at + 200; disk++) {
            std::string number = std::to_string(disk);
            char name[16];
            snprintf(name, sizeof name, "d%d", 100000 + disk);
            *across = name;
            size_t nameAt = text.size() + std::string("8  100 ").size() + number.size();
            bool inside = nameAt + 2 < at && at < nameAt + across->size() - 2;
            text.append("8 ").append(number).append(inside ? " 100 " : " 0 ");
            text.append(*across).append("\n");
            if (inside)
                return text;
        }
    }
    return "";
}

// The first read of a file longer than its chunk ends inside a line: the
// line is taken once its end has come, not as a shorter name.
TEST(ProcPartitionsChunks, TakeALineAcrossTheFirstReadWhole)
{
    Scratch scratch;
    std::string across;
    std::string text = LineAcross(PartitionsChunkBytes, &across);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> names = {across};
    for (int disk = 0; disk < 20; disk++) {
        std::string number = std::to_string(disk);
        names.push_back(std::string("e").append(number));
        text.append("9 ").append(number).append(" 100 e").append(number).append("\n");
    }
    scratch.Write("partitions", text);

    Listed listed = List(scratch.Path("partitions"), nullptr);

    EXPECT_EQ(listed.names, names);
    EXPECT_EQ(listed.error, 0);
}

// A line longer than the chunk is no entry, and the lines after it are.
TEST(ProcPartitionsChunks, DropALineLongerThanTheChunk)
{
    Scratch scratch;
    scratch.Write("partitions", Header + "8 0 100 sda\n8 16 100 " +
                                    std::string(2 * PartitionsChunkBytes + 7, 'z') +
                                    "\n8 32 100 sdc\n");

    Listed listed = List(scratch.Path("partitions"), nullptr);

    EXPECT_EQ(listed.names, (std::vector<std::string>{"sda", "sdc"}));
    EXPECT_EQ(listed.error, 0);
}

// A file that cannot be opened or read is told as such.
TEST(ProcPartitionsFile, ThatCannotBeReadIsAnError)
{
    Scratch scratch;
    fs::create_directory(scratch.Path("directory"));

    Listed missing = List(scratch.Path("missing"), nullptr);
    Listed directory = List(scratch.Path("directory"), nullptr);

    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(directory.error, EISDIR);
    EXPECT_TRUE(directory.names.empty());
}

// A batch holds DisksAtOnce, and AddDisks stops before the line that would
// not fit; a line is taken only once its end has come.
TEST(ProcPartitionsChunks, AreTakenAsCompleteLinesOnly)
{
    const std::string text = Header + "   8        0  488386584 sda\n   8       16  48";
    static DiskList list;
    list = DiskList{};

    size_t taken = AddDisks(text.data(), text.size(), false, nullptr, &list);

    EXPECT_EQ(taken, text.find("   8       16"));
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(std::string(list.disks[0].name), "sda");
    EXPECT_EQ(list.disks[0].major, 8u);
    EXPECT_EQ(list.disks[0].minor, 0u);
    EXPECT_EQ(list.disks[0].blocks, 488386584u);

    std::string many = ManyDisks(DisksAtOnce + 1);
    list = DiskList{};
    taken = AddDisks(many.data(), many.size(), true, nullptr, &list);
    EXPECT_EQ(list.count, DisksAtOnce);
    EXPECT_EQ(many.substr(taken), "   8 " + std::to_string(DisksAtOnce) + " 100 d" +
                                      std::to_string(DisksAtOnce) + "\n");
}

// Another user, whom a device's directory in sysfs does not let look in,
// gets EACCES for its attribute: that is no whole disk.
TEST(ProcPartitionsSysfs, AnAttributeThatIsRefusedIsNoProofOfAbsence)
{
    Scratch scratch;
    MakeSysDevBlock(scratch, {"8:0", "8:16"});
    scratch.Write("partitions", Header + "8 0 100 sda\n8 16 100 sdb\n");
    chmod(scratch.dir.c_str(), 0755);
    chmod(scratch.Path("partitions").c_str(), 0644);
    chmod(scratch.Path("block/8:16").c_str(), 0600);
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    pid_t child = fork();
    if (child == 0) {
        close(names[0]);
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        std::string block = scratch.Path("block");
        std::string text;
        for (const std::string &name : List(scratch.Path("partitions"), block.c_str()).names)
            text += name + " ";
        _exit(write(names[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
    }
    close(names[1]);
    char text[64] = {};
    ssize_t got = read(names[0], text, sizeof text - 1);
    close(names[0]);
    int status = 0;
    waitpid(child, &status, 0);
    chmod(scratch.Path("block/8:16").c_str(), 0755);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::string(text, got > 0 ? size_t(got) : 0), "sda ");
}

}  // namespace
