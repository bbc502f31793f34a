// SPDX-License-Identifier: MIT
// Every way a run can fail, each on a run that would otherwise restart the
// machine: one message, its exit code, no shutdown command, and the image
// as it was wherever nothing was written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "harness.h"

namespace {

// One test body runs every row of the tables below. It writes a good image to the scratch
// directory, lets the row's prepare step spoil it, snapshots disk.img, runs pelmora in the sandbox
// with fake shutdown commands, and compares the result with the row. Since the snapshot follows
// prepare, a row that swaps the disk is judged against its own image. The Disk value says whether
// the run leaves that snapshot alone, stores the whole selection or gets only its first bytes out.
enum class Disk { Untouched, Selected, FirstBytesWritten };

struct Failure {
    std::string name;
    std::vector<std::string> args;
    std::function<void(const Scratch &)> prepare;
    RunOptions options;
    std::string message;
    int exitCode;
    Disk disk = Disk::Untouched;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the object.
void PrintTo(const Failure &failure, std::ostream *out)
{
    *out << failure.name;
}

class FailureCase : public testing::TestWithParam<Failure> {};

TEST_P(FailureCase, SaysSoAndRestartsNothing)
{
    REQUIRE_SANDBOX();
    const Failure &failure = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    failure.prepare(scratch);
    Bytes before = scratch.Disk();
    Shutdowns fakes;
    RunOptions options = failure.options;
    options.sandbox = &fakes;

    Outcome run = RunPelmora(scratch, failure.args, options);

    ASSERT_TRUE(run.ran);
    // The newline that opens the output is added here, so rows leave it out; Usage starts with one
    // of its own, hence substr(1) in the tables.
    EXPECT_EQ(run.out, "\n" + failure.message);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, failure.exitCode);
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
    // Worked out for every row, but compared only in the Write rows, which keep the default image
    // that image.embrl belongs to.
    Bytes selected = Selected(before, image.embrl, 255, "Linux", "");
    Bytes expected = failure.disk == Disk::Selected ? selected : before;
    if (failure.disk == Disk::FirstBytesWritten) {
        // With a limit of 1000, bytes 0 to 999 come from the selected image and the rest stays as
        // it was.
        size_t written = size_t(failure.options.fileSizeLimit);
        std::copy(selected.begin(), selected.begin() + long(written), expected.begin());
    }
    EXPECT_EQ(scratch.Disk(), expected);
}

void Nothing(const Scratch &) {}

std::function<void(const Scratch &)> DriveMap(const std::string &text)
{
    // Captures a copy of text, because the temporary string passed in is gone by the time the test
    // calls this.
    return [=](const Scratch &scratch) { scratch.Write("drvmap.inf", text); };
}

std::function<void(const Scratch &)> DiskOf(const Records &records, uint32_t sectors = ImageSectors)
{
    return [=](const Scratch &scratch) { scratch.Disk(BuildImage(records, sectors).bytes); };
}

void MakeDirectory(const Scratch &scratch, const std::string &name)
{
    // The scratch directory already holds a drvmap.inf file, and create_directory would fail on
    // it.
    std::filesystem::remove(scratch.Path(name));
    std::filesystem::create_directory(scratch.Path(name));
}

const std::vector<std::string> Linux = {"Linux"};
const char *const NoDevice = "Unable to open device.\n";
const char *const Conflict = "The /run and /ims switches cannot be used together.";

INSTANTIATE_TEST_SUITE_P(CommandLine, FailureCase, testing::Values(
    Failure{"Usage", {}, Nothing, {}, Usage.substr(1), 1},
    Failure{"BothFileSwitches", {"Linux/ims=a", "/run=b"}, Nothing, {}, Conflict, 1},
    Failure{"TooLong", {std::string(32768, 'x')}, Nothing, {},
            "The command line is too long.\n", 1}));

// Words that ask about pelmora itself: answered before drvmap.inf or the
// disk is looked at, and never a restart.
const std::string UnknownOption = ": pelmora's switches are /noreboot, /ims= and /run=.\n";

// LongOptionCut passes 47 characters, two dashes and 45 letters, and expects the message to quote
// the first 40, so 38 letters remain.
INSTANTIATE_TEST_SUITE_P(HelpWords, FailureCase, testing::Values(
    Failure{"DashH", {"-h"}, Nothing, {}, Usage.substr(1), 0},
    Failure{"DoubleDashHelp", {"--help"}, Nothing, {}, Usage.substr(1), 0},
    Failure{"DashQuestionMark", {"-?"}, Nothing, {}, Usage.substr(1), 0},
    Failure{"SlashQuestionMark", {"/?"}, Nothing, {}, Usage.substr(1), 0},
    Failure{"DashV", {"-V"}, Nothing, {}, "pelmora " PELMORA_VERSION "\n", 0},
    Failure{"DoubleDashVersion", {"--version"}, Nothing, {}, "pelmora " PELMORA_VERSION "\n", 0},
    Failure{"GNUStyleSwitch", {"--noreboot", "3"}, Nothing, {},
            "Unknown option --noreboot" + UnknownOption, 1},
    Failure{"HelpWithMore", {"--help", "/noreboot"}, Nothing, {},
            "Unknown option --help" + UnknownOption, 1},
    Failure{"DoubleDashAlone", {"--"}, Nothing, {}, "Unknown option --" + UnknownOption, 1},
    Failure{"LongOptionCut", {"--" + std::string(45, 'o'), "Linux"}, Nothing, {},
            "Unknown option --" + std::string(38, 'o') + UnknownOption, 1}));

// The sandbox runs as root, whom file modes would not stop. So the unreadable map is a directory,
// and the read-only disk is made so by a mount.
INSTANTIATE_TEST_SUITE_P(Device, FailureCase, testing::Values(
    Failure{"DriveMapMissing", Linux,
            [](const Scratch &s) { std::filesystem::remove(s.Path("drvmap.inf")); }, {},
            NoDevice, 2},
    Failure{"DriveMapUnreadable", Linux, [](const Scratch &s) { MakeDirectory(s, "drvmap.inf"); },
            {}, NoDevice, 2},
    Failure{"DriveMapEmpty", Linux, DriveMap(""), {}, NoDevice, 2},
    Failure{"DeviceMissing", Linux, DriveMap("80=absent.img\n"), {}, NoDevice, 2},
    Failure{"DeviceIsADirectory", Linux,
            [](const Scratch &s) {
                MakeDirectory(s, "dir");
                s.Write("drvmap.inf", "80=dir\n");
            },
            {}, NoDevice, 2},
    Failure{"DeviceReadOnly", Linux, Nothing, {.readOnly = {"disk.img"}}, NoDevice, 2}));

// In /proc/self/mem the offset is an address, and nothing is mapped at the lowest ones, so the
// open succeeds and the read fails. ShortRead's disk ends one sector before the read does.
INSTANTIATE_TEST_SUITE_P(Read, FailureCase, testing::Values(
    Failure{"SeekRefused", Linux,
            [](const Scratch &s) {
                // A FIFO has no file position, so seeking or reading at an offset fails with
                // ESPIPE.
                mkfifo(s.Path("fifo").c_str(), 0600);
                s.Write("drvmap.inf", "80=fifo\n");
            },
            {}, "HD Read Error\n", 3},
    Failure{"ReadError", Linux, DriveMap("80=/proc/self/mem\n"), {}, "HD Read Error\n", 3},
    Failure{"ShortRead", Linux, DiskOf({}, embr::SectorsRead - 1), {}, "HD Read Error\n", 3}));

// Forty parm bytes are too few even though this selection has no file name. Writing one sector
// covers sector 0 alone, and the entry lies beyond it.
INSTANTIATE_TEST_SUITE_P(Records, FailureCase, testing::Values(
    Failure{"NoHeader", Linux, DiskOf({.header = 2048}), {}, "EMBR not found!\n", 4},
    Failure{"ParmStringTooSmall", Linux, DiskOf({.mdt = {{true, 40}}}), {},
            "EMBRL parm string is too small!\n", 4},
    Failure{"EntryOutsideTheWrite", Linux, DiskOf({.sectorsToWrite = 1}), {},
            "EMBRL entry lies outside the sectors to write!\n", 4}));

// A limit of 0 refuses the first byte, so the disk is untouched. When fsync fails the data has
// already been written, so the disk holds the full selection although the run reports an error.
INSTANTIATE_TEST_SUITE_P(Write, FailureCase, testing::Values(
    Failure{"WriteRefused", Linux, Nothing, {.fileSizeLimit = 0}, "HD Write Error\n", 5},
    Failure{"ShortWrite", Linux, Nothing, {.fileSizeLimit = 1000}, "HD Write Error\n", 5,
            Disk::FirstBytesWritten},
    Failure{"FsyncFails", Linux, Nothing, {.failFsync = true}, "HD Write Error\n", 5,
            Disk::Selected}));

}  // namespace
