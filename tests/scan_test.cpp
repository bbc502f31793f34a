// SPDX-License-Identifier: MIT
// pelmora-show --scan on this machine's disks and on loop devices made from
// test images: the verdict for each, the drvmap.inf line, the udev rule
// from udev's database or why there is none, a disk in use, a disk that
// does not answer, and that the scan opens every disk for reading only and
// writes nothing but its output. The list of disks comes from
// /proc/partitions, parsed on its own too.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "disklist.h"
#include "harness.h"
#include "loop_devices.h"
#include "show_output.h"
#include "stalled_disk.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t ImageSectors = 128;
constexpr char InUse[] = "The disk is in use by another program.";
constexpr char RuleStart[] = "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL}==";
constexpr char RuleEnd[] = ", SYMLINK+=\"bootdisk\"";
constexpr char RuleTitle[] =
    "udev rule for a name that stays (/etc/udev/rules.d/61-bootdisk.rules, then "
    "80=/dev/bootdisk):\n";

const std::vector<std::string> DiskKeys = {"device",  "by_id",        "bytes", "records",
                                           "message", "embrl_sector", "code",  "meaning",
                                           "identity", "file_name"};
constexpr size_t VerdictKeysFrom = 3;  // "records"
const std::vector<std::string> TopKeys = {"disks", "disks_skipped", "drive_map_line",
                                          "udev_rule", "udev_rule_reason"};
constexpr char NotOneDisk[] = "not exactly one disk holds the records";

// What the scan must say of one image: the text after "bytes: ", and the
// JSON members from "records" on, each as "key=value" with null for null.
struct Verdict {
    std::string text;
    std::string json;
};

// An image file in the scratch directory and the loop device made from it.
struct TestDisk {
    std::string file;
    Bytes bytes;
    Verdict verdict;
    std::unique_ptr<LoopDevice> loop;
    struct timespec modified = {};
};

TestDisk Made(const std::string &file, const Bytes &bytes, const Verdict &verdict)
{
    TestDisk disk;
    disk.file = file;
    disk.bytes = bytes;
    disk.verdict = verdict;
    return disk;
}

Verdict NoRecords(const std::string &message)
{
    return {message, "records=false message=" + message +
                         " embrl_sector=null code=null meaning=null identity=null "
                         "file_name=null"};
}

// The selection is stored as pelmora would store it.
Bytes Stored(const Records &records, uint8_t code, const std::string &identity,
             const std::string &fileName, uint32_t *sector, uint32_t sectors = ImageSectors)
{
    Image image = BuildImage(records, sectors);
    *sector = image.embrl / embr::SectorBytes;
    return Selected(image.bytes, image.embrl, code, identity.c_str(), fileName.c_str());
}

// The sample of the demo: entry 2 stored, in sector 1 as 512-byte sectors;
// in file, for a copy of it beside another.
TestDisk SampleDisk(const std::string &file = "sample.img")
{
    uint32_t sector;
    Bytes bytes = Stored({}, 2, "Windows 98 SE", "", &sector);
    std::string at = std::to_string(sector);
    return Made(file, bytes,
                {"records found: EMBRL sector " + at +
                 ", code 2 (entry number 2), identity \"Windows 98 SE\", file name \"\"",
             "records=true message= embrl_sector=" + at +
                 " code=2 meaning=entry identity=Windows 98 SE file_name="});
}

// Its header in sector 2, on 4096-byte sectors, with an identity that the
// text output escapes.
TestDisk LargeSectorDisk()
{
    uint32_t sector;
    Bytes bytes = Stored({.header = 2 * embr::SectorBytes}, 253, "Disk \"two\"\x01\\", "boot.cfg", &sector);
    std::string at = std::to_string(sector);
    return Made("large.img", bytes,
                {"records found: EMBRL sector " + at + ", code 253 (/Shutdown), identity " +
                 Quoted("Disk \"two\"\x01\\") + ", file name \"boot.cfg\"",
             "records=true message= embrl_sector=" + at +
                 " code=253 meaning=shutdown identity=Disk \"two\"\x01\\ file_name=boot.cfg"});
}

// 65 sectors: the device's own size, where /proc/partitions counts whole
// KiB (32 of them).
TestDisk OddSizedDisk()
{
    uint32_t sector;
    Bytes bytes = Stored({}, 254, "", "next.cfg", &sector, 65);
    std::string at = std::to_string(sector);
    return Made("odd.img", bytes,
                {"records found: EMBRL sector " + at +
                     ", code 254 (/Next), identity \"\", file name \"next.cfg\"",
                 "records=true message= embrl_sector=" + at +
                     " code=254 meaning=next identity= file_name=next.cfg"});
}

// The records fit in 62 sectors, but pelmora reads 63.
TestDisk ShortDisk()
{
    uint32_t sector;
    Bytes bytes = Stored({}, 2, "Windows 98 SE", "", &sector, 62);
    return Made("short.img", bytes,
                NoRecords("HD Read Error (only 31744 of the 32256 bytes of sectors 0 to 62 came)"));
}

TestDisk ZeroedDisk()
{
    return Made("zeroed.img", Bytes(ImageSectors * embr::SectorBytes), NoRecords("EMBR not found!"));
}

struct timespec Modified(const std::string &path)
{
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
}

void Attach(const Scratch &scratch, TestDisk &disk, std::vector<std::string> options = {})
{
    scratch.Write(disk.file, disk.bytes);
    disk.modified = Modified(scratch.Path(disk.file));
    disk.loop = std::make_unique<LoopDevice>(scratch.Path(disk.file), options);
    ASSERT_EQ(disk.loop->error, "");
}

// After the device is gone, the file is as it was written, its time too.
void ExpectUntouched(const Scratch &scratch, TestDisk &disk)
{
    ASSERT_TRUE(disk.loop->Detach());
    EXPECT_EQ(scratch.Read(disk.file), disk.bytes) << disk.file;
    struct timespec now = Modified(scratch.Path(disk.file));
    EXPECT_EQ(now.tv_sec, disk.modified.tv_sec) << disk.file;
    EXPECT_EQ(now.tv_nsec, disk.modified.tv_nsec) << disk.file;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line of device, or empty.
std::string LineOf(const std::string &out, const std::string &device)
{
    for (const std::string &line : Lines(out))
        if (line.starts_with(device + ": "))
            return line;
    return "";
}

std::string DiskLine(const TestDisk &disk)
{
    return disk.loop->path + ": " + std::to_string(disk.bytes.size()) +
           " bytes: " + disk.verdict.text;
}

// The disks whose lines say that they hold the records.
std::vector<std::string> Found(const std::vector<std::string> &lines)
{
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (line.starts_with("/dev/") && line.find(" bytes: records found: ") != std::string::npos)
            found.push_back(line.substr(0, line.find(": ")));
    return found;
}

// What the drvmap.inf line must say, from the scan's own verdicts: whatever
// else this machine holds, it follows from the disk lines before it.
std::string DriveMapLine(const std::vector<std::string> &found)
{
    if (found.empty())
        return "drvmap.inf line: none: no disk holds the records";
    if (found.size() == 1)
        return "drvmap.inf line: 80=" + found[0];
    std::string line = "drvmap.inf line: none: " + std::to_string(found.size()) +
                       " disks hold the records:";
    for (const std::string &device : found)
        line += " " + device;
    return line + "; drvmap.inf names the one whose boot manager the BIOS starts";
}

// Every disk's line, then the drvmap.inf line, then the udev rule's two
// lines where the one disk with the records has a serial that udev's
// database gives, or else one line that says why there is no rule.
void ExpectSummary(const Outcome &run)
{
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> found = Found(lines);
    auto disk = [](const std::string &line) { return line.starts_with("/dev/"); };
    auto summary = std::find_if_not(lines.begin(), lines.end(), disk);
    ASSERT_NE(summary, lines.end()) << run.out;
    EXPECT_EQ(*summary, DriveMapLine(found));
    std::vector<std::string> rest(summary + 1, lines.end());
    if (found.size() != 1) {
        EXPECT_EQ(rest, std::vector<std::string>{std::string("no udev rule: ") + NotOneDisk});
    } else if (rest.size() == 2) {
        EXPECT_EQ(rest[0] + "\n", RuleTitle) << run.out;
    } else {
        EXPECT_TRUE(rest.size() == 1 && rest[0].starts_with("no udev rule: ")) << run.out;
    }
    EXPECT_EQ(run.exitCode, found.empty() ? 4 : 0);
    EXPECT_EQ(run.err, "");
}

std::string Member(const Json &value)
{
    switch (value.kind) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Flag: return value.flag ? "true" : "false";
    case Json::Kind::Number: return std::to_string(value.number);
    default: return value.text;
    }
}

// The members from "records" on, as a Verdict's json.
std::string Rendered(const Json &disk)
{
    std::string text;
    for (size_t key = VerdictKeysFrom; key < DiskKeys.size(); key++)
        text += (key > VerdictKeysFrom ? " " : "") + DiskKeys[key] + "=" +
                Member(disk[DiskKeys[key]]);
    return text;
}

// Every object has the fixed keys; the one of disk says its verdict.
void ExpectJSON(const Json &scan, const std::vector<const TestDisk *> &disks)
{
    EXPECT_EQ(scan.Keys(), TopKeys);
    std::vector<std::string> found;
    for (const Json &object : scan["disks"].items) {
        EXPECT_EQ(object.Keys(), DiskKeys) << Member(object["device"]);
        if (object["records"].flag)
            found.push_back(object["device"].text);
    }
    EXPECT_EQ(Member(scan["drive_map_line"]), found.size() == 1 ? "80=" + found[0] : "null");
    if (found.size() != 1) {
        EXPECT_EQ(scan["udev_rule_reason"].text, NotOneDisk);
    }
    EXPECT_NE(scan["udev_rule"].IsNull(), scan["udev_rule_reason"].IsNull());
    for (const TestDisk *disk : disks) {
        auto named = [&](const Json &o) { return o["device"].text == disk->loop->path; };
        auto object = std::find_if(scan["disks"].items.begin(), scan["disks"].items.end(), named);
        ASSERT_NE(object, scan["disks"].items.end()) << disk->loop->path;
        EXPECT_EQ((*object)["bytes"].number, int64_t(disk->bytes.size()));
        EXPECT_EQ(Rendered(*object), disk->verdict.json);
    }
}

void ExpectScan(const Scratch &scratch, const std::vector<const TestDisk *> &disks)
{
    Outcome text = RunShow(scratch, {"--scan"});
    Outcome json = RunShow(scratch, {"--scan", "--json"});

    for (const TestDisk *disk : disks)
        EXPECT_EQ(LineOf(text.out, disk->loop->path), DiskLine(*disk));
    ExpectSummary(text);
    ExpectJSON(MustParse(json.out), disks);
    EXPECT_EQ(json.err, "");
}

#define REQUIRE_LOOP_DEVICES() REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable())

// The scan needs no drvmap.inf, and the one here names another disk.
TEST(ScanLoopDisks, ListsEachWithItsVerdictAndAgainAfterOneIsGone)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk sample = SampleDisk(), zeroed = ZeroedDisk(), large = LargeSectorDisk();
    TestDisk odd = OddSizedDisk(), short_ = ShortDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, zeroed));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, large, {"-b", "4096"}));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, odd));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, short_));
    ASSERT_EQ(LogicalSectorSize(*large.loop), 4096u);
    ASSERT_EQ(odd.bytes.size(), 33280u);
    scratch.Write("drvmap.inf", "80=" + zeroed.loop->path + "\n");

    ExpectScan(scratch, {&sample, &zeroed, &large, &odd, &short_});
    ExpectUntouched(scratch, large);
    ExpectScan(scratch, {&sample, &zeroed, &odd, &short_});

    for (TestDisk *disk : {&sample, &zeroed, &odd, &short_})
        ExpectUntouched(scratch, *disk);
}

// Holds flock(lock) on a device in a child process until it goes.
class HeldByAnotherProgram {
public:
    HeldByAnotherProgram(const std::string &device, int lock)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
            char held = fd != -1 && flock(fd, lock) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &held, 1);
            (void)!read(release[0], &held, 1);  // until the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char held = 'n';
        locked = read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~HeldByAnotherProgram()
    {
        close(release[1]);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    HeldByAnotherProgram(const HeldByAnotherProgram &) = delete;
    HeldByAnotherProgram &operator=(const HeldByAnotherProgram &) = delete;

    bool locked = false;

private:
    int release[2] = {-1, -1};
    pid_t child = -1;
};

struct HeldLock {
    std::string name;
    int lock;
    bool inUse;  // else its records are found
};

void PrintTo(const HeldLock &held, std::ostream *out)
{
    *out << held.name;
}

class ScanLockedDisk : public testing::TestWithParam<HeldLock> {};

// One try, no waiting: a disk that another program writes, under its
// exclusive lock, is listed as in use; one that another program only reads,
// as the scan itself does, is read. The other disk is listed as ever.
TEST_P(ScanLockedDisk, IsInUseOnlyUnderAnExclusiveLock)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk held = SampleDisk(), other = SampleDisk("other.img");
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, held));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, other));
    if (GetParam().inUse)
        held.verdict = NoRecords(InUse);
    {
        HeldByAnotherProgram lock(held.loop->path, GetParam().lock);
        ASSERT_TRUE(lock.locked);

        ExpectScan(scratch, {&held, &other});
    }
    ExpectUntouched(scratch, held);
    ExpectUntouched(scratch, other);
}

INSTANTIATE_TEST_SUITE_P(Locks, ScanLockedDisk, testing::Values(
    HeldLock{"Exclusive", LOCK_EX, true},
    HeldLock{"Shared", LOCK_SH, false}),
    [](const testing::TestParamInfo<HeldLock> &info) { return info.param.name; });

// A file system of this test's own on /dev and on /run, in a mount
// namespace of its own: the nodes of the loop devices, the links in
// /dev/disk/by-id that udev would make, and udev's database. Every other
// disk has no node there and cannot be opened, so that the disks holding
// the records are known.
struct Node {
    const TestDisk *disk;  // the node has its name
    mode_t type;           // S_IFBLK, S_IFCHR (a pseudo-terminal's master) or S_IFIFO
    // A block node's device number: the disk's own, or another's, as a node
    // left over from another boot may have.
    const TestDisk *number = nullptr;
};

struct UdevEntry {
    const TestDisk *disk;
    std::string text;  // Unreadable: a directory in its place
};

const std::string Unreadable = "<a directory>";

struct OwnDev {
    std::vector<Node> nodes;
    std::vector<std::pair<std::string, const TestDisk *>> links;  // by-id name, target
    bool database = true;  // /run/udev/data is there
    std::vector<UdevEntry> udev;
};

std::string DeviceNumber(const TestDisk &disk)
{
    std::string number = ReadText("/sys/block/" + disk.loop->Name() + "/dev");
    return number.substr(0, number.find('\n'));
}

std::string NotTheDisk(const TestDisk &disk)
{
    return "Unable to open device. (not block device " + DeviceNumber(disk) + ")";
}

std::string Failed(const std::string &what)
{
    return what + ": " + strerror(errno);
}

// /dev/ptmx opens a master of the devpts instance beside it.
std::string MakeNode(const Node &node, dev_t number)
{
    const char *path = node.disk->loop->path.c_str();
    if (node.type == S_IFIFO)
        return mkfifo(path, 0600) == 0 ? "" : Failed("no FIFO " + node.disk->loop->path);
    if (node.type == S_IFCHR &&
        access("/dev/pts/ptmx", F_OK) != 0 &&
        (mkdir("/dev/pts", 0755) != 0 ||
         mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0))
        return Failed("a devpts instance");
    dev_t device = node.type == S_IFCHR ? makedev(5, 2) : number;
    return mknod(path, node.type | 0600, device) == 0 ? "" : Failed("no node " + node.disk->loop->path);
}

std::string MakeDatabase(const OwnDev &dev)
{
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return Failed("a tmpfs on /run");
    if (!dev.database)
        return "";
    if (mkdir("/run/udev", 0755) != 0 || mkdir("/run/udev/data", 0755) != 0)
        return Failed("/run/udev/data");
    for (const UdevEntry &entry : dev.udev) {
        std::string path = "/run/udev/data/b" + DeviceNumber(*entry.disk);
        if (entry.text == Unreadable)
            mkdir(path.c_str(), 0755);
        else
            std::ofstream(path, std::ios::binary) << entry.text;
    }
    return "";
}

std::string MakeOwnDev(const OwnDev &dev)
{
    std::vector<dev_t> numbers;
    for (const Node &node : dev.nodes) {
        struct stat status = {};
        const TestDisk *number = node.number != nullptr ? node.number : node.disk;
        if (stat(number->loop->path.c_str(), &status) != 0)
            return "no node " + number->loop->path;
        numbers.push_back(status.st_rdev);
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 || mkdir("/dev/disk", 0755) != 0 ||
        mkdir("/dev/disk/by-id", 0755) != 0)
        return Failed("a mount namespace with its own /dev");
    for (size_t node = 0; node < dev.nodes.size(); node++)
        if (std::string why = MakeNode(dev.nodes[node], numbers[node]); !why.empty())
            return why;
    for (const auto &[name, disk] : dev.links) {
        std::string target = "../../" + disk->loop->Name(), link = "/dev/disk/by-id/" + name;
        if (symlink(target.c_str(), link.c_str()) != 0)
            return "no link " + name;
    }
    return MakeDatabase(dev);
}

// The lines after the disks' lines.
std::string Tail(const std::string &out)
{
    std::string tail;
    for (const std::string &line : Lines(out))
        if (!line.starts_with("/dev/"))
            tail += line + "\n";
    return tail;
}

// Each disk's line, and every line after the disks' lines; the machine's
// other disks cannot be opened in the namespace.
void ExpectLines(const std::string &out, const std::vector<const TestDisk *> &disks,
                 const std::string &tail)
{
    for (const TestDisk *disk : disks)
        EXPECT_EQ(LineOf(out, disk->loop->path), DiskLine(*disk));
    EXPECT_EQ(Tail(out), tail) << out;
}

constexpr int OwnDevRefused = 125;  // the exit code where it cannot be made

// pelmora-show --scan in that namespace, as RunShow runs it elsewhere.
Outcome ScanWithOwnDev(const Scratch &scratch, const OwnDev &dev,
                       const std::vector<std::string> &args)
{
    Outcome outcome;
    int out[2];
    if (pipe(out) != 0)
        return outcome;
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string why = MakeOwnDev(dev);
        if (!why.empty()) {
            (void)!write(out[1], why.data(), why.size());
            _exit(OwnDevRefused);
        }
        dup2(out[1], STDOUT_FILENO);
        std::vector<std::string> words = {"pelmora-show"};
        words.insert(words.end(), args.begin(), args.end());
        if (chdir(scratch.dir.c_str()) != 0)
            _exit(126);
        ExecWords(ShowUnderTest(), words);
    }
    close(out[1]);
    int status = 0;
    outcome.out = ReadUntilEnded(child, out[0], &status);
    outcome.ran = WIFEXITED(status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The text output and the JSON of the scan in that namespace; a test
// failure unless both ran.
struct OwnScan {
    Outcome text;
    Json json;
    std::string rawJSON;
};

std::string ScanOwnDev(const Scratch &scratch, const OwnDev &dev, OwnScan *scan)
{
    scan->text = ScanWithOwnDev(scratch, dev, {"--scan"});
    if (scan->text.exitCode == OwnDevRefused)
        return scan->text.out;
    Outcome json = ScanWithOwnDev(scratch, dev, {"--json", "--scan"});
    EXPECT_EQ(json.exitCode, scan->text.exitCode) << json.out;
    scan->rawJSON = json.out;
    scan->json = MustParse(json.out);
    return "";
}

// Only the kernel's block device of each name is read: a block node with
// another disk's number, a pseudo-terminal's master that has nothing to
// read, and a FIFO that would wait for a writer are each no disk, and
// none is read as a short one. The disk with the records is the only one.
TEST(ScanOwnDev, ReadsOnlyTheKernelsBlockDeviceOfEachName)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk sample = SampleDisk(), zeroed = ZeroedDisk(), stale = SampleDisk("stale.img");
    TestDisk terminal = SampleDisk("terminal.img"), fifo = SampleDisk("fifo.img");
    for (TestDisk *disk : {&sample, &zeroed, &stale, &terminal, &fifo})
        ASSERT_NO_FATAL_FAILURE(Attach(scratch, *disk));
    for (TestDisk *disk : {&stale, &terminal, &fifo})
        disk->verdict = NoRecords(NotTheDisk(*disk));
    OwnDev dev = {{{&sample, S_IFBLK}, {&zeroed, S_IFBLK}, {&stale, S_IFBLK, &sample},
                   {&terminal, S_IFCHR}, {&fifo, S_IFIFO}},
                  {{"ata-PELMORA_Test_Disk_0001", &sample}}, false, {}};
    OwnScan scan;

    REQUIRE_AVAILABLE("a mount namespace", ScanOwnDev(scratch, dev, &scan));

    EXPECT_EQ(scan.text.exitCode, 0) << scan.text.out;
    ExpectLines(scan.text.out, {&sample, &zeroed, &stale, &terminal, &fifo},
                "drvmap.inf line: 80=" + sample.loop->path + "\n" +
                    "no udev rule: no udev database in /run/udev/data\n");
    ExpectJSON(scan.json, {&sample, &zeroed, &stale, &terminal, &fifo});
    EXPECT_EQ(scan.json["udev_rule_reason"].text, "no udev database in /run/udev/data");
    for (TestDisk *disk : {&sample, &zeroed, &stale, &terminal, &fifo})
        ExpectUntouched(scratch, *disk);
}

// Two copies of the disk: which one is drive 0x80 only the BIOS knows, so
// neither gets a rule, though udev knows both serials.
TEST(ScanOwnDev, GivesNoRuleWhereSeveralDisksHoldTheRecords)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk first = SampleDisk(), second = SampleDisk("second.img");
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, first));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, second));
    OwnDev dev = {{{&first, S_IFBLK}, {&second, S_IFBLK}}, {}, true,
                  {{&first, "E:ID_SERIAL=PELMORA_First\n"}, {&second, "E:ID_SERIAL=PELMORA_Second\n"}}};
    OwnScan scan;

    REQUIRE_AVAILABLE("a mount namespace", ScanOwnDev(scratch, dev, &scan));

    EXPECT_EQ(scan.text.exitCode, 0);
    std::vector<std::string> found = Found(Lines(scan.text.out));
    ASSERT_EQ(found.size(), 2u) << scan.text.out;
    ExpectLines(scan.text.out, {&first, &second},
                DriveMapLine(found) + "\nno udev rule: " + NotOneDisk + "\n");
    ExpectJSON(scan.json, {&first, &second});
    EXPECT_TRUE(scan.json["udev_rule"].IsNull());
    EXPECT_EQ(scan.json["udev_rule_reason"].text, NotOneDisk);
    ExpectUntouched(scratch, first);
    ExpectUntouched(scratch, second);
}

// What udev's database holds of a disk, as udev writes it: its links, then
// its properties, one "E:KEY=value" a line.
std::string Entry(const std::string &properties)
{
    return "S:disk/by-id/ata-PELMORA_Link_Name_0001\nS:disk/by-path/pci-0000:00:1f.2-ata-1\n"
           "W:13\nI:1700000000\nE:ID_ATA=1\nE:ID_TYPE=disk\nE:ID_BUS=ata\n" +
           properties + "G:systemd\nQ:systemd\nV:1\n";
}

// ID_SERIAL_SHORT comes first: its key begins as ID_SERIAL's does.
std::string SerialEntry(const std::string &serial)
{
    return Entry("E:ID_SERIAL_SHORT=0001\nE:ID_SERIAL=" + serial + "\nE:ID_REVISION=1.0\n");
}

struct UdevCase {
    std::string name;
    bool database;
    std::optional<std::string> entry;       // of the disk with the records
    std::optional<std::string> otherEntry;  // of the disk without them
    std::vector<std::pair<std::string, bool>> links;  // by-id name, to the disk with the records
    std::string serial;                     // in the rule; empty where none is given
    std::string reason;  // why none is given; "%s" stands for the disk's device number
    std::string byId, otherById;            // the first link by name of each, or empty
};

void PrintTo(const UdevCase &udev, std::ostream *out)
{
    *out << udev.name;
}

class ScanUdevRule : public testing::TestWithParam<UdevCase> {};

constexpr char NoSerial[] = "udev knows no ID_SERIAL for this disk";
constexpr char SerialUnfit[] =
    "this disk's ID_SERIAL holds a double quote, a backslash or a byte outside printable "
    "ASCII, which a udev rule cannot hold as it is";

Json ByIdValue(const std::string &name)
{
    Json value;
    if (!name.empty()) {
        value.kind = Json::Kind::String;
        value.text = "/dev/disk/by-id/" + name;
    }
    return value;
}

Json DiskObject(const Json &scan, const std::string &device)
{
    for (const Json &object : scan["disks"].items)
        if (object["device"].text == device)
            return object;
    ADD_FAILURE() << device << " is not listed";
    return Json{};
}

// The rule comes from the database's ID_SERIAL of the one disk with the
// records, whatever its links are called; where there is no rule, one line
// says why, and the exit code stays 0. Each disk's by-id path is the first
// link by name that points at it, and JSON escapes it.
TEST_P(ScanUdevRule, ComesFromTheDatabaseOrSaysWhyNot)
{
    REQUIRE_LOOP_DEVICES();
    const UdevCase &udev = GetParam();
    Scratch scratch;
    TestDisk sample = SampleDisk(), zeroed = ZeroedDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, zeroed));
    OwnDev dev = {{{&sample, S_IFBLK}, {&zeroed, S_IFBLK}}, {}, udev.database, {}};
    for (const auto &[name, withRecords] : udev.links)
        dev.links.emplace_back(name, withRecords ? &sample : &zeroed);
    if (udev.entry)
        dev.udev.push_back({&sample, *udev.entry});
    if (udev.otherEntry)
        dev.udev.push_back({&zeroed, *udev.otherEntry});
    OwnScan scan;

    REQUIRE_AVAILABLE("a mount namespace", ScanOwnDev(scratch, dev, &scan));

    std::string rule = RuleStart + ("\"" + udev.serial + "\"") + RuleEnd, reason = udev.reason;
    if (size_t number = reason.find("%s"); number != std::string::npos)
        reason.replace(number, 2, DeviceNumber(sample));
    std::string tail =
        udev.serial.empty() ? "no udev rule: " + reason + "\n" : RuleTitle + rule + "\n";
    EXPECT_EQ(scan.text.exitCode, 0);
    ExpectLines(scan.text.out, {&sample, &zeroed},
                "drvmap.inf line: 80=" + sample.loop->path + "\n" + tail);
    ExpectJSON(scan.json, {&sample, &zeroed});
    EXPECT_EQ(Member(scan.json["udev_rule"]), udev.serial.empty() ? "null" : rule);
    EXPECT_EQ(Member(scan.json["udev_rule_reason"]), udev.serial.empty() ? reason : "null");
    EXPECT_EQ(Member(DiskObject(scan.json, sample.loop->path)["by_id"]), Member(ByIdValue(udev.byId)));
    EXPECT_EQ(Member(DiskObject(scan.json, zeroed.loop->path)["by_id"]), Member(ByIdValue(udev.otherById)));
    EXPECT_EQ(scan.rawJSON.find_first_of("\x01\x7f"), std::string::npos);
    ExpectUntouched(scratch, sample);
    ExpectUntouched(scratch, zeroed);
}

INSTANTIATE_TEST_SUITE_P(Databases, ScanUdevRule, testing::Values(
    // Another disk's entry and its link, sorting first; links of the disk
    // in any order, the wwn- link among them.
    UdevCase{"TheSerialOfTheDiskWithTheRecords", true, SerialEntry("PELMORA_Test_Disk_0001"),
             SerialEntry("AAAA_Zero_Disk"),
             {{"wwn-0x5000c500a1b2c3d4", true}, {"scsi-SATA_PELMORA_Test_Disk_0001", true},
              {"ata-PELMORA_Test_Disk_0001", true}, {"ata-AAAA_Zero_Disk", false}},
             "PELMORA_Test_Disk_0001", "", "ata-PELMORA_Test_Disk_0001", "ata-AAAA_Zero_Disk"},
    // The link's name holds the WWN, not the serial.
    UdevCase{"OnlyAnNVMeLink", true, SerialEntry("Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0N123456"),
             std::nullopt, {{"nvme-eui.0025385b71b2c3d4", true}},
             "Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0N123456", "", "nvme-eui.0025385b71b2c3d4", ""},
    UdevCase{"TheLastLineWithoutItsEnd", true, "E:ID_BUS=usb\nE:ID_SERIAL=PELMORA_Last_Line",
             std::nullopt, {}, "PELMORA_Last_Line", "", "", ""},
    UdevCase{"NoSerialInTheEntry", true,
             Entry("E:ID_SERIAL_SHORT=0001\nE:ID_WWN=0x5000c500a1b2c3d4\n"), std::nullopt,
             {{"wwn-0x5000c500a1b2c3d4", true}}, "", NoSerial, "wwn-0x5000c500a1b2c3d4", ""},
    UdevCase{"AnEmptySerial", true, Entry("E:ID_SERIAL=\n"), std::nullopt, {}, "", NoSerial,
             "", ""},
    UdevCase{"NoEntryForTheDisk", true, std::nullopt, SerialEntry("AAAA_Zero_Disk"),
             {{"ata-AAAA_Zero_Disk", false}}, "", NoSerial, "", "ata-AAAA_Zero_Disk"},
    // Whatever else keeps the entry from being read is said as it is.
    UdevCase{"AnEntryThatCannotBeRead", true, Unreadable, std::nullopt, {}, "",
             "cannot read /run/udev/data/b%s: Is a directory", "", ""},
    UdevCase{"NoDatabase", false, std::nullopt, std::nullopt,
             {{"ata-PELMORA_Test_Disk_0001", true}}, "", "no udev database in /run/udev/data",
             "ata-PELMORA_Test_Disk_0001", ""},
    // No rule that udev would read as something else, or that the text
    // output would show escaped; JSON escapes the link's quotes.
    UdevCase{"ASerialWithQuotes", true, SerialEntry("PELMORA_\"Test\"_0001"), std::nullopt,
             {{"usb-PELMORA_\"Test\"_0001-0:0", true}}, "", SerialUnfit,
             "usb-PELMORA_\"Test\"_0001-0:0", ""},
    UdevCase{"ASerialWithABackslash", true, SerialEntry("PELMORA\\x20Test"), std::nullopt, {},
             "", SerialUnfit, "", ""},
    UdevCase{"ASerialWithAControlByte", true, SerialEntry("PELMORA\x01Test\x7f"), std::nullopt,
             {}, "", SerialUnfit, "", ""}),
    [](const testing::TestParamInfo<UdevCase> &info) { return info.param.name; });

// A line of strace -f: "PID name(first, ...".
struct Call {
    std::string name;
    std::string first;  // the first argument
    std::string path;   // of an open: the first quoted argument
    std::string flags;  // of an open: what follows its path
};

// A resumed call, "PID <... name resumed>", has its arguments on the line
// that it began on.
bool ParseCall(const std::string &line, Call *call)
{
    size_t name = line.find_first_not_of(' ', line.find(' ')), paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || paren < name ||
        line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", name) != paren)
        return false;
    call->name = line.substr(name, paren - name);
    call->first = line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
    size_t open = line.find('"'), close = line.find('"', open + 1);
    call->path = open == std::string::npos ? "" : line.substr(open, close + 1 - open);
    call->flags = close == std::string::npos ? "" : line.substr(close + 1);
    return true;
}

bool Opens(const Call &call)
{
    return call.name == "open" || call.name == "openat" || call.name == "creat";
}

bool MayWrite(const Call &call)
{
    return call.name == "creat" || call.flags.find("O_WRONLY") != std::string::npos ||
           call.flags.find("O_RDWR") != std::string::npos ||
           call.flags.find("O_CREAT") != std::string::npos;
}

// The write end of a pipe2 call's pipe: "pipe2([3, 4], O_CLOEXEC) = 0".
std::string PipeWriteEnd(const std::string &line)
{
    size_t comma = line.find(", ", line.find("pipe2(["));
    return comma == std::string::npos ? "" : line.substr(comma + 2, line.find(']') - comma - 2);
}

// Every system call the scan could write with, and every open, by every
// process it starts; the trace is checked line by line. The disks' readers
// write only into the pipes the scan made for them.
TEST(ScanThisMachine, OpensEveryDiskReadOnlyAndWritesOnlyItsOutput)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_AVAILABLE("strace", Tool("strace").empty() ? "strace is not installed" : "");
    Scratch scratch;
    TestDisk sample = SampleDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    std::string trace = scratch.Path("trace");

    Result run = Command({"strace", "-f", "-qq", "-o", trace, "-e",
                          "trace=open,openat,creat,write,pwrite64,writev,pwritev,pipe2",
                          ShowUnderTest(), "--scan"});

    EXPECT_EQ(LineOf(run.output, sample.loop->path), DiskLine(sample));
    std::vector<std::string> opened, pipes = {"1", "2"};
    for (const std::string &line : Lines(ReadText(trace))) {
        Call call;
        if (!ParseCall(line, &call))
            continue;
        if (call.name == "pipe2") {
            pipes.push_back(PipeWriteEnd(line));
            continue;
        }
        if (!Opens(call)) {
            EXPECT_NE(std::find(pipes.begin(), pipes.end(), call.first), pipes.end()) << line;
            continue;
        }
        EXPECT_FALSE(MayWrite(call)) << line;
        EXPECT_EQ(call.path.find("drvmap.inf"), std::string::npos) << line;
        if (call.flags.starts_with(", O_RDONLY|O_NONBLOCK"))
            opened.push_back(call.path);
    }
    std::vector<std::string> devices;
    for (const std::string &line : Lines(run.output))
        if (line.starts_with("/dev/"))
            devices.push_back("\"" + line.substr(0, line.find(": ")) + "\"");
    EXPECT_FALSE(devices.empty()) << run.output;
    EXPECT_EQ(opened, devices) << "each disk is opened once, for reading";
    ExpectUntouched(scratch, sample);
}

// A line of output and when it came, in milliseconds from the start.
struct TimedLine {
    std::string text;
    long at;
};

struct TimedRun {
    std::vector<TimedLine> lines;
    long ended = -1;  // when standard output closed
    int exitCode = -1;
};

long MillisecondsSince(const std::chrono::steady_clock::time_point &start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count());
}

// pelmora-show, its output line by line as it comes; killed past limitMs.
TimedRun RunTimed(const std::vector<std::string> &args, long limitMs)
{
    TimedRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        std::vector<std::string> words = {"pelmora-show"};
        words.insert(words.end(), args.begin(), args.end());
        ExecWords(ShowUnderTest(), words);
    }
    close(out[1]);
    std::string pending;
    for (;;) {
        pollfd ready = {out[0], POLLIN, 0};
        long left = limitMs - MillisecondsSince(start);
        char bytes[4096];
        ssize_t got = left > 0 && poll(&ready, 1, int(left)) == 1 ? read(out[0], bytes, sizeof bytes) : -1;
        if (got <= 0)
            break;
        pending.append(bytes, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            run.lines.push_back({pending.substr(0, end), MillisecondsSince(start)});
    }
    run.ended = MillisecondsSince(start);
    close(out[0]);
    if (run.ended >= limitMs)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

constexpr long AnswerMs = 10000;  // how long the scan waits for each disk

// A loop device over a file whose server stops answering: its reader is
// given up after the bound, and its line says so; every line before it is
// out before the bound runs out, and the scan ends without waiting for the
// reader that is still stuck in the disk. Its size is what
// /proc/partitions says, as the device could not be asked.
TEST(ScanStalledDisk, IsReportedAsNotAnsweringWhileTheOthersAreListed)
{
    REQUIRE_AVAILABLE("a stalled disk", StalledDisksUnavailable());
    Scratch scratch;
    TestDisk sample = SampleDisk(), other = SampleDisk("other.img");
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, other));
    fs::create_directory(scratch.Path("served"));
    StalledDisk stalled(sample.bytes, scratch.Path("served"));
    REQUIRE_AVAILABLE("a FUSE file system", stalled.error);
    ASSERT_TRUE(stalled.Stall());
    std::string message = "HD Read Error (the disk did not answer within 10 seconds)";
    std::string stalledLine = stalled.path + ": " + std::to_string(sample.bytes.size()) +
                              " bytes: " + message;

    TimedRun text = RunTimed({"--scan"}, 4 * AnswerMs);
    TimedRun json = RunTimed({"--scan", "--json"}, 4 * AnswerMs);

    auto line = std::find_if(text.lines.begin(), text.lines.end(),
                             [&](const TimedLine &l) { return l.text.starts_with(stalled.path + ": "); });
    ASSERT_NE(line, text.lines.end());
    EXPECT_EQ(line->text, stalledLine);
    EXPECT_GE(line->at, AnswerMs);
    EXPECT_LT(text.ended, line->at + AnswerMs / 2) << "the stuck reader holds no output open";
    for (auto before = text.lines.begin(); before != line; before++)
        EXPECT_LT(before->at, AnswerMs / 2) << before->text;
    std::vector<std::string> lines;
    for (const TimedLine &each : text.lines)
        lines.push_back(each.text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), DiskLine(other)), lines.end());
    EXPECT_EQ(text.exitCode, 0);
    ASSERT_EQ(json.lines.size(), 1u);
    EXPECT_LT(json.ended, 2 * AnswerMs);
    Json scan = MustParse(json.lines[0].text + "\n");
    EXPECT_EQ(Rendered(DiskObject(scan, stalled.path)), NoRecords(message).json);
    EXPECT_EQ(DiskObject(scan, stalled.path)["bytes"].number, int64_t(sample.bytes.size()));
    EXPECT_EQ(json.exitCode, 0);
    ExpectUntouched(scratch, other);
}

class WrongScan
    : public testing::TestWithParam<std::pair<std::vector<std::string>, std::string>> {};

// Nothing is read, and no file is made.
TEST_P(WrongScan, IsAUsageError)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    Outcome run = RunShow(scratch, GetParam().first);

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pelmora-show: " + GetParam().second + "; see pelmora-show --help\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(scratch.Exists("saved"));
}

INSTANTIATE_TEST_SUITE_P(Words, WrongScan, testing::Values(
    std::make_pair(std::vector<std::string>{"--scan", "Linux"}, "--scan takes no SELECTION: Linux"),
    std::make_pair(std::vector<std::string>{"--scan", "--json", "--", "3"},
                   "--scan takes no SELECTION: 3"),
    std::make_pair(std::vector<std::string>{"--json", "--scan", "-h"},
                   "--scan takes no SELECTION: -h"),
    std::make_pair(std::vector<std::string>{"--scan", "--save", "saved"}, "--scan takes no --save"),
    std::make_pair(std::vector<std::string>{"--save", "saved", "--scan", "/Next"},
                   "--scan takes no --save")));

TEST(ScanOptions, AreInTheHelp)
{
    Scratch scratch;

    Outcome help = RunShow(scratch, {"--help"});

    EXPECT_NE(help.out.find("\n  or:  pelmora-show --scan [--json]\n"), std::string::npos);
    EXPECT_NE(help.out.find("\n  --scan "), std::string::npos);
    EXPECT_NE(help.out.find("With --scan: 0 when a disk holds\nthe records, 4 when none does."),
              std::string::npos)
        << help.out;
}

struct Partitions {
    std::string name;
    std::string text;  // of /proc/partitions
    // Its devices in /sys/dev/block, "major:minor", and a partition's with
    // "/partition" after it; none: sysfs is not mounted.
    std::vector<std::string> sysDevBlock;
    std::vector<std::string> disks;  // as listed
    int skipped;
};

void PrintTo(const Partitions &partitions, std::ostream *out)
{
    *out << partitions.name;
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
    for (const std::string &device : partitions.sysDevBlock) {
        std::string number = device.substr(0, device.find('/'));
        fs::create_directories(scratch.Path("block/" + number));
        if (number != device)
            scratch.Write("block/" + device, "1\n");
    }
    std::string sysDevBlock = scratch.Path("block");
    static DiskList list;
    list = DiskList{};

    size_t taken = AddDisks(partitions.text.data(), partitions.text.size(), true,
                            partitions.sysDevBlock.empty() ? nullptr : sysDevBlock.c_str(), &list);

    EXPECT_EQ(taken, partitions.text.size());
    std::vector<std::string> names;
    for (int disk = 0; disk < list.count; disk++)
        names.push_back(list.disks[disk].name);
    EXPECT_EQ(names, partitions.disks);
    EXPECT_EQ(list.skipped, partitions.skipped);
}

const std::string Longest(DiskNameChars, 'x');
const std::string TooLong(DiskNameChars + 1, 'y');

INSTANTIATE_TEST_SUITE_P(Machines, ProcPartitions, testing::Values(
    Partitions{"WholeDisks", Machine, MachineDevices, {"sda", "cciss/c0d0", "sr0"}, 0},
    Partitions{"WithoutSysfs", Machine, {},
               {"sda", "sda1", "cciss/c0d0", "cciss/c0d0p1", "sr0"}, 0},
    // By the number, whatever the name: a disk whose name ends in a digit,
    // a partition whose name does not; a device that has gone from sysfs.
    Partitions{"ByNumberNotName",
               Header + "8 16 100 sdb1\n259 5 100 nvme0n1\n8 32 100 gone\n",
               {"8:16", "259:5/partition"}, {"sdb1"}, 0},
    Partitions{"NoLineEndAtTheEnd", Header + "8 0 100 sda\n8 16 100 sdb", {"8:0", "8:16"},
               {"sda", "sdb"}, 0},
    Partitions{"MoreThanFit", ManyDisks(MostDisks + 6), Named(MostDisks + 6, "8:"),
               Named(MostDisks), 6},
    // Only a whole disk with a longer name counts as skipped.
    Partitions{"LongestNames",
               Header + "8 0 100 " + Longest + "\n8 1 100 " + TooLong + "\n8 16 100 " +
                   TooLong + "\n",
               {"8:0", "8:1/partition", "8:16"}, {Longest}, 1},
    Partitions{"NoEntries", "major minor  #blocks  name\n\n8 0 sda\nsda 8 0 100\n", {"8:0"},
               {}, 0}),
    [](const testing::TestParamInfo<Partitions> &info) { return info.param.name; });

// Read a chunk at a time: a line is taken only once its end has come.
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
}

}  // namespace
