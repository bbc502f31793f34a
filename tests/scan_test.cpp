// SPDX-License-Identifier: MIT
// pelmora-show --scan on this machine's disks and on loop devices made from
// test images: the verdict for each, the drvmap.inf line, the udev rule
// where a /dev/disk/by-id link names the disk, a disk in use, and that the
// scan opens every disk for reading only and writes nothing but its output.
// The list of disks comes from /proc/partitions, parsed on its own too.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "loop_devices.h"
#include "scan.h"
#include "show_output.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t ImageSectors = 128;
constexpr char InUse[] = "The disk is in use by another program.";
constexpr char RuleStart[] = "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL}==";
constexpr char RuleEnd[] = ", SYMLINK+=\"bootdisk\"";
constexpr char RuleTitle[] =
    "udev rule for a name that stays (/etc/udev/rules.d/61-bootdisk.rules, then "
    "80=/dev/bootdisk):\n";

const std::vector<std::string> DiskKeys = {"device",       "bytes", "records",
                                           "message",      "embrl_sector", "code",
                                           "meaning",      "identity",     "file_name"};
const std::vector<std::string> TopKeys = {"disks", "disks_skipped", "drive_map_line",
                                          "udev_rule"};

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
             const std::string &fileName, uint32_t *sector)
{
    Image image = BuildImage(records, ImageSectors);
    *sector = image.embrl / embr::SectorBytes;
    return Selected(image.bytes, image.embrl, code, identity.c_str(), fileName.c_str());
}

// The sample of the demo: entry 2 stored, in sector 1 as 512-byte sectors.
TestDisk SampleDisk()
{
    uint32_t sector;
    Bytes bytes = Stored({}, 2, "Windows 98 SE", "", &sector);
    std::string at = std::to_string(sector);
    return Made("sample.img", bytes,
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
// where the one disk with the records has a by-id link.
void ExpectSummary(const Outcome &run)
{
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> found = Found(lines);
    auto disk = [](const std::string &line) { return line.starts_with("/dev/"); };
    auto summary = std::find_if_not(lines.begin(), lines.end(), disk);
    ASSERT_NE(summary, lines.end()) << run.out;
    EXPECT_EQ(*summary, DriveMapLine(found));
    size_t after = size_t(lines.end() - summary) - 1;
    EXPECT_TRUE(after == 0 || (found.size() == 1 && after == 2)) << run.out;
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
    for (size_t key = 2; key < DiskKeys.size(); key++)
        text += (key > 2 ? " " : "") + DiskKeys[key] + "=" + Member(disk[DiskKeys[key]]);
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
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, zeroed));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, large, {"-b", "4096"}));
    ASSERT_EQ(LogicalSectorSize(*large.loop), 4096u);
    scratch.Write("drvmap.inf", "80=" + zeroed.loop->path + "\n");

    ExpectScan(scratch, {&sample, &zeroed, &large});
    ExpectUntouched(scratch, large);
    ExpectScan(scratch, {&sample, &zeroed});

    ExpectUntouched(scratch, sample);
    ExpectUntouched(scratch, zeroed);
}

// Holds flock(LOCK_EX) on a device in a child process until it goes.
class HeldByAnotherProgram {
public:
    explicit HeldByAnotherProgram(const std::string &device)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
            char held = fd != -1 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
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

// One try, no waiting: the disk is listed as in use, and the others as ever.
TEST(ScanLoopDisks, ListsADiskLockedByAnotherProgramAsInUse)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk held = SampleDisk(), other = SampleDisk();
    other.file = "other.img";
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, held));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, other));
    held.verdict = NoRecords(InUse);
    {
        HeldByAnotherProgram lock(held.loop->path);
        ASSERT_TRUE(lock.locked);

        ExpectScan(scratch, {&held, &other});
    }
    ExpectUntouched(scratch, held);
    ExpectUntouched(scratch, other);
}

// A file system of this test's own on /dev, in a mount namespace of its
// own: the nodes of the loop devices, and the links in /dev/disk/by-id that
// udev would make. Every other disk has no node there and cannot be opened,
// so that the disks holding the records are known.
struct OwnDev {
    // A node of the first disk with the device number of the second: itself,
    // or another for a node left over from another boot.
    std::vector<std::pair<const TestDisk *, const TestDisk *>> nodes;
    std::vector<std::pair<std::string, const TestDisk *>> links;  // by-id name, target
};

std::string MakeOwnDev(const OwnDev &dev)
{
    std::vector<dev_t> numbers;
    for (const auto &[node, number] : dev.nodes) {
        struct stat status = {};
        if (stat(number->loop->path.c_str(), &status) != 0)
            return "no node " + number->loop->path;
        numbers.push_back(status.st_rdev);
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 || mkdir("/dev/disk", 0755) != 0 ||
        mkdir("/dev/disk/by-id", 0755) != 0)
        return std::string("a mount namespace with its own /dev: ") + strerror(errno);
    for (size_t node = 0; node < dev.nodes.size(); node++)
        if (mknod(dev.nodes[node].first->loop->path.c_str(), S_IFBLK | 0600, numbers[node]) != 0)
            return "no node for " + dev.nodes[node].first->loop->path;
    for (const auto &[name, disk] : dev.links) {
        std::string target = "../../" + disk->loop->Name(), link = "/dev/disk/by-id/" + name;
        if (symlink(target.c_str(), link.c_str()) != 0)
            return "no link " + name;
    }
    return "";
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
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (chdir(scratch.dir.c_str()) == 0)
            execv(ShowUnderTest().c_str(), argv.data());
        _exit(126);
    }
    close(out[1]);
    outcome.out = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.ran = WIFEXITED(status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string DeviceNumber(const TestDisk &disk)
{
    std::string number = ReadText("/sys/block/" + disk.loop->Name() + "/dev");
    return number.substr(0, number.find('\n'));
}

// The serial comes from udevadm where it is installed, else from the link's
// name after its bus; udevadm knows no serial of a loop device, so both give
// the link's. The wwn- link holds no serial, and sorts after ata-. A node
// that is not the kernel's disk of its name is not read.
TEST(ScanLoopDisks, NamesTheOnlyDiskWithRecordsAndItsUdevRule)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk sample = SampleDisk(), zeroed = ZeroedDisk(), stale = SampleDisk();
    stale.file = "stale.img";
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, zeroed));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, stale));
    stale.verdict =
        NoRecords("Unable to open device. (not block device " + DeviceNumber(stale) + ")");
    OwnDev dev = {{{&sample, &sample}, {&zeroed, &zeroed}, {&stale, &sample}},
                  {{"wwn-0x5000c500a1b2c3d4", &sample},
                   {"scsi-SATA_PELMORA_Test_Disk_0001", &sample},
                   {"ata-PELMORA_Test_Disk_0001", &sample},
                   {"ata-PELMORA_Zero_Disk", &zeroed}}};

    Outcome text = ScanWithOwnDev(scratch, dev, {"--scan"});
    Outcome json = ScanWithOwnDev(scratch, dev, {"--json", "--scan"});

    REQUIRE_AVAILABLE("a mount namespace", text.exitCode == OwnDevRefused ? text.out : "");
    ASSERT_EQ(text.exitCode, 0) << text.out;
    EXPECT_EQ(LineOf(text.out, sample.loop->path), DiskLine(sample));
    EXPECT_EQ(LineOf(text.out, zeroed.loop->path), DiskLine(zeroed));
    EXPECT_EQ(LineOf(text.out, stale.loop->path), DiskLine(stale));
    std::string serial = "\"PELMORA_Test_Disk_0001\"";
    std::string tail = "drvmap.inf line: 80=" + sample.loop->path + "\n" + RuleTitle + RuleStart +
                       serial + RuleEnd + "\n";
    ASSERT_GE(text.out.size(), tail.size());
    EXPECT_EQ(text.out.substr(text.out.size() - tail.size()), tail);
    ASSERT_EQ(json.exitCode, 0) << json.out;
    Json scan = MustParse(json.out);
    ExpectJSON(scan, {&sample, &zeroed, &stale});
    EXPECT_EQ(scan["drive_map_line"].text, "80=" + sample.loop->path);
    EXPECT_EQ(scan["udev_rule"].text, RuleStart + serial + RuleEnd);
    EXPECT_EQ(scan["disks_skipped"].number, 0);
    for (TestDisk *disk : {&sample, &zeroed, &stale})
        ExpectUntouched(scratch, *disk);
}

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

// Every system call the scan could write with, and every open, by every
// process it starts; the trace is checked line by line.
TEST(ScanThisMachine, OpensEveryDiskReadOnlyAndWritesOnlyItsOutput)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_AVAILABLE("strace", Tool("strace").empty() ? "strace is not installed" : "");
    Scratch scratch;
    TestDisk sample = SampleDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    std::string trace = scratch.Path("trace");

    Result run = Command({"strace", "-f", "-qq", "-o", trace, "-e",
                          "trace=open,openat,creat,write,pwrite64,writev,pwritev", ShowUnderTest(),
                          "--scan"});

    EXPECT_EQ(LineOf(run.output, sample.loop->path), DiskLine(sample));
    std::vector<std::string> opened;
    for (const std::string &line : Lines(ReadText(trace))) {
        Call call;
        if (!ParseCall(line, &call))
            continue;
        if (!Opens(call)) {
            EXPECT_TRUE(call.first == "1" || call.first == "2") << line;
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
    std::string text;                  // of /proc/partitions
    std::vector<std::string> sysBlock;  // its directories; none: sysfs is not mounted
    std::vector<std::string> disks;     // as listed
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

std::string ManyDisks(int count)
{
    std::string text = Header;
    for (int disk = 0; disk < count; disk++)
        text += "   8 " + std::to_string(disk) + " 100 d" + std::to_string(disk) + "\n";
    return text;
}

std::vector<std::string> Named(int count)
{
    std::vector<std::string> names;
    for (int disk = 0; disk < count; disk++)
        names.push_back("d" + std::to_string(disk));
    return names;
}

TEST_P(ProcPartitions, HoldTheWholeDisksOfSomeSize)
{
    const Partitions &partitions = GetParam();
    Scratch scratch;
    for (const std::string &name : partitions.sysBlock)
        fs::create_directories(scratch.Path("block/" + name));
    std::string sysBlock = scratch.Path("block");
    static DiskList list;
    list = DiskList{};

    size_t taken = AddDisks(partitions.text.data(), partitions.text.size(), true,
                            partitions.sysBlock.empty() ? nullptr : sysBlock.c_str(), &list);

    EXPECT_EQ(taken, partitions.text.size());
    std::vector<std::string> names;
    for (int disk = 0; disk < list.count; disk++)
        names.push_back(list.disks[disk].name);
    EXPECT_EQ(names, partitions.disks);
    EXPECT_EQ(list.skipped, partitions.skipped);
}

INSTANTIATE_TEST_SUITE_P(Machines, ProcPartitions, testing::Values(
    // sysfs writes the '/' of a name as '!'.
    Partitions{"WholeDisks", Machine, {"sda", "cciss!c0d0", "loop0", "sr0"},
               {"sda", "cciss/c0d0", "sr0"}, 0},
    Partitions{"WithoutSysfs", Machine, {},
               {"sda", "sda1", "cciss/c0d0", "cciss/c0d0p1", "sr0"}, 0},
    Partitions{"NoLineEndAtTheEnd", Header + "8 0 100 sda\n8 16 100 sdb", {"sda", "sdb"},
               {"sda", "sdb"}, 0},
    Partitions{"MoreThanFit", ManyDisks(MostDisks + 6), Named(MostDisks + 6), Named(MostDisks),
               6},
    Partitions{"NameTooLong", Header + "8 0 100 " + std::string(DiskNameChars + 1, 'x') + "\n",
               {}, {}, 1},
    Partitions{"NoEntries", "major minor  #blocks  name\n\n8 0 sda\nsda 8 0 100\n", {}, {}, 0}));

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
