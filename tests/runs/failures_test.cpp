// SPDX-License-Identifier: MIT
// Every way a run can fail, in one table that drives both programs. pelmora:
// one message, its exit code, no shutdown command, and the image as it was,
// also where the write failed part-way. pelmora-show: pelmora's exit code
// and message, and on standard error why, as text and as JSON, with the
// image as it was.
//
// pelmora runs each row twice: with /noreboot, outside the sandbox, and as
// a run that would otherwise restart the machine, inside it; a row that
// /noreboot would change, or that needs the sandbox, runs there alone.
// pelmora-show runs each row that names its reason, without a selection, or
// with the row's where the failure is the preview's. A new row goes into the
// list of its stage.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

// pelmora-show's reason, in the scratch directory of the run.
using Detail = std::function<std::string(const Scratch &)>;

struct Failure {
    std::string name;
    std::vector<std::string> args;  // pelmora's command line
    Prepare prepare;
    std::string message;  // pelmora's, which pelmora-show names too
    int exitCode;
    Detail detail = {};  // what pelmora-show says on standard error; none: pelmora's row alone
    std::vector<std::string> preview = {};  // pelmora-show's selection where its preview fails
    RunOptions options = {};  // pelmora's
    std::string err = "";  // pelmora's standard error
    bool sandboxOnly = false;  // pelmora's run inside the sandbox alone
};

void PrintTo(const Failure &failure, std::ostream *out)
{
    *out << failure.name;
}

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

// pelmora's runs of the rows: each with /noreboot outside the sandbox and as
// it is inside it, or inside alone.
std::vector<GuardedFailure> Run(const std::vector<Failure> &rows)
{
    std::vector<GuardedFailure> runs;
    for (const Failure &row : rows) {
        if (!row.sandboxOnly)
            runs.push_back({row, Guard::NoReboot});
        runs.push_back({row, Guard::Sandbox});
    }
    return runs;
}

// pelmora-show's: the rows with a reason.
std::vector<Failure> Shown(const std::vector<Failure> &rows)
{
    std::vector<Failure> shown;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(shown),
                 [](const Failure &row) { return bool(row.detail); });
    return shown;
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

class ShowFailureCase : public testing::TestWithParam<Failure> {};

TEST_P(ShowFailureCase, SaysWhyWithPelmorasExitCode)
{
    const Failure &failure = GetParam();
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    failure.prepare(scratch);
    Bytes before = scratch.Read("disk.img");
    std::vector<std::string> jsonArgs = {"--json", "--"};
    jsonArgs.insert(jsonArgs.end(), failure.preview.begin(), failure.preview.end());

    Outcome text = RunShow(scratch, failure.preview);
    Outcome json = RunShow(scratch, jsonArgs);

    std::string detail = failure.detail(scratch);
    for (const Outcome &run : {text, json}) {
        EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: " + Escaped(detail) + "\n"));
        EXPECT_EQ(run.exitCode, failure.exitCode);
    }
    bool preview = !failure.preview.empty();
    std::string shown = failure.message.substr(0, failure.message.size() - 1);
    std::string lines = std::string(preview ? "preview" : "error") + " exit code: " +
                        std::to_string(failure.exitCode) + "\n" + (preview ? "preview" : "error") +
                        " message: \"" + shown + "\"\n";
    EXPECT_NE(text.out.find(lines), std::string::npos) << text.out;
    Json parsed = MustParse(json.out);
    const Json &said = parsed[preview ? "preview" : "error"];
    EXPECT_EQ(said["exit_code"].number, failure.exitCode);
    EXPECT_EQ(said["message"].text, failure.message);
    EXPECT_EQ(Reasons(said["detail"].text), Reasons(detail));
    EXPECT_EQ(scratch.Read("disk.img"), before);
}

void Nothing(const Scratch &) {}

Prepare Edited(const std::function<void(Image &)> &edit)
{
    return DiskOf({}, ImageSectors, edit);
}

Detail Says(const std::string &text)
{
    return [=](const Scratch &) { return text; };
}

// The reason that names the scratch directory.
Detail SaysOfTheMap(const std::string &text)
{
    return [=](const Scratch &s) { return "drvmap.inf in " + s.dir + text; };
}

const std::vector<std::string> Linux = {"Linux"};
const std::string NoDevice = "Unable to open device.\n";
const std::string ReadError = "HD Read Error\n";
const std::string Conflict = "The /run and /ims switches cannot be used together.";
const std::string Long40 = "disk-" + std::string(31, 'a') + ".img";

std::vector<Failure> CommandLineFailures()
{
    return {
        {.name = "BothFileSwitches", .args = {"Linux/ims=a", "/run=b"}, .prepare = Nothing,
         .message = Conflict, .exitCode = 1},
        {.name = "TooLong", .args = {std::string(32768, 'x')}, .prepare = Nothing,
         .message = "The command line is too long.\n", .exitCode = 1},
    };
}

// With /noreboot added, an empty command line would no longer be empty.
std::vector<Failure> NoWordsFailures()
{
    return {
        {.name = "Usage", .args = {}, .prepare = Nothing, .message = Usage.substr(1), .exitCode = 1,
         .sandboxOnly = true},
    };
}

// Words that ask about pelmora itself: answered before drvmap.inf or the
// disk is looked at, and never a restart. With /noreboot joined to them they
// would be other command lines ("-V/noreboot" is an identity), so these run
// as they are, in the sandbox only.
const std::string UnknownOption = ": pelmora's switches are /noreboot, /ims= and /run=.\n";

Failure Answered(const std::string &name, const std::string &word, const std::string &message,
                 int exitCode, std::vector<std::string> more = {})
{
    more.insert(more.begin(), word);
    return {.name = name, .args = more, .prepare = Nothing, .message = message,
            .exitCode = exitCode, .sandboxOnly = true};
}

std::vector<Failure> HelpWordsFailures()
{
    return {
        Answered("DashH", "-h", Help.substr(1), 0),
        Answered("DoubleDashHelp", "--help", Help.substr(1), 0),
        Answered("DashQuestionMark", "-?", Help.substr(1), 0),
        Answered("SlashQuestionMark", "/?", Help.substr(1), 0),
        Answered("DashV", "-V", "pelmora " PELMORA_VERSION "\n", 0),
        Answered("DoubleDashVersion", "--version", "pelmora " PELMORA_VERSION "\n", 0),
        Answered("GNUStyleSwitch", "--noreboot", "Unknown option --noreboot" + UnknownOption, 1, {"3"}),
        Answered("HelpWithMore", "--help", "Unknown option --help" + UnknownOption, 1, {"/noreboot"}),
        Answered("DoubleDashAlone", "--", "Unknown option --" + UnknownOption, 1),
        Answered("LongOptionCut", "--" + std::string(45, 'o'),
                 "Unknown option --" + std::string(38, 'o') + UnknownOption, 1, {"Linux"}),
    };
}

std::vector<Failure> DeviceFailures()
{
    return {
        {.name = "DriveMapMissing", .args = Linux,
         .prepare = [](const Scratch &s) { std::filesystem::remove(s.Path("drvmap.inf")); },
         .message = NoDevice, .exitCode = 2,
         .detail = [](const Scratch &s) {
             return "cannot read drvmap.inf in " + s.dir + ": " + Reason(ENOENT);
         }},
        {.name = "DriveMapIsADirectory", .args = Linux,
         .prepare = [](const Scratch &s) { MakeDirectory(s, "drvmap.inf"); },
         .message = NoDevice, .exitCode = 2,
         .detail = [](const Scratch &s) {
             return "cannot read drvmap.inf in " + s.dir + ": " + Reason(EISDIR);
         }},
        // A FIFO would wait for a writer: drvmap.inf must be a plain file.
        {.name = "DriveMapIsAFIFO", .args = Linux,
         .prepare =
             [](const Scratch &s) {
                 std::filesystem::remove(s.Path("drvmap.inf"));
                 mkfifo(s.Path("drvmap.inf").c_str(), 0600);
             },
         .message = NoDevice, .exitCode = 2, .detail = SaysOfTheMap(" is a FIFO, not a regular file")},
        {.name = "DriveMapIsACharacterDevice", .args = Linux,
         .prepare =
             [](const Scratch &s) {
                 // Root takes no link for drvmap.inf, so it gets a node of
                 // its own with /dev/zero's numbers.
                 std::filesystem::remove(s.Path("drvmap.inf"));
                 if (geteuid() == 0)
                     ASSERT_EQ(mknod(s.Path("drvmap.inf").c_str(), S_IFCHR | 0644,
                                     makedev(1, 5)), 0);
                 else
                     std::filesystem::create_symlink("/dev/zero", s.Path("drvmap.inf"));
             },
         .message = NoDevice, .exitCode = 2,
         .detail = SaysOfTheMap(" is a character device, not a regular file")},
        {.name = "PathIntoAZeroByte", .args = Linux,
         .prepare = DriveMap(std::string("80=disk.img\0junk\n", 17)), .message = NoDevice,
         .exitCode = 2,
         .detail = Says("the path of the \"80=\" entry at byte 0 of drvmap.inf runs into a zero "
                        "byte: \"disk.img\"")},
        {.name = "DriveMapEmpty", .args = Linux, .prepare = DriveMap(""), .message = NoDevice,
         .exitCode = 2, .detail = SaysOfTheMap(" has no \"80=\" entry in its first 119 bytes")},
        {.name = "KeyPastTheCachedBytes", .args = Linux,
         .prepare = DriveMap(std::string(117, '#') + "80=disk.img\n"), .message = NoDevice,
         .exitCode = 2, .detail = SaysOfTheMap(" has no \"80=\" entry in its first 119 bytes")},
        {.name = "PathOf40Characters", .args = Linux, .prepare = DriveMap("80=" + Long40 + "\n"),
         .message = NoDevice, .exitCode = 2,
         .detail = Says("the path of the \"80=\" entry at byte 0 of drvmap.inf is longer than 39 "
                        "characters: \"" + Long40.substr(0, 39) + "\"...")},
        {.name = "PathCutByTheCachedBytes", .args = Linux,
         .prepare = DriveMap(std::string(110, '#') + "80=disk.img\n"), .message = NoDevice,
         .exitCode = 2,
         .detail = Says("the path of the \"80=\" entry at byte 110 of drvmap.inf reaches the end of "
                        "the 119 bytes read and may go on after them: \"disk.i\"")},
        {.name = "DeviceMissing", .args = Linux, .prepare = DriveMap("80=absent.img\n"),
         .message = NoDevice, .exitCode = 2,
         .detail = Says("cannot open \"absent.img\": " + Reason(ENOENT))},
        {.name = "DeviceMissingAfterAnotherDrive", .args = Linux,
         .prepare = DriveMap("81=disk.img\n80=absent\x1b.img\n"), .message = NoDevice,
         .exitCode = 2, .detail = Says("cannot open \"absent\x1b.img\": " + Reason(ENOENT))},
        {.name = "DeviceIsADirectory", .args = Linux,
         .prepare =
             [](const Scratch &s) {
                 MakeDirectory(s, "dir");
                 s.Write("drvmap.inf", "80=dir\n");
             },
         .message = NoDevice, .exitCode = 2, .detail = Says("cannot open \"dir\": " + Reason(EISDIR))},
    };
}

// Only the sandbox mounts a file read-only: root may write any other.
std::vector<Failure> ReadOnlyDeviceFailures()
{
    return {
        {.name = "DeviceReadOnly", .args = Linux, .prepare = Nothing, .message = NoDevice,
         .exitCode = 2, .options = {.readOnly = {"disk.img"}}, .sandboxOnly = true},
    };
}

std::vector<Failure> ReadFailures()
{
    return {
        {.name = "SeekRefused", .args = Linux,
         .prepare =
             [](const Scratch &s) {
                 mkfifo(s.Path("fifo").c_str(), 0600);
                 s.Write("drvmap.inf", "80=fifo\n");
             },
         .message = ReadError, .exitCode = 3,
         .detail = Says("cannot read sectors 0 to 62 of \"fifo\": " + Reason(ESPIPE))},
        {.name = "ReadError", .args = Linux, .prepare = DriveMap("80=/proc/self/mem\n"),
         .message = ReadError, .exitCode = 3,
         .detail = Says("cannot read sectors 0 to 62 of \"/proc/self/mem\": " + Reason(EIO))},
        {.name = "ShortRead", .args = Linux, .prepare = DiskOf({}, embr::SectorsRead - 1),
         .message = ReadError, .exitCode = 3,
         .detail = Says("only 31744 of the 32256 bytes of sectors 0 to 62 came from \"disk.img\"")},
        {.name = "EmptyDevice", .args = Linux, .prepare = DiskOf({}, 0), .message = ReadError,
         .exitCode = 3,
         .detail = Says("only 0 of the 32256 bytes of sectors 0 to 62 came from \"disk.img\"")},
    };
}

const std::string MDTMissing = "MDT not Found!\n", NoEMBRL = "EMBRL entry not Found!\n";

// The default records: MPT at byte 530, MBFT at 596, MDT at 699.
std::vector<Failure> RecordsFailures()
{
    return {
        {.name = "NoHeader", .args = Linux, .prepare = DiskOf({.header = 2048}),
         .message = "EMBR not found!\n", .exitCode = 4,
         .detail = Says("no \"EMBR\" at byte 512 (sector 1) or at byte 1024 (sector 2)")},
        {.name = "NoMPT", .args = Linux, .prepare = Edited([](Image &i) { i.bytes[i.mpt + 2] = 'X'; }),
         .message = "MPT not Found!\n", .exitCode = 4,
         .detail = Says("no \"MPT\" at byte 530, where the header at byte 512 puts it")},
        {.name = "NoMBFT", .args = Linux,
         .prepare = Edited([](Image &i) { i.bytes[i.mbft + 3] = 'X'; }),
         .message = "MBFT not Found!\n", .exitCode = 4,
         .detail = Says("no \"MBFT\" at byte 596 after 2 MPT entries")},
        {.name = "NoMDT", .args = Linux, .prepare = Edited([](Image &i) { i.bytes[i.mdt] = 'X'; }),
         .message = MDTMissing, .exitCode = 4,
         .detail = Says("no \"MDT\" at byte 699 after 3 MBFT entries")},
        {.name = "MDTAcrossTheEnd", .args = Linux, .prepare = DiskOf(NearTheEnd(111, {{true, 41}}, 207)),
         .message = MDTMissing, .exitCode = 4,
         .detail = Says("no \"MDT\" at byte 32250 after 112 MBFT entries (the sectors read end at "
                        "byte 32256)")},
        {.name = "MDTPastTheEnd", .args = Linux, .prepare = DiskOf(NearTheEnd(112, {{true, 41}})),
         .message = MDTMissing, .exitCode = 4,
         .detail = Says("no \"MDT\" at byte 32298 after 112 MBFT entries (the sectors read end at "
                        "byte 32256)")},
        {.name = "NoMDTEntries", .args = Linux, .prepare = DiskOf({.mdt = {}}), .message = NoEMBRL,
         .exitCode = 4, .detail = Says("the MDT at byte 699 has no entries")},
        {.name = "NoneFlagged", .args = Linux,
         .prepare = DiskOf({.mdt = {{false, 44}, {false, 50}, {false, 60}}}), .message = NoEMBRL,
         .exitCode = 4,
         .detail = Says("none of the 3 entries of the MDT at byte 699 has the EMBRL flag 0x20")},
        {.name = "EntryRunningPastTheEnd", .args = Linux,
         .prepare = DiskOf(NearTheEnd(110, {{false, 255}, {true, 190}})), .message = NoEMBRL,
         .exitCode = 4,
         .detail = Says("MDT entry 2 at byte 32035, of 222 bytes, runs past the end of the sectors "
                        "read (byte 32256)")},
    };
}

// The records as the command line needs them: pelmora-show's preview fails.
const std::string TooSmall = "EMBRL parm string is too small!\n";

std::vector<Failure> RequestFailures()
{
    return {
        {.name = "ParmStringTooSmall", .args = Linux, .prepare = DiskOf({.mdt = {{true, 40}}}),
         .message = TooSmall, .exitCode = 4,
         .detail = Says("the parm string of the EMBRL entry at byte 715 is 40 bytes long; this "
                        "command line needs 41"),
         .preview = Linux},
        {.name = "ParmStringTooSmallAfterAnotherEntry", .args = Linux,
         .prepare = DiskOf({.mdt = {{false, 44}, {true, 40}}}), .message = TooSmall, .exitCode = 4,
         .detail = Says("the parm string of the EMBRL entry at byte 791 is 40 bytes long; this "
                        "command line needs 41"),
         .preview = {"Linux/noreboot"}},
        {.name = "FileNameTooLong", .args = {"3", "/ims=backup.cfg"},
         .prepare = DiskOf({.mdt = {{false, 44}, {true, 47}}}), .message = TooSmall, .exitCode = 4,
         .detail = Says("the parm string of the EMBRL entry at byte 791 is 47 bytes long; this "
                        "command line needs 48"),
         .preview = {"3", "/ims=backup.cfg/noreboot"}},
        // One sector written back never holds the entry, which lies in sector 1.
        {.name = "EntryOutsideTheWrite", .args = Linux, .prepare = DiskOf({.sectorsToWrite = 1}),
         .message = "EMBRL entry lies outside the sectors to write!\n", .exitCode = 4,
         .detail = Says("the last byte to change would be byte 863, but pelmora writes back only "
                        "sectors 0 to 0 (bytes 0 to 511)"),
         .preview = Linux},
    };
}

std::vector<Failure> WriteFailures()
{
    return {
        {.name = "WriteRefused", .args = Linux, .prepare = Nothing, .message = "HD Write Error\n",
         .exitCode = 5, .options = {.fileSizeLimit = 0}},
        {.name = "ShortWrite", .args = Linux, .prepare = Nothing, .message = "HD Write Error\n",
         .exitCode = 5, .options = {.fileSizeLimit = 1000}},
        // The flush of the sectors as read fails as well, so that nothing
        // tells that they are back.
        {.name = "FsyncFails", .args = Linux, .prepare = Nothing, .message = "HD Write Error\n",
         .exitCode = 5, .options = {.failFsync = true}, .err = NotRestored},
    };
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FailureCase, testing::ValuesIn(Run(CommandLineFailures())));
INSTANTIATE_TEST_SUITE_P(NoWords, FailureCase, testing::ValuesIn(Run(NoWordsFailures())));
INSTANTIATE_TEST_SUITE_P(HelpWords, FailureCase, testing::ValuesIn(Run(HelpWordsFailures())));
INSTANTIATE_TEST_SUITE_P(Device, FailureCase, testing::ValuesIn(Run(DeviceFailures())));
INSTANTIATE_TEST_SUITE_P(Device, ShowFailureCase, testing::ValuesIn(Shown(DeviceFailures())));
INSTANTIATE_TEST_SUITE_P(ReadOnlyDevice, FailureCase, testing::ValuesIn(Run(ReadOnlyDeviceFailures())));
INSTANTIATE_TEST_SUITE_P(Read, FailureCase, testing::ValuesIn(Run(ReadFailures())));
INSTANTIATE_TEST_SUITE_P(Read, ShowFailureCase, testing::ValuesIn(Shown(ReadFailures())));
INSTANTIATE_TEST_SUITE_P(Records, FailureCase, testing::ValuesIn(Run(RecordsFailures())));
INSTANTIATE_TEST_SUITE_P(Records, ShowFailureCase, testing::ValuesIn(Shown(RecordsFailures())));
INSTANTIATE_TEST_SUITE_P(Request, FailureCase, testing::ValuesIn(Run(RequestFailures())));
INSTANTIATE_TEST_SUITE_P(Request, ShowFailureCase, testing::ValuesIn(Shown(RequestFailures())));
INSTANTIATE_TEST_SUITE_P(Write, FailureCase, testing::ValuesIn(Run(WriteFailures())));

}  // namespace
