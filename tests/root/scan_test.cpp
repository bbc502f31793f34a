// SPDX-License-Identifier: MIT
// pelmora-show --scan on loop devices made from test images, each run in a
// mount namespace whose /proc/partitions lists the test's disks only: the
// verdict for each, the drvmap.inf line, the udev rule from udev's database
// or why there is none, a disk in use, disks that do not answer, any number
// of disks, a scan that fails, and that the scan opens every disk for
// reading only and writes nothing but its output. The list's own cases are
// in units/disklist_test.cpp.
#include <fcntl.h>
#include <grp.h>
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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disklist.h"
#include "fixtures.h"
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
const std::vector<std::string> TopKeys = {"disks", "disks_skipped", "error", "drive_map_line",
                                          "udev_rule", "udev_rule_reason"};
constexpr char NotOneDisk[] = "not exactly one disk holds the records";

// What the scan must say of one image: the text after "bytes: ", and the
// JSON members from "records" on, each as "key=value" with null for null.
struct Verdict {
    std::string text;
    std::string json;
};

// A descriptor, closed when it goes.
struct Held {
    Held() = default;
    Held(Held &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Held &operator=(Held &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Held() { Close(); }
    void Close()
    {
        if (fd != -1)
            close(fd);
        fd = -1;
    }
    int fd = -1;
};

// An image file in the scratch directory and the loop device made from it,
// which the kernel clears once the test has gone, however it ends.
struct TestDisk {
    std::string file;
    Bytes bytes;
    Verdict verdict;
    Held held;  // closed after the device is detached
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
    disk.held.fd = HoldUntilClosed(disk.loop->path);
    ASSERT_NE(disk.held.fd, -1) << disk.loop->path;
}

// After the device is gone, the file is as it was written, its time too.
void ExpectUntouched(const Scratch &scratch, TestDisk &disk)
{
    ASSERT_TRUE(disk.loop->Detach());
    disk.held.Close();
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

struct OwnDev;
std::string MakeOwnDev(const OwnDev &dev);

// What a run of the scan sees of the machine, in a mount namespace of its
// own: a /proc/partitions that lists the devices given and nothing else of
// the machine, after lines of the test's own; where asked, a directory of
// the test's in place of /sys/dev/block, a /dev and /run of its own, no
// /proc at all, or another user than root.
struct View {
    std::vector<std::string> devices = {};  // listed as the kernel lists them
    std::string before = "";                // lines listed before them
    std::string sysDevBlock = "";           // put on /sys/dev/block, or empty
    std::string devDirectory = "";          // put on /dev, or empty
    const OwnDev *dev = nullptr;
    bool noProc = false;
    uid_t user = 0;
};

std::vector<std::string> Devices(const std::vector<const TestDisk *> &disks)
{
    std::vector<std::string> devices;
    for (const TestDisk *disk : disks)
        devices.push_back(disk->loop->path);
    return devices;
}

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// "major minor #blocks name", from sysfs.
std::string PartitionsLine(const std::string &device)
{
    std::string name = device.substr(std::string("/dev/").size());
    std::string number = FirstLine(ReadText("/sys/block/" + name + "/dev"));
    std::replace(number.begin(), number.end(), ':', ' ');
    unsigned long long sectors = 0;
    (void)sscanf(ReadText("/sys/block/" + name + "/size").c_str(), "%llu", &sectors);
    char blocks[32];
    snprintf(blocks, sizeof blocks, " %llu ", sectors / 2);
    return number.append(blocks).append(name).append("\n");
}

const std::string PartitionsHeader = "major minor  #blocks  name\n\n";

std::string Failed(const std::string &what)
{
    return what + ": " + strerror(errno);
}

bool Bind(const std::string &from, const char *to)
{
    return mount(from.c_str(), to, nullptr, MS_BIND, nullptr) == 0;
}

// /proc as where it is not mounted, but for the process's own directory,
// which a sanitizer's runtime reads: a tmpfs with links into a procfs
// beside it.
bool ProcWithoutPartitions()
{
    std::string own = std::to_string(getpid());
    return mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") == 0 &&
           mkdir("/proc/.host", 0755) == 0 && mount("proc", "/proc/.host", "proc", 0, nullptr) == 0 &&
           symlink(".host/self", "/proc/self") == 0 &&
           symlink((".host/" + own).c_str(), ("/proc/" + own).c_str()) == 0;
}

// In a child process, before the scan starts: the view made, or why not.
std::string EnterView(const Scratch &scratch, const View &view)
{
    std::string partitions = scratch.Path("partitions." + std::to_string(getpid()));
    std::string text = PartitionsHeader + view.before;
    for (const std::string &device : view.devices)
        text += PartitionsLine(device);
    scratch.Write(partitions.substr(scratch.dir.size() + 1), text);
    chmod(partitions.c_str(), 0644);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failed("a mount namespace");
    if (!Bind(partitions, PartitionsFile))
        return Failed("a /proc/partitions of its own");
    if (!view.sysDevBlock.empty() && !Bind(view.sysDevBlock, SysDevBlock))
        return Failed("a /sys/dev/block of its own");
    if (!view.devDirectory.empty() && !Bind(view.devDirectory, "/dev"))
        return Failed("a /dev of its own");
    if (view.dev != nullptr)
        if (std::string why = MakeOwnDev(*view.dev); !why.empty())
            return why;
    if (view.noProc && !ProcWithoutPartitions())
        return Failed("a /proc without partitions");
    if (view.user != 0 && (setgroups(0, nullptr) != 0 || setresgid(view.user, view.user, view.user) != 0 ||
                           setresuid(view.user, view.user, view.user) != 0))
        return Failed("another user");
    return "";
}

constexpr int ViewRefused = 125;  // the exit code where the view cannot be made

// In a child process: the view, then program with words, its output to out
// and its errors to err.
[[noreturn]] void ExecInView(const Scratch &scratch, const View &view, int out, int err,
                             const std::string &program, const std::vector<std::string> &words)
{
    // Opened while still root: the build may lie where the other user
    // cannot look up its path, as in a package build's private directory.
    int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why = EnterView(scratch, view);
    if (!why.empty()) {
        (void)!write(out, why.data(), why.size());
        _exit(ViewRefused);
    }
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(view.user != 0 ? "/" : scratch.dir.c_str()) != 0)
        _exit(126);
    if (view.user == 0 || binary == -1)
        ExecWords(program, words);
    std::vector<std::string> copy = words;
    std::vector<char *> argv;
    for (std::string &word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    fexecve(binary, argv.data(), environ);
    _exit(126);
}

std::vector<std::string> ShowWords(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"pelmora-show"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// pelmora-show (or program with words before its own) in the view; a
// view that cannot be made fails the test.
Outcome RunInView(const Scratch &scratch, const View &view, const std::vector<std::string> &args,
                  const std::vector<std::string> &wrapper = {})
{
    Outcome outcome;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return outcome;
    std::vector<std::string> words = ShowWords(args);
    std::string program = ShowUnderTest();
    if (!wrapper.empty()) {
        words[0] = program;
        words.insert(words.begin(), wrapper.begin(), wrapper.end());
        program = Tool(wrapper[0]);
    }
    pid_t child = fork();
    if (child == 0)
        ExecInView(scratch, view, out[1], err[1], program, words);
    close(out[1]);
    close(err[1]);
    int status = 0;
    outcome.out = ReadUntilEnded(child, out[0], &status);
    char bytes[4096];
    for (ssize_t got; (got = read(err[0], bytes, sizeof bytes)) > 0;)
        outcome.err.append(bytes, size_t(got));
    close(err[0]);
    outcome.ran = WIFEXITED(status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_NE(outcome.exitCode, ViewRefused) << outcome.out;
    return outcome;
}

void ExpectScan(const Scratch &scratch, const std::vector<const TestDisk *> &disks)
{
    View view = {Devices(disks)};
    Outcome text = RunInView(scratch, view, {"--scan"});
    Outcome json = RunInView(scratch, view, {"--scan", "--json"});

    for (const TestDisk *disk : disks)
        EXPECT_EQ(LineOf(text.out, disk->loop->path), DiskLine(*disk));
    ExpectSummary(text);
    ExpectJSON(MustParse(json.out), disks);
    EXPECT_EQ(json.err, "");
}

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

struct LockCase {
    std::string name;
    int lock;
    bool inUse;  // else its records are found
};

void PrintTo(const LockCase &held, std::ostream *out)
{
    *out << held.name;
}

class ScanLockedDisk : public testing::TestWithParam<LockCase> {};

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
        LockHolder lock(held.loop->path, GetParam().lock);
        ASSERT_TRUE(lock.locked);

        ExpectScan(scratch, {&held, &other});
    }
    ExpectUntouched(scratch, held);
    ExpectUntouched(scratch, other);
}

INSTANTIATE_TEST_SUITE_P(Locks, ScanLockedDisk, testing::Values(
    LockCase{"Exclusive", LOCK_EX, true},
    LockCase{"Shared", LOCK_SH, false}),
    [](const testing::TestParamInfo<LockCase> &info) { return info.param.name; });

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
    uid_t owner = 0;  // of the node, mode 0600
};

struct UdevEntry {
    const TestDisk *disk;
    std::string text;  // Unreadable: a directory in its place
};

const std::string Unreadable = "<a directory>";

constexpr char UdevData[] = "/run/udev/data";
constexpr char OldUdevData[] = "/dev/.udev/db";  // of udev before 174

struct OwnDev {
    std::vector<Node> nodes;
    std::vector<std::pair<std::string, const TestDisk *>> links;  // by-id name, target
    std::string database = UdevData;  // where udev's database is, or empty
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
    if (mknod(path, node.type | 0600, device) != 0 || chown(path, node.owner, node.owner) != 0)
        return Failed("no node " + node.disk->loop->path);
    return "";
}

std::string MakeDatabase(const OwnDev &dev)
{
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return Failed("a tmpfs on /run");
    if (dev.database.empty())
        return "";
    std::error_code error;
    if (!fs::create_directories(dev.database, error))
        return "no " + dev.database + ": " + error.message();
    for (const UdevEntry &entry : dev.udev) {
        std::string path = dev.database + "/b" + DeviceNumber(*entry.disk);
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
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 || mkdir("/dev/disk", 0755) != 0 ||
        mkdir("/dev/disk/by-id", 0755) != 0)
        return Failed("a /dev of its own");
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

// The view of the disks that have nodes in dev.
View OwnView(const OwnDev &dev)
{
    View view;
    for (const Node &node : dev.nodes)
        view.devices.push_back(node.disk->loop->path);
    view.dev = &dev;
    return view;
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
    scan->text = RunInView(scratch, OwnView(dev), {"--scan"});
    if (scan->text.exitCode == ViewRefused)
        return scan->text.out;
    Outcome json = RunInView(scratch, OwnView(dev), {"--json", "--scan"});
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
                  {{"ata-PELMORA_Test_Disk_0001", &sample}}, "", {}};
    OwnScan scan;

    REQUIRE_AVAILABLE("a mount namespace", ScanOwnDev(scratch, dev, &scan));

    EXPECT_EQ(scan.text.exitCode, 0) << scan.text.out;
    ExpectLines(scan.text.out, {&sample, &zeroed, &stale, &terminal, &fifo},
                "drvmap.inf line: 80=" + sample.loop->path + "\n" +
                    "no udev rule: no udev database in /run/udev/data or /dev/.udev/db\n");
    ExpectJSON(scan.json, {&sample, &zeroed, &stale, &terminal, &fifo});
    EXPECT_EQ(scan.json["udev_rule_reason"].text, "no udev database in /run/udev/data or /dev/.udev/db");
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
    OwnDev dev = {{{&first, S_IFBLK}, {&second, S_IFBLK}}, {}, UdevData,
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

// 100 loop devices listed before the disk, more than any batch of disks
// and than the readers at once: every one is looked at, in the order of
// the list, and the disk after them is found. None of them has a node
// here, as none is attached.
TEST(ScanOwnDev, LooksAtEveryDiskHoweverManyComeBefore)
{
    REQUIRE_LOOP_DEVICES();
    Scratch scratch;
    TestDisk sample = SampleDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    OwnDev dev = {{{&sample, S_IFBLK}}, {}, UdevData, {}};
    View view = OwnView(dev);
    view.sysDevBlock = scratch.Path("block");
    fs::create_directories(view.sysDevBlock + "/" + DeviceNumber(sample));
    std::string expected;
    for (int loop = 0; loop < 100; loop++) {
        std::string minor = std::to_string(1000 + loop), name = "loop" + minor;
        view.before += "   7     " + minor + "        100 " + name + "\n";
        fs::create_directories(view.sysDevBlock + "/7:" + minor);
        expected += "/dev/" + name + ": 102400 bytes: Unable to open device. (No such file or "
                    "directory)\n";
    }
    expected += DiskLine(sample) + "\ndrvmap.inf line: 80=" + sample.loop->path +
                "\nno udev rule: udev knows no ID_SERIAL for this disk\n";

    Outcome text = RunInView(scratch, view, {"--scan"});
    Outcome json = RunInView(scratch, view, {"--scan", "--json"});

    EXPECT_EQ(text.out, expected);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.exitCode, 0);
    Json scan = MustParse(json.out);
    ASSERT_EQ(scan["disks"].items.size(), 101u);
    EXPECT_EQ(scan["disks"].items[100]["device"].text, sample.loop->path);
    EXPECT_EQ(Member(scan["drive_map_line"]), "80=" + sample.loop->path);
    EXPECT_EQ(json.exitCode, 0);
    ExpectUntouched(scratch, sample);
}

struct ScanFailure {
    std::string name;
    bool noProc;
    uid_t user;
    bool readable;  // the user may read the disk with the records
    std::string verdict;  // after "drvmap.inf line: "; "%s": the disk's node
    std::string error;    // in the JSON, or empty for null
    int exitCode;
};

void PrintTo(const ScanFailure &failure, std::ostream *out)
{
    *out << failure.name;
}

class ScanThatFails : public testing::TestWithParam<ScanFailure> {};

constexpr char NotLooked[] = "the disks could not be looked at";
constexpr char NeedsRoot[] = "no disk could be read for lack of permission; the scan needs root";
constexpr char NoPartitions[] = "cannot read /proc/partitions: No such file or directory";
constexpr uid_t Nobody = 65534;

// A scan that could not list the disks, or could read none of them for
// lack of permission, fails with its own exit code and says why where the
// drvmap.inf line stands, never that no disk holds the records; as another
// user who may read the disk with the records it is found as ever.
TEST_P(ScanThatFails, WithTheReasonOnTheVerdictLine)
{
    REQUIRE_LOOP_DEVICES();
    const ScanFailure &failure = GetParam();
    Scratch scratch;
    TestDisk sample = SampleDisk(), zeroed = ZeroedDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, sample));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, zeroed));
    OwnDev dev = {{{&sample, S_IFBLK, nullptr, failure.readable ? failure.user : 0},
                   {&zeroed, S_IFBLK}}, {}, UdevData, {}};
    View view = OwnView(dev);
    view.noProc = failure.noProc;
    view.user = failure.user;
    std::string denied = "Unable to open device. (Permission denied)";
    if (failure.user != 0)
        zeroed.verdict = NoRecords(denied);
    if (failure.user != 0 && !failure.readable)
        sample.verdict = NoRecords(denied);
    std::string verdict = failure.verdict;
    if (size_t node = verdict.find("%s"); node != std::string::npos)
        verdict.replace(node, 2, sample.loop->path);
    std::string expected = failure.noProc ? "" : DiskLine(sample) + "\n" + DiskLine(zeroed) + "\n";
    expected += "drvmap.inf line: " + verdict + "\nno udev rule: " +
                (failure.error.empty() ? "udev knows no ID_SERIAL for this disk" : NotLooked) + "\n";

    Outcome text = RunInView(scratch, view, {"--scan"});
    Outcome json = RunInView(scratch, view, {"--scan", "--json"});

    EXPECT_EQ(text.out, expected);
    EXPECT_EQ(text.err, failure.noProc ? std::string("pelmora-show: ") + NoPartitions + "\n" : "");
    EXPECT_EQ(text.exitCode, failure.exitCode);
    Json scan = MustParse(json.out);
    EXPECT_EQ(scan.Keys(), TopKeys);
    EXPECT_EQ(scan["disks"].items.size(), failure.noProc ? 0u : 2u);
    EXPECT_EQ(Member(scan["error"]), failure.error.empty() ? "null" : failure.error);
    if (!failure.error.empty()) {
        EXPECT_EQ(Member(scan["drive_map_line"]), "null");
        EXPECT_EQ(Member(scan["udev_rule_reason"]), NotLooked);
    }
    EXPECT_EQ(json.exitCode, failure.exitCode);
    ExpectUntouched(scratch, sample);
    ExpectUntouched(scratch, zeroed);
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanThatFails, testing::Values(
    ScanFailure{"WithoutProc", true, 0, false, std::string("none: ") + NoPartitions,
                NoPartitions, 2},
    ScanFailure{"AsAnotherUser", false, Nobody, false, std::string("none: ") + NeedsRoot,
                NeedsRoot, 2},
    ScanFailure{"AsAnotherUserWhoMayReadTheDisk", false, Nobody, true, "80=%s", "", 0}),
    [](const testing::TestParamInfo<ScanFailure> &info) { return info.param.name; });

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
    std::string database;  // where udev's database is, or empty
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
    "this disk's ID_SERIAL holds a double quote, a backslash, a byte outside printable "
    "ASCII or one of udev's pattern characters * ? [ |, which a udev rule cannot hold as it "
    "is";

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
    UdevCase{"TheSerialOfTheDiskWithTheRecords", UdevData, SerialEntry("PELMORA_Test_Disk_0001"),
             SerialEntry("AAAA_Zero_Disk"),
             {{"wwn-0x5000c500a1b2c3d4", true}, {"scsi-SATA_PELMORA_Test_Disk_0001", true},
              {"ata-PELMORA_Test_Disk_0001", true}, {"ata-AAAA_Zero_Disk", false}},
             "PELMORA_Test_Disk_0001", "", "ata-PELMORA_Test_Disk_0001", "ata-AAAA_Zero_Disk"},
    // The link's name holds the WWN, not the serial.
    UdevCase{"OnlyAnNVMeLink", UdevData, SerialEntry("Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0N123456"),
             std::nullopt, {{"nvme-eui.0025385b71b2c3d4", true}},
             "Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0N123456", "", "nvme-eui.0025385b71b2c3d4", ""},
    UdevCase{"TheLastLineWithoutItsEnd", UdevData, "E:ID_BUS=usb\nE:ID_SERIAL=PELMORA_Last_Line",
             std::nullopt, {}, "PELMORA_Last_Line", "", "", ""},
    UdevCase{"NoSerialInTheEntry", UdevData,
             Entry("E:ID_SERIAL_SHORT=0001\nE:ID_WWN=0x5000c500a1b2c3d4\n"), std::nullopt,
             {{"wwn-0x5000c500a1b2c3d4", true}}, "", NoSerial, "wwn-0x5000c500a1b2c3d4", ""},
    UdevCase{"AnEmptySerial", UdevData, Entry("E:ID_SERIAL=\n"), std::nullopt, {}, "", NoSerial,
             "", ""},
    UdevCase{"NoEntryForTheDisk", UdevData, std::nullopt, SerialEntry("AAAA_Zero_Disk"),
             {{"ata-AAAA_Zero_Disk", false}}, "", NoSerial, "", "ata-AAAA_Zero_Disk"},
    // Whatever else keeps the entry from being read is said as it is.
    UdevCase{"AnEntryThatCannotBeRead", UdevData, Unreadable, std::nullopt, {}, "",
             "cannot read /run/udev/data/b%s: Is a directory", "", ""},
    UdevCase{"NoDatabase", "", std::nullopt, std::nullopt,
             {{"ata-PELMORA_Test_Disk_0001", true}}, "", "no udev database in /run/udev/data or /dev/.udev/db",
             "ata-PELMORA_Test_Disk_0001", ""},
    // No rule that udev would read as something else, or that the text
    // output would show escaped; JSON escapes the link's quotes.
    UdevCase{"ASerialWithQuotes", UdevData, SerialEntry("PELMORA_\"Test\"_0001"), std::nullopt,
             {{"usb-PELMORA_\"Test\"_0001-0:0", true}}, "", SerialUnfit,
             "usb-PELMORA_\"Test\"_0001-0:0", ""},
    UdevCase{"ASerialWithABackslash", UdevData, SerialEntry("PELMORA\\x20Test"), std::nullopt, {},
             "", SerialUnfit, "", ""},
    // udev takes these as a pattern, which other disks may match.
    UdevCase{"ASerialWithAStar", UdevData, SerialEntry("PELMORA*"), std::nullopt, {}, "",
             SerialUnfit, "", ""},
    UdevCase{"ASerialWithAQuestionMark", UdevData, SerialEntry("PELMORA_Disk_000?"),
             std::nullopt, {}, "", SerialUnfit, "", ""},
    UdevCase{"ASerialWithABracket", UdevData, SerialEntry("PELMORA_[Disk]"), std::nullopt, {},
             "", SerialUnfit, "", ""},
    UdevCase{"ASerialWithABar", UdevData, SerialEntry("PELMORA_A|PELMORA_B"), std::nullopt,
             {}, "", SerialUnfit, "", ""},
    // udev before 174 kept the same entries in /dev.
    UdevCase{"TheDatabaseOfAnOlderUdev", OldUdevData, SerialEntry("PELMORA_Old_Udev_0001"),
             std::nullopt, {}, "PELMORA_Old_Udev_0001", "", "", ""},
    UdevCase{"NoEntryInTheDatabaseOfAnOlderUdev", OldUdevData, std::nullopt, std::nullopt, {},
             "", NoSerial, "", ""},
    // The first by name, whichever the directory gives first.
    UdevCase{"LinksMadeInTheirOrder", UdevData, SerialEntry("PELMORA_Order"), std::nullopt,
             {{"ata-PELMORA_Order", true}, {"usb-PELMORA_Order", true}}, "PELMORA_Order", "",
             "ata-PELMORA_Order", ""},
    UdevCase{"LinksMadeInTheOtherOrder", UdevData, SerialEntry("PELMORA_Order"), std::nullopt,
             {{"usb-PELMORA_Order", true}, {"ata-PELMORA_Order", true}}, "PELMORA_Order", "",
             "ata-PELMORA_Order", ""},
    UdevCase{"ASerialWithAControlByte", UdevData, SerialEntry("PELMORA\x01Test\x7f"), std::nullopt,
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

    Outcome run = RunInView(scratch, {Devices({&sample})}, {"--scan"},
                            {"strace", "-f", "-qq", "-o", trace, "-e",
                             "trace=open,openat,creat,write,pwrite64,writev,pwritev,pipe2"});

    EXPECT_EQ(LineOf(run.out, sample.loop->path), DiskLine(sample));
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
    for (const std::string &line : Lines(run.out))
        if (line.starts_with("/dev/"))
            devices.push_back("\"" + line.substr(0, line.find(": ")) + "\"");
    EXPECT_FALSE(devices.empty()) << run.out;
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

// What the test does while the scan runs, at a moment of its own.
struct During {
    long atMs = -1;  // none where negative
    std::function<void(pid_t)> act;  // given the scan's process
};

// pelmora-show in the view, its output line by line as it comes; killed
// past limitMs.
TimedRun RunTimed(const Scratch &scratch, const View &view, const std::vector<std::string> &args,
                  long limitMs, const During &during = {})
{
    TimedRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0)
        ExecInView(scratch, view, out[1], STDERR_FILENO, ShowUnderTest(), ShowWords(args));
    close(out[1]);
    std::string pending;
    bool acted = during.atMs < 0;
    for (;;) {
        pollfd ready = {out[0], POLLIN, 0};
        long now = MillisecondsSince(start), left = limitMs - now;
        if (!acted && now >= during.atMs) {
            during.act(child);
            acted = true;
        }
        long wait = acted ? left : std::min(left, during.atMs - now);
        int polled = left > 0 ? poll(&ready, 1, int(wait)) : -1;
        if (polled == 0)
            continue;
        char bytes[4096];
        ssize_t got = polled == 1 ? read(out[0], bytes, sizeof bytes) : -1;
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

constexpr long AnswerMs = 10000;  // how long the scan waits for a disk

// The processes whose parent is pid, and the state of each ('Z': ended but
// not reaped).
std::vector<std::pair<pid_t, char>> Children(pid_t pid)
{
    std::vector<std::pair<pid_t, char>> children;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = ReadText("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.emplace_back(pid_t(std::stoi(name)), state);
    }
    return children;
}

// Whether another program can take the exclusive lock on device, as it
// can once no reader of the scan holds its shared one; a reader that was
// killed may take a moment to end.
bool ExclusiveLockFree(const std::string &device)
{
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    bool free = false;
    for (int attempt = 0; fd != -1 && !free && attempt < 30; attempt++) {
        free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!free)
            usleep(100 * 1000);
    }
    if (fd != -1)
        close(fd);
    return free;
}

// A node in directory for each device, with its name and number.
void MakeNodes(const std::string &directory, const std::vector<std::string> &devices)
{
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0) << directory;
    for (const std::string &device : devices) {
        struct stat status = {};
        ASSERT_EQ(stat(device.c_str(), &status), 0) << device;
        std::string node = directory + device.substr(4);
        ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev), 0) << node;
    }
}

std::string StalledLine(const StalledDisk &stalled, size_t bytes, const std::string &reason)
{
    return stalled.path + ": " + std::to_string(bytes) + " bytes: HD Read Error (" + reason + ")";
}

constexpr char NoAnswer[] = "the disk did not answer within 10 seconds";

// Three loop devices over files whose servers stop answering, between two
// that answer: the three are read side by side, so that the scan waits one
// bound for them together, and each reader that missed it is killed (its
// shared lock goes with it). Each line goes out in the order of the list
// as soon as it is known: the first disk's at once, the last answering
// one's right after the stalled disk before it. Meanwhile the scan leaves
// no ended reader unreaped. A stalled disk's size is what /proc/partitions
// says, as the device could not be asked.
TEST(ScanStalledDisk, AreWaitedForTogetherWhileTheOthersAreListed)
{
    REQUIRE_AVAILABLE("a stalled disk", StalledDisksUnavailable());
    Scratch scratch;
    TestDisk sample = SampleDisk(), first = SampleDisk("first.img"), last = ZeroedDisk();
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, first));
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, last));
    std::vector<std::unique_ptr<StalledDisk>> stalled;
    for (const char *served : {"served1", "served2", "served3"}) {
        fs::create_directory(scratch.Path(served));
        stalled.push_back(std::make_unique<StalledDisk>(sample.bytes, scratch.Path(served)));
        REQUIRE_AVAILABLE("a FUSE file system", stalled.back()->error);
        ASSERT_TRUE(stalled.back()->Stall());
    }
    View view = {{first.loop->path, stalled[0]->path, stalled[1]->path, last.loop->path,
                  stalled[2]->path}};
    // Nodes of the test's own, whose locks no other program's scan takes.
    view.devDirectory = scratch.Path("dev");
    ASSERT_NO_FATAL_FAILURE(MakeNodes(view.devDirectory, view.devices));
    std::vector<std::pair<pid_t, char>> children;
    During look = {AnswerMs / 2, [&](pid_t scan) { children = Children(scan); }};

    TimedRun text = RunTimed(scratch, view, {"--scan"}, 3 * AnswerMs, look);

    ASSERT_GE(text.lines.size(), 5u);
    for (size_t line = 0; line < 5; line++)
        EXPECT_TRUE(text.lines[line].text.starts_with(view.devices[line] + ": "))
            << text.lines[line].text;
    EXPECT_EQ(text.lines[0].text, DiskLine(first));
    EXPECT_LT(text.lines[0].at, AnswerMs / 2);
    for (size_t line : {1, 2, 4}) {
        EXPECT_EQ(text.lines[line].text,
                  StalledLine(*stalled[line == 4 ? 2 : line - 1], sample.bytes.size(), NoAnswer));
        EXPECT_GE(text.lines[line].at, AnswerMs);
        EXPECT_LT(text.lines[line].at, AnswerMs + AnswerMs / 4) << "one bound for all";
    }
    EXPECT_EQ(text.lines[3].text, DiskLine(last));
    EXPECT_LT(text.lines[3].at, text.lines[2].at + AnswerMs / 10);
    EXPECT_LT(text.ended, AnswerMs + AnswerMs / 4) << "the stuck readers hold no output open";
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(children.size(), 3u) << "a reader for each stalled disk, side by side";
    for (const auto &[pid, state] : children)
        EXPECT_NE(state, 'Z') << pid << " is left unreaped";
    for (const auto &disk : stalled)
        EXPECT_TRUE(ExclusiveLockFree(view.devDirectory + disk->path.substr(4)))
            << disk->path << ": its reader still runs";

    TimedRun json = RunTimed(scratch, view, {"--scan", "--json"}, 3 * AnswerMs);

    ASSERT_EQ(json.lines.size(), 1u);
    EXPECT_LT(json.ended, AnswerMs + AnswerMs / 4);
    Json scan = MustParse(json.lines[0].text + "\n");
    for (const auto &disk : stalled) {
        EXPECT_EQ(Rendered(DiskObject(scan, disk->path)),
                  NoRecords(std::string("HD Read Error (") + NoAnswer + ")").json);
        EXPECT_EQ(DiskObject(scan, disk->path)["bytes"].number, int64_t(sample.bytes.size()));
    }
    EXPECT_EQ(json.exitCode, 0);
    ExpectUntouched(scratch, first);
    ExpectUntouched(scratch, last);
}

// A reader that ends without an answer (here killed by the test while its
// disk stalls) is told at once, not at the bound: the scan holds no write
// end of its pipe.
TEST(ScanStalledDisk, AReaderThatEndsWithoutAnAnswerIsToldAtOnce)
{
    REQUIRE_AVAILABLE("a stalled disk", StalledDisksUnavailable());
    Scratch scratch;
    TestDisk sample = SampleDisk(), other = SampleDisk("other.img");
    ASSERT_NO_FATAL_FAILURE(Attach(scratch, other));
    fs::create_directory(scratch.Path("served"));
    StalledDisk stalled(sample.bytes, scratch.Path("served"));
    REQUIRE_AVAILABLE("a FUSE file system", stalled.error);
    ASSERT_TRUE(stalled.Stall());
    View view = {{stalled.path, other.loop->path}};
    size_t killed = 0;
    auto kill = [&](pid_t scan) {
        for (const auto &[pid, state] : Children(scan))
            killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
    };
    constexpr long KillMs = 1000;

    TimedRun text = RunTimed(scratch, view, {"--scan"}, 3 * AnswerMs, {KillMs, kill});

    EXPECT_EQ(killed, 1u);
    ASSERT_EQ(text.lines.size(), 4u);
    EXPECT_EQ(text.lines[0].text, StalledLine(stalled, sample.bytes.size(),
                                              "the disk's reader ended without an answer"));
    EXPECT_GE(text.lines[0].at, KillMs);
    EXPECT_LT(text.lines[0].at, KillMs + AnswerMs / 5);
    EXPECT_EQ(text.lines[1].text, DiskLine(other));
    EXPECT_EQ(text.lines[2].text, "drvmap.inf line: 80=" + other.loop->path);
    EXPECT_EQ(text.exitCode, 0);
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
    EXPECT_NE(help.out.find("With --scan: 0 when a disk holds\nthe records, 4 when none does, "
                            "2 when the disks cannot be listed or read.\n"),
              std::string::npos)
        << help.out;
}

}  // namespace
