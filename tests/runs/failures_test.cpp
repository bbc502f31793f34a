// SPDX-License-Identifier: MIT
// Every way a run can fail: one message, its exit code, no shutdown command,
// and the image as it was, also where the write failed part-way. A row runs twice:
// with /noreboot, outside the sandbox, and as a run that would otherwise
// restart the machine, inside it; a row that /noreboot would change, or
// that needs the sandbox, runs there alone. A new row goes into the list of
// its stage.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace {

struct Failure {
    std::string name;
    std::vector<std::string> args;
    Prepare prepare;
    RunOptions options;
    std::string message;
    int exitCode;
    std::string err = "";
};

// How the run is kept from restarting the machine.
enum class Guard { NoReboot, Sandbox };

struct GuardedFailure {
    Failure failure;
    Guard guard;
};

void PrintTo(const GuardedFailure &run, std::ostream *out)
{
    *out << run.failure.name << (run.guard == Guard::NoReboot ? "_NoReboot" : "_Sandbox");
}

// Each row with /noreboot outside the sandbox and as it is inside it.
std::vector<GuardedFailure> BothWays(const std::vector<Failure> &rows)
{
    std::vector<GuardedFailure> runs;
    for (const Failure &row : rows)
        for (Guard guard : {Guard::NoReboot, Guard::Sandbox})
            runs.push_back({row, guard});
    return runs;
}

std::vector<GuardedFailure> SandboxOnly(const std::vector<Failure> &rows)
{
    std::vector<GuardedFailure> runs;
    for (const Failure &row : rows)
        runs.push_back({row, Guard::Sandbox});
    return runs;
}

class FailureCase : public testing::TestWithParam<GuardedFailure> {};

TEST_P(FailureCase, SaysSoAndRestartsNothing)
{
    const auto &[failure, guard] = GetParam();
    std::vector<std::string> args = failure.args;
    RunOptions options = failure.options;
    Shutdowns fakes;
    if (guard == Guard::Sandbox) {
        REQUIRE_SANDBOX();
        options.sandbox = &fakes;
    } else {
        ASSERT_FALSE(args.empty()) << "a row without words runs in the sandbox only";
        // Joined to the last word, so that no blank enters the selection.
        args.back() += "/noreboot";
    }
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    failure.prepare(scratch);
    Bytes before = scratch.Disk();

    Outcome run = RunPelmora(scratch, args, options);

    ASSERT_TRUE(run.ran);
    ExpectNoRestart(run, failure.message, failure.exitCode, failure.err);
    // A write that failed part-way has been undone.
    EXPECT_EQ(scratch.Disk(), before);
}

void Nothing(const Scratch &) {}

const std::vector<std::string> Linux = {"Linux"};
const char *const NoDevice = "Unable to open device.\n";
const char *const Conflict = "The /run and /ims switches cannot be used together.";

INSTANTIATE_TEST_SUITE_P(CommandLine, FailureCase, testing::ValuesIn(BothWays({
    Failure{"BothFileSwitches", {"Linux/ims=a", "/run=b"}, Nothing, {}, Conflict, 1},
    Failure{"TooLong", {std::string(32768, 'x')}, Nothing, {},
            "The command line is too long.\n", 1}})));

// With /noreboot added, an empty command line would no longer be empty.
INSTANTIATE_TEST_SUITE_P(NoWords, FailureCase, testing::ValuesIn(SandboxOnly({
    Failure{"Usage", {}, Nothing, {}, Usage.substr(1), 1}})));

// Words that ask about pelmora itself: answered before drvmap.inf or the
// disk is looked at, and never a restart. With /noreboot joined to them they
// would be other command lines ("-V/noreboot" is an identity), so these run
// as they are, in the sandbox only.
const std::string UnknownOption = ": pelmora's switches are /noreboot, /ims= and /run=.\n";

INSTANTIATE_TEST_SUITE_P(HelpWords, FailureCase, testing::ValuesIn(SandboxOnly({
    Failure{"DashH", {"-h"}, Nothing, {}, Help.substr(1), 0},
    Failure{"DoubleDashHelp", {"--help"}, Nothing, {}, Help.substr(1), 0},
    Failure{"DashQuestionMark", {"-?"}, Nothing, {}, Help.substr(1), 0},
    Failure{"SlashQuestionMark", {"/?"}, Nothing, {}, Help.substr(1), 0},
    Failure{"DashV", {"-V"}, Nothing, {}, "pelmora " PELMORA_VERSION "\n", 0},
    Failure{"DoubleDashVersion", {"--version"}, Nothing, {}, "pelmora " PELMORA_VERSION "\n", 0},
    Failure{"GNUStyleSwitch", {"--noreboot", "3"}, Nothing, {},
            "Unknown option --noreboot" + UnknownOption, 1},
    Failure{"HelpWithMore", {"--help", "/noreboot"}, Nothing, {},
            "Unknown option --help" + UnknownOption, 1},
    Failure{"DoubleDashAlone", {"--"}, Nothing, {}, "Unknown option --" + UnknownOption, 1},
    Failure{"LongOptionCut", {"--" + std::string(45, 'o'), "Linux"}, Nothing, {},
            "Unknown option --" + std::string(38, 'o') + UnknownOption, 1}})));

INSTANTIATE_TEST_SUITE_P(Device, FailureCase, testing::ValuesIn(BothWays({
    Failure{"DriveMapMissing", Linux,
            [](const Scratch &s) { std::filesystem::remove(s.Path("drvmap.inf")); }, {},
            NoDevice, 2},
    Failure{"DriveMapUnreadable", Linux, [](const Scratch &s) { MakeDirectory(s, "drvmap.inf"); },
            {}, NoDevice, 2},
    Failure{"DriveMapEmpty", Linux, DriveMap(""), {}, NoDevice, 2},
    // A FIFO would wait for a writer: drvmap.inf must be a plain file.
    Failure{"DriveMapIsAFIFO", Linux,
            [](const Scratch &s) {
                std::filesystem::remove(s.Path("drvmap.inf"));
                mkfifo(s.Path("drvmap.inf").c_str(), 0600);
            },
            {}, NoDevice, 2},

    Failure{"DeviceMissing", Linux, DriveMap("80=absent.img\n"), {}, NoDevice, 2},
    Failure{"DeviceIsADirectory", Linux,
            [](const Scratch &s) {
                MakeDirectory(s, "dir");
                s.Write("drvmap.inf", "80=dir\n");
            },
            {}, NoDevice, 2}})));

// Only the sandbox mounts a file read-only: root may write any other.
INSTANTIATE_TEST_SUITE_P(ReadOnlyDevice, FailureCase, testing::ValuesIn(SandboxOnly({
    Failure{"DeviceReadOnly", Linux, Nothing, {.readOnly = {"disk.img"}}, NoDevice, 2}})));

INSTANTIATE_TEST_SUITE_P(Read, FailureCase, testing::ValuesIn(BothWays({
    Failure{"SeekRefused", Linux,
            [](const Scratch &s) {
                mkfifo(s.Path("fifo").c_str(), 0600);
                s.Write("drvmap.inf", "80=fifo\n");
            },
            {}, "HD Read Error\n", 3},
    Failure{"ReadError", Linux, DriveMap("80=/proc/self/mem\n"), {}, "HD Read Error\n", 3},
    Failure{"ShortRead", Linux, DiskOf({}, embr::SectorsRead - 1), {}, "HD Read Error\n", 3}})));

INSTANTIATE_TEST_SUITE_P(Records, FailureCase, testing::ValuesIn(BothWays({
    Failure{"NoHeader", Linux, DiskOf({.header = 2048}), {}, "EMBR not found!\n", 4},
    Failure{"ParmStringTooSmall", Linux, DiskOf({.mdt = {{true, 40}}}), {},
            "EMBRL parm string is too small!\n", 4},
    // One sector written back never holds the entry, which lies in sector 1.
    Failure{"EntryOutsideTheWrite", Linux, DiskOf({.sectorsToWrite = 1}), {},
            "EMBRL entry lies outside the sectors to write!\n", 4}})));

INSTANTIATE_TEST_SUITE_P(Write, FailureCase, testing::ValuesIn(BothWays({
    Failure{"WriteRefused", Linux, Nothing, {.fileSizeLimit = 0}, "HD Write Error\n", 5},
    Failure{"ShortWrite", Linux, Nothing, {.fileSizeLimit = 1000}, "HD Write Error\n", 5},
    // The flush of the sectors as read fails as well, so that nothing
    // tells that they are back.
    Failure{"FsyncFails", Linux, Nothing, {.failFsync = true}, "HD Write Error\n", 5, NotRestored}})));

}  // namespace
