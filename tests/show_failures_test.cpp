// SPDX-License-Identifier: MIT
// Where pelmora has one fixed message, pelmora-show says why, on standard
// error; and what it does with the disk: it saves the sectors read, takes a
// shared lock, and needs no write access.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

// The text comes from the C library the tests are built with, so an expectation made with it
// matches word for word only when the program under test uses the same library. Comparisons that
// hold such a text go through Reasons() for the other builds.
std::string Reason(int error)
{
    return strerror(error);
}

// Another C library words the reasons its own way (musl: "I/O error"); for
// a pelmora-show built on one, everything but the reasons is compared.
std::string Reasons(const std::string &text)
{
    // The program built together with these tests shares their C library, so its output is
    // compared in full.
    if (ShowUnderTest() == PELMORA_SHOW_BINARY)
        return text;
    // Both sides of a comparison have to pass through here, because the result can differ from the
    // input in more than the reason: a text without a final newline gains one.
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // The last ": " is the one that counts, since earlier ones belong to the message:
        // "pelmora-show: cannot open "dir": Is a directory" is kept as "pelmora-show: cannot open
        // "dir"". A line without one stays whole. In one-line JSON the closing quote and braces go
        // with the reason, on both sides alike.
        size_t reason = line.rfind(": ");
        kept += (reason == std::string::npos ? line : line.substr(0, reason)) + "\n";
    }
    return kept;
}

using Detail = std::function<std::string(const Scratch &)>;

// One row of the tables below. An empty selection means that reading the disk or walking its
// records fails, which the report tells under "error"; with a selection the walk succeeds and the
// failure is told under "preview". The detail is a function because some texts name the scratch
// directory, which exists only once the test runs.
struct ShowFailure {
    std::string name;
    Prepare prepare;
    int exitCode;
    std::string message;  // pelmora's own for it
    Detail detail;
    std::vector<std::string> selection = {};  // a failure of the preview
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ShowFailure &failure, std::ostream *out)
{
    *out << failure.name;
}

class ShowFailureCase : public testing::TestWithParam<ShowFailure> {};

// Runs the program twice on the same disk, as text and as JSON, and expects the same diagnosis and
// exit code from both. Only the layout and the escaping differ between the two.
TEST_P(ShowFailureCase, SaysWhyWithPelmorasExitCode)
{
    const ShowFailure &failure = GetParam();
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // The row works on a disk that is already complete, so it has to state only what it breaks.
    failure.prepare(scratch);
    // Taken after the row's changes, so that the comparison at the end sees what the runs did and
    // not what the preparation did.
    Bytes before = scratch.Read("disk.img");
    // Words after "--" are the selection and no longer options of pelmora-show.
    std::vector<std::string> jsonArgs = {"--json", "--"};
    jsonArgs.insert(jsonArgs.end(), failure.selection.begin(), failure.selection.end());

    Outcome text = RunShow(scratch, failure.selection);
    Outcome json = RunShow(scratch, jsonArgs);

    // The detail is the plain text. Standard error shows it escaped, while the parsed JSON has to
    // give it back as it is; the row with an escape byte in the device name tells the two apart.
    std::string detail = failure.detail(scratch);
    for (const Outcome &run : {text, json}) {
        EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: " + Escaped(detail) + "\n"));
        EXPECT_EQ(run.exitCode, failure.exitCode);
    }
    bool preview = !failure.selection.empty();
    // The messages in the tables end in a newline, as pelmora prints them. The text report shows
    // them in quotes on one line without it; the JSON report keeps it.
    std::string shown = failure.message.substr(0, failure.message.size() - 1);
    std::string lines = std::string(preview ? "preview" : "error") + " exit code: " +
                        std::to_string(failure.exitCode) + "\n" + (preview ? "preview" : "error") +
                        " message: \"" + shown + "\"\n";
    // Searched for and not compared as a whole, because the facts printed before these two lines
    // depend on how far the run got.
    EXPECT_NE(text.out.find(lines), std::string::npos) << text.out;
    Json parsed = MustParse(json.out);
    const Json &said = parsed[preview ? "preview" : "error"];
    EXPECT_EQ(said["exit_code"].number, failure.exitCode);
    EXPECT_EQ(said["message"].text, failure.message);
    EXPECT_EQ(Reasons(said["detail"].text), Reasons(detail));
    EXPECT_EQ(scratch.Read("disk.img"), before);
}

// The default records on an image of full size, with one change made by the callback. The callback
// can use the offsets in Image, such as i.mdt, and needs no byte numbers of its own.
Prepare Edited(const std::function<void(Image &)> &edit)
{
    return DiskOf({}, ImageSectors, edit);
}

// For details that are the same in each scratch directory. The text is captured by value, because
// the argument is usually a temporary that is gone before the test calls the function.
Detail Says(const std::string &text)
{
    return [=](const Scratch &) { return text; };
}

// One message covers many causes, so in these tables it is the detail that tells a missing map
// from a missing device.
const std::string NoDevice = "Unable to open device.\n";
const std::string ReadError = "HD Read Error\n";
// 5 + 31 + 4 = 40 characters, one more than the longest path accepted; the diagnosis quotes the
// first 39.
const std::string Long40 = "disk-" + std::string(31, 'a') + ".img";

// Failures before any sector is read, with exit code 2 throughout. Only the first 119 bytes of
// drvmap.inf count, bytes 0 to 118. In PathCutByTheCachedBytes the key stands at byte 110 and the
// path starts at 113, which leaves six characters, "disk.i". PathIntoAZeroByte passes the length
// 17 because a string built from the literal alone would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(DriveMap, ShowFailureCase, testing::Values(
    ShowFailure{"Missing", [](const Scratch &s) { std::filesystem::remove(s.Path("drvmap.inf")); },
                2, NoDevice,
                [](const Scratch &s) {
                    return "cannot read drvmap.inf in " + s.dir + ": " + Reason(ENOENT);
                }},
    ShowFailure{"ADirectory", [](const Scratch &s) { MakeDirectory(s, "drvmap.inf"); }, 2,
                NoDevice,
                [](const Scratch &s) {
                    return "cannot read drvmap.inf in " + s.dir + ": " + Reason(EISDIR);
                }},
    ShowFailure{"AFIFO",
                [](const Scratch &s) {
                    // mkfifo() fails on a name that exists, so the regular file has to go first.
                    std::filesystem::remove(s.Path("drvmap.inf"));
                    // Nothing ever opens the other end. An ordinary blocking open for reading
                    // would wait here for a writer, so this case also shows that the run comes to
                    // an end.
                    mkfifo(s.Path("drvmap.inf").c_str(), 0600);
                },
                2, NoDevice,
                [](const Scratch &s) {
                    return "drvmap.inf in " + s.dir + " is a FIFO, not a regular file";
                }},
    ShowFailure{"ACharacterDevice",
                [](const Scratch &s) {
                    // Root takes no link for drvmap.inf, so it gets a node of
                    // its own with /dev/zero's numbers.
                    std::filesystem::remove(s.Path("drvmap.inf"));
                    // A failed ASSERT_EQ leaves only this lambda, which has to return void for it;
                    // the test itself goes on.
                    if (geteuid() == 0)
                        ASSERT_EQ(mknod(s.Path("drvmap.inf").c_str(), S_IFCHR | 0644,
                                        makedev(1, 5)), 0);
                    else
                        std::filesystem::create_symlink("/dev/zero", s.Path("drvmap.inf"));
                },
                2, NoDevice,
                [](const Scratch &s) {
                    return "drvmap.inf in " + s.dir + " is a character device, not a regular file";
                }},
    ShowFailure{"PathIntoAZeroByte", DriveMap(std::string("80=disk.img\0junk\n", 17)), 2,
                NoDevice,
                Says("the path of the \"80=\" entry at byte 0 of drvmap.inf runs into a zero "
                     "byte: \"disk.img\"")},
    ShowFailure{"Empty", DriveMap(""), 2, NoDevice,
                [](const Scratch &s) {
                    return "drvmap.inf in " + s.dir + " has no \"80=\" entry in its first 119 bytes";
                }},
    ShowFailure{"KeyPastTheCachedBytes", DriveMap(std::string(117, '#') + "80=disk.img\n"), 2,
                NoDevice,
                [](const Scratch &s) {
                    // The 117 filler bytes leave room for "80" at bytes 117 and 118, while the "="
                    // at byte 119 is the first one not read. The key is therefore not found,
                    // although the file holds it.
                    return "drvmap.inf in " + s.dir + " has no \"80=\" entry in its first 119 bytes";
                }},
    ShowFailure{"PathOf40Characters", DriveMap("80=" + Long40 + "\n"), 2, NoDevice,
                Says("the path of the \"80=\" entry at byte 0 of drvmap.inf is longer than 39 "
                     "characters: \"" + Long40.substr(0, 39) + "\"...")},
    ShowFailure{"PathCutByTheCachedBytes", DriveMap(std::string(110, '#') + "80=disk.img\n"), 2,
                NoDevice,
                Says("the path of the \"80=\" entry at byte 110 of drvmap.inf reaches the end of "
                     "the 119 bytes read and may go on after them: \"disk.i\"")},
    ShowFailure{"DeviceMissing", DriveMap("81=disk.img\n80=absent\x1b.img\n"), 2, NoDevice,
                Says("cannot open \"absent\x1b.img\": " + Reason(ENOENT))},
    ShowFailure{"DeviceIsADirectory",
                [](const Scratch &s) {
                    MakeDirectory(s, "dir");
                    s.Write("drvmap.inf", "80=dir\n");
                },
                2, NoDevice, Says("cannot open \"dir\": " + Reason(EISDIR))}));

// The device opens but does not deliver its 63 sectors, 63 * 512 = 32256 bytes. Where a call
// fails, the detail gives the system's reason; a read that merely ends early has none, so the
// detail gives the count instead: 62 sectors are 31744 bytes.
INSTANTIATE_TEST_SUITE_P(Read, ShowFailureCase, testing::Values(
    ShowFailure{"SeekRefused",
                [](const Scratch &s) {
                    // A FIFO cannot seek, which gives ESPIPE. The open has to succeed without a
                    // writer for the run to get that far. In the next row, reading /proc/self/mem
                    // at offset 0 gives EIO, because nothing is mapped at that address.
                    mkfifo(s.Path("fifo").c_str(), 0600);
                    s.Write("drvmap.inf", "80=fifo\n");
                },
                3, ReadError, Says("cannot read sectors 0 to 62 of \"fifo\": " + Reason(ESPIPE))},
    ShowFailure{"ReadError", DriveMap("80=/proc/self/mem\n"), 3, ReadError,
                Says("cannot read sectors 0 to 62 of \"/proc/self/mem\": " + Reason(EIO))},
    ShowFailure{"ShortRead", DiskOf({}, embr::SectorsRead - 1), 3, ReadError,
                Says("only 31744 of the 32256 bytes of sectors 0 to 62 came from \"disk.img\"")},
    ShowFailure{"EmptyDevice", DiskOf({}, 0), 3, ReadError,
                Says("only 0 of the 32256 bytes of sectors 0 to 62 came from \"disk.img\"")}));

// MDTMissing stands for a wrong signature as well as for a table that would start too near the end
// of the sectors read or after it: byte 32250 is six bytes before the end at 32256, byte 32298 is
// 42 bytes past it.
const std::string EMBRMissing = "EMBR not found!\n", MDTMissing = "MDT not Found!\n";
// Covers three cases: a table without entries, entries without the flag, and an entry that does
// not fit. In the last one the entry at byte 32035 is 222 bytes long and would end at 32257, one
// byte past the sectors read.
const std::string NoEMBRL = "EMBRL entry not Found!\n";

// The default records: MPT at byte 530, MBFT at 596, MDT at 699.
INSTANTIATE_TEST_SUITE_P(Records, ShowFailureCase, testing::Values(
    ShowFailure{"NoHeader", DiskOf({.header = 2048}), 4, EMBRMissing,
                Says("no \"EMBR\" at byte 512 (sector 1) or at byte 1024 (sector 2)")},
    ShowFailure{"NoMPT", Edited([](Image &i) { i.bytes[i.mpt + 2] = 'X'; }), 4,
                "MPT not Found!\n", Says("no \"MPT\" at byte 530, where the header at byte 512 puts it")},
    ShowFailure{"NoMBFT", Edited([](Image &i) { i.bytes[i.mbft + 3] = 'X'; }), 4,
                "MBFT not Found!\n", Says("no \"MBFT\" at byte 596 after 2 MPT entries")},
    ShowFailure{"NoMDT", Edited([](Image &i) { i.bytes[i.mdt] = 'X'; }), 4, MDTMissing,
                Says("no \"MDT\" at byte 699 after 3 MBFT entries")},
    ShowFailure{"MDTAcrossTheEnd", DiskOf(NearTheEnd(111, {{true, 41}}, 207)), 4, MDTMissing,
                Says("no \"MDT\" at byte 32250 after 112 MBFT entries (the sectors read end at "
                     "byte 32256)")},
    ShowFailure{"MDTPastTheEnd", DiskOf(NearTheEnd(112, {{true, 41}})), 4, MDTMissing,
                Says("no \"MDT\" at byte 32298 after 112 MBFT entries (the sectors read end at "
                     "byte 32256)")},
    ShowFailure{"NoMDTEntries", DiskOf({.mdt = {}}), 4, NoEMBRL,
                Says("the MDT at byte 699 has no entries")},
    ShowFailure{"NoneFlagged", DiskOf({.mdt = {{false, 44}, {false, 50}, {false, 60}}}), 4, NoEMBRL,
                Says("none of the 3 entries of the MDT at byte 699 has the EMBRL flag 0x20")},
    ShowFailure{"EntryRunningPastTheEnd", DiskOf(NearTheEnd(110, {{false, 255}, {true, 190}})), 4,
                NoEMBRL,
                Says("MDT entry 2 at byte 32035, of 222 bytes, runs past the end of the sectors "
                     "read (byte 32256)")}));

// The walk succeeds in these rows and only the change for the given selection cannot be made. The
// two parm strings are each one byte short, 40 for 41 and 47 for 48. With one sector to write,
// pelmora would write back bytes 0 to 511, and a change that reaches byte 863 lies outside them.
INSTANTIATE_TEST_SUITE_P(Preview, ShowFailureCase, testing::Values(
    ShowFailure{"ParmStringTooSmall", DiskOf({.mdt = {{false, 44}, {true, 40}}}), 4,
                "EMBRL parm string is too small!\n",
                Says("the parm string of the EMBRL entry at byte 791 is 40 bytes long; this "
                     "command line needs 41"),
                {"Linux/noreboot"}},
    ShowFailure{"FileNameTooLong", DiskOf({.mdt = {{false, 44}, {true, 47}}}), 4,
                "EMBRL parm string is too small!\n",
                Says("the parm string of the EMBRL entry at byte 791 is 47 bytes long; this "
                     "command line needs 48"),
                {"3", "/ims=backup.cfg/noreboot"}},
    ShowFailure{"EntryOutsideTheWrite", DiskOf({.sectorsToWrite = 1}), 4,
                "EMBRL entry lies outside the sectors to write!\n",
                Says("the last byte to change would be byte 863, but pelmora writes back only "
                     "sectors 0 to 0 (bytes 0 to 511)"),
                {"Linux"}}));

// With a selection, a walk that fails is told once, and both say so.
TEST(ShowFailure, OfTheWalkWithASelection)
{
    Scratch scratch;
    Image image = BuildImage();
    // Spoils the signature at byte 699, so that the walk stops after it has counted the MBFT
    // entries and before it learns anything from the MDT.
    image.bytes[image.mdt] = 'X';
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--json", "--", "Linux"});

    // Compared exactly and not through Reasons(), as the line holds no text from the C library.
    // The equality also shows that the diagnosis is printed once, though the JSON has it in two
    // places.
    EXPECT_EQ(run.err, "pelmora-show: no \"MDT\" at byte 699 after 3 MBFT entries\n");
    EXPECT_EQ(run.exitCode, 4);
    Json json = MustParse(run.out);
    EXPECT_EQ(json["error"]["message"].text, "MDT not Found!\n");
    EXPECT_EQ(json["preview"]["message"].text, "MDT not Found!\n");
    EXPECT_EQ(json["preview"]["detail"].text, json["error"]["detail"].text);
    // A preview that failed must not promise anything: no restart and no changed bytes.
    EXPECT_FALSE(json["preview"]["restart"].flag);
    EXPECT_TRUE(json["preview"]["changes"].items.empty());
    EXPECT_FALSE(json.Has("code")) << "only the fields learned before the walk stopped";
    EXPECT_EQ(json["mbft_entries"].number, 3);
}

// A command line that pelmora refuses needs no disk to be judged, but the
// records are still shown.
TEST(ShowFailure, OfTheCommandLineKeepsTheFacts)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    Outcome run = RunShow(scratch, {"--json", "--", "Linux/ims=a", "/run=b"});

    // pelmora's own message already says what is wrong with the command line, so there is no
    // diagnosis to add: standard error and the detail both stay empty.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    Json json = MustParse(run.out);
    EXPECT_EQ(json["preview"]["message"].text,
              "The /run and /ims switches cannot be used together.");
    EXPECT_EQ(json["preview"]["detail"].text, "");
    EXPECT_EQ(json["preview"]["sectors_written"].number, 0);
    // The offset comes from the walk, which shows that a refused command line did not stop it.
    EXPECT_EQ(json["embrl_offset"].number, 791);
}

// The sectors pelmora reads, from the start of the image.
Bytes SectorsReadOf(const Image &image)
{
    // The image has to hold at least embr::ReadBytes bytes, or the second iterator would lie past
    // its end.
    return Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
}

TEST(ShowSave, WritesTheSectorsReadToANewFile)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    // The run without --save supplies the expected report, so this test does not repeat the facts
    // that others check.
    Outcome plain = RunShow(scratch, {});
    Outcome saving = RunShow(scratch, {"--save", "saved.bin"});
    // Needs a file name of its own, because a save refuses a name that exists.
    Outcome json = RunShow(scratch, {"--json", "--save", "saved.json"});

    std::string device = "device: \"disk.img\"\n";
    std::string told = plain.out;
    // The two lines about the copy belong directly after the device line; the rest of the report
    // must be unchanged.
    told.insert(told.find(device) + device.size(),
                "saved to: \"saved.bin\"\nsaved bytes: 32256\n");
    EXPECT_EQ(saving.out, told);
    // Only the start of the JSON is compared, up to the first field of the walk. This fixes the
    // place of "saved" between the device and the records.
    std::string saved = "{\"drive_map_entry\":0,\"device\":\"disk.img\","
                        "\"saved\":{\"file\":\"saved.json\",\"bytes\":32256},\"header_sector\":1,";
    EXPECT_EQ(json.out.substr(0, saved.size()), saved);
    EXPECT_EQ(scratch.Read("saved.json"), SectorsReadOf(image));
    EXPECT_EQ(saving.err, "");
    EXPECT_EQ(saving.exitCode, 0);
    EXPECT_EQ(scratch.Read("saved.bin"), SectorsReadOf(image));
    struct stat status;
    ASSERT_EQ(stat(scratch.Path("saved.bin").c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and set-id bits, so exactly read and
    // write for the owner is accepted.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// Even records that the walk cannot use are saved: the save comes first.
TEST(ShowSave, ComesBeforeTheWalk)
{
    Scratch scratch;
    // The header lies at byte 2048, outside the two sectors where it is looked for, so the walk
    // fails with exit code 4 although the copy is complete.
    Image image = BuildImage({.header = 2048});
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--save", "saved.bin"});

    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(scratch.Read("saved.bin"), SectorsReadOf(image));
}

TEST(ShowSave, NeverOverwritesAFile)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // Much shorter than a copy, so that truncating, overwriting or appending would each show in
    // the comparison at the end.
    scratch.Write("saved.bin", std::string("keep me"));

    Outcome text = RunShow(scratch, {"--save", "saved.bin"});
    Outcome json = RunShow(scratch, {"--json", "--save", "saved.bin"});

    std::string detail = "cannot save sectors 0 to 62 to \"saved.bin\": " + Reason(EEXIST);
    for (const Outcome &run : {text, json}) {
        EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: " + detail + "\n"));
        EXPECT_EQ(run.exitCode, 6);
    }
    // pelmora has no message for it: the report ends before its error lines.
    EXPECT_EQ(text.out, "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n");
    // The whole object is compared, which also shows that no field of the walk follows a save that
    // failed. The message is empty, and the reason is in the detail alone.
    EXPECT_EQ(Reasons(json.out), Reasons("{\"drive_map_entry\":0,\"device\":\"disk.img\",\"error\":{\"exit_code\":6,"
                        "\"message\":\"\",\"detail\":\"cannot save sectors 0 to 62 to "
                        "\\\"saved.bin\\\": " + Reason(EEXIST) + "\"}}\n"));
    EXPECT_EQ(scratch.Read("saved.bin"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// drvmap.inf opens but its read fails: told as a map that cannot be read.
TEST(ShowDriveMap, ThatCannotBeReadIsToldSo)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // -P limits the injected error to reads of drvmap.inf; without it the reads that load the
    // program's shared libraries would fail before it starts. The open is left alone. -o keeps
    // strace's own trace out of the standard error that is compared below.
    RunOptions failing{.wrapper = {"/usr/bin/strace", "-o", "/dev/null", "-P",
                                   scratch.Path("drvmap.inf"), "-e", "trace=read", "-e",
                                   "inject=read:error=EIO"}};

    Outcome run = RunShow(scratch, {"--json"}, failing);

    std::string detail = "cannot read drvmap.inf in " + scratch.dir + ": " + Reason(EIO);
    EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: " + Escaped(detail) + "\n"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Reasons(MustParse(run.out)["error"]["detail"].text), Reasons(detail));
}

// The fault comes either from the file name or from the run options, and error is the errno value
// whose text the diagnosis has to end with.
struct SaveFault {
    std::string name;
    std::string file;
    RunOptions options;
    int error;
};

void PrintTo(const SaveFault &fault, std::ostream *out)
{
    *out << fault.name;
}

class ShowSaveFault : public testing::TestWithParam<SaveFault> {};

// A copy that could not be made whole is not left behind.
TEST_P(ShowSaveFault, LeavesNoFile)
{
    const SaveFault &fault = GetParam();
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    Outcome run = RunShow(scratch, {"--save", fault.file}, fault.options);

    EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: cannot save sectors 0 to 62 to \"" +
                                        fault.file + "\": " + Reason(fault.error) + "\n"));
    EXPECT_EQ(run.exitCode, 6);
    // Holds whether the file was never created or was created and then removed.
    EXPECT_FALSE(scratch.Exists(fault.file));
}

// One fault for each stage of a save: the file cannot be created, the write is stopped at 1000 of
// 32256 bytes, and fsync fails after the data was written. In the last case the file may look
// complete, but it must go too, since the system did not confirm that it is stored.
INSTANTIATE_TEST_SUITE_P(Faults, ShowSaveFault, testing::Values(
    SaveFault{"NoSuchDirectory", "absent/saved.bin", {}, ENOENT},
    SaveFault{"FileSizeLimit", "saved.bin", {.fileSizeLimit = 1000}, EFBIG},
    SaveFault{"FsyncFails", "saved.bin", {.failFsync = true}, EIO}));

// Holds a BSD lock on the image for as long as it lives; no run inherits
// it.
struct HeldLock {
    int fd;
    // flock() locks belong to the open file description. This separate open therefore conflicts
    // with the program's lock as another program's would. Reading access is enough even for
    // LOCK_EX.
    HeldLock(const Scratch &scratch, int operation)
        : fd(open(scratch.Path("disk.img").c_str(), O_RDONLY | O_CLOEXEC))
    {
        // Also catches a failed open, as flock() on -1 fails. Without LOCK_NB the call would wait
        // for any other holder, so two conflicting locks in one test would hang it.
        EXPECT_EQ(flock(fd, operation), 0);
    }
    // Closing the only descriptor releases the lock.
    ~HeldLock() { close(fd); }
    // A copy would close the same descriptor a second time and drop the lock while the other
    // object still counts on it.
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
};

TEST(ShowLock, SharesTheDiskWithOtherReaders)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // Held during the whole run. Shared locks go together, while an exclusive one would be refused
    // here, so the success below shows which kind the program takes.
    HeldLock reader(scratch, LOCK_SH);

    Outcome run = RunShow(scratch, {});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

TEST(ShowLock, WaitsOutAWriterAndThenGivesUp)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // Stays locked until the test returns, so the run can end only by giving up.
    HeldLock writer(scratch, LOCK_EX);

    Outcome run = RunShow(scratch, {"--json", "Linux"});

    EXPECT_EQ(run.err, "pelmora-show: the disk is in use by another program: \"disk.img\" stayed "
                       "locked\n");
    EXPECT_EQ(run.exitCode, 2);
    Json json = MustParse(run.out);
    EXPECT_EQ(json["error"]["message"].text, "The disk is in use by another program.\n");
}

// pelmora waits out a lock that another program holds for a moment, and
// so does its preview.
TEST(ShowLock, WaitsOutALockHeldForAMoment)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    // Behind a pointer so that the thread can release the lock before the end of the scope. The
    // lock is taken before the thread and the run start, so the run does not find the disk free by
    // chance.
    auto writer = std::make_unique<HeldLock>(scratch, LOCK_EX);
    std::thread release([&writer] {
        // Has to be shorter than the time the program keeps trying; otherwise this becomes the
        // case above, where it gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.reset();
    });

    Outcome run = RunShow(scratch, {"Linux"});
    // The thread uses writer by reference, so it must finish before writer goes away. Destroying a
    // thread that was not joined would also end the whole test program.
    release.join();

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

// A lock that fails for another reason than another program's lock is
// named in the diagnosis; pelmora has its one message for every lock that
// fails, and pelmora-show shows that message.
TEST(ShowLock, NamesALockErrorOfItsOwn)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    // Each flock() call fails at once with ENOLCK, and -f covers child processes too. No lock is
    // really held, so nothing but the error code can lead to the diagnosis.
    RunOptions failing{.wrapper = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                   "inject=flock:error=ENOLCK"}};

    Outcome show = RunShow(scratch, {"--json", "Linux"}, failing);
    Outcome pelmora = RunPelmora(scratch, {"Linux/noreboot"}, failing);

    EXPECT_EQ(Reasons(show.err),
              Reasons("pelmora-show: cannot lock \"disk.img\": " + Reason(ENOLCK) + "\n"));
    EXPECT_EQ(show.exitCode, 2);
    Json json = MustParse(show.out);
    // pelmora prints a newline before its message, and the JSON field does not contain it.
    EXPECT_EQ("\n" + json["error"]["message"].text, pelmora.out);
    EXPECT_EQ(json["error"]["exit_code"].number, pelmora.exitCode);
    // Unlike a walk that fails, a lock that fails leaves no preview at all, even though a
    // selection was given.
    EXPECT_FALSE(json.Has("preview"));
    EXPECT_EQ(pelmora.out, "\nThe disk is in use by another program.\n");
    EXPECT_EQ(pelmora.exitCode, 2);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// A read-write open fails on a read-only mount, so a run there shows that
// the device is opened without write access. pelmora would fail there, and
// the preview says so.
TEST(ShowReadOnly, WorksWhereTheDeviceCannotBeWritten)
{
    REQUIRE_SANDBOX();
    Image image = BuildImage();
    Scratch writable, forState, forPreview, forPelmora;  // one sandbox each
    for (const Scratch *scratch : {&writable, &forState, &forPreview, &forPelmora})
        scratch->Disk(image.bytes);
    Shutdowns fakes;
    RunOptions readOnly{.sandbox = &fakes, .readOnly = {"disk.img"}};

    Outcome state = RunShow(forState, {}, readOnly);
    Outcome preview = RunShow(forPreview, {"--json", "Linux"}, readOnly);
    Outcome pelmora = RunPelmora(forPelmora, {"Linux"}, readOnly);

    // Without a selection there is nothing pelmora would write, so the report must equal, byte for
    // byte, the one for a disk that can be written.
    EXPECT_EQ(state.out, RunShow(writable, {}).out);
    EXPECT_EQ(state.err, "");
    EXPECT_EQ(state.exitCode, 0);
    EXPECT_EQ(Reasons(preview.err),
              Reasons("pelmora-show: pelmora would open \"disk.img\" for writing, which this "
                      "process cannot: " + Reason(EROFS) + "\n"));
    EXPECT_EQ(preview.exitCode, 2);
    Json parsed = MustParse(preview.out);
    const Json &said = parsed["preview"];
    // The preview is checked against what pelmora really did under the same mount, and not only
    // against fixed numbers, so the two cannot drift apart unnoticed.
    EXPECT_EQ(said["exit_code"].number, pelmora.exitCode);
    EXPECT_EQ("\n" + said["message"].text, pelmora.out);
    EXPECT_FALSE(said["restart"].flag);
    EXPECT_TRUE(said["changes"].items.empty());
    EXPECT_FALSE(pelmora.primary.ran || preview.primary.ran || state.primary.ran);
    for (const Scratch *scratch : {&forState, &forPreview, &forPelmora})
        EXPECT_EQ(scratch->Disk(), image.bytes);
}

// The device facts go as far as the lookup got: the entry and the path
// where the entry is found, even when its device is missing.
TEST(ShowDevice, FactsAsFarAsTheLookupGot)
{
    Scratch missing, noEntry, fifo;
    for (const Scratch *scratch : {&missing, &noEntry, &fifo})
        scratch->Disk(BuildImage().bytes);
    // The comment line "# a~b" and its newline take six bytes, hence the entry offset 6 below. The
    // "~" is the last printable ASCII character and has to appear unescaped.
    missing.Write("drvmap.inf", "# a~b\n80=absent~.img\n");
    noEntry.Write("drvmap.inf", "81=disk.img\n");
    std::filesystem::remove(fifo.Path("drvmap.inf"));
    mkfifo(fifo.Path("drvmap.inf").c_str(), 0600);

    Outcome found = RunShow(missing, {});
    Outcome none = RunShow(noEntry, {});
    Outcome notAFile = RunShow(fifo, {});

    EXPECT_EQ(found.out, "drvmap.inf entry offset: 6\ndevice: \"absent~.img\"\n"
                         "error exit code: 2\nerror message: \"Unable to open device.\"\n");
    EXPECT_EQ(Reasons(found.err),
              Reasons("pelmora-show: cannot open \"absent~.img\": " + Reason(ENOENT) + "\n"));
    EXPECT_EQ(none.out, "error exit code: 2\nerror message: \"Unable to open device.\"\n");
    // A map that is not a regular file yields no entry and no path, so its report is the same as
    // for a map without an "80=" entry; only standard error tells them apart.
    EXPECT_EQ(notAFile.out, none.out);
}

// On standard error as on standard output, a quote inside a quoted path is
// escaped, so that the line splits in one way only; JSON has it as it is.
TEST(ShowDevice, QuoteInAPathIsEscaped)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    scratch.Write("drvmap.inf", "80=a\"b.img\n");

    Outcome text = RunShow(scratch, {});
    Outcome json = RunShow(scratch, {"--json"});

    EXPECT_NE(text.out.find("device: \"a\\\"b.img\"\n"), std::string::npos) << text.out;
    EXPECT_EQ(Reasons(text.err),
              Reasons("pelmora-show: cannot open \"a\\\"b.img\": " + Reason(ENOENT) + "\n"));
    // Parsing undoes JSON's own escaping, so a second backslash left by the program would show
    // here.
    EXPECT_EQ(Reasons(MustParse(json.out)["error"]["detail"].text),
              Reasons("cannot open \"a\"b.img\": " + Reason(ENOENT)));
}

// A command line that is no request never reaches the open for writing, so
// the preview has nothing to say about it.
TEST(ShowReadOnly, NoWriteDetailWithoutARequest)
{
    REQUIRE_SANDBOX();
    Shutdowns fakes;
    RunOptions readOnly{.sandbox = &fakes, .readOnly = {"disk.img"}};
    // Two ways to be no request: "-h" ends with exit code 0, the overlong argument is refused with
    // 1. On this read-only disk a real request would get the detail about opening for writing.
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"--json", "--", "-h"},
          std::vector<std::string>{"--json", "--", "3", std::string(32768, 'x')}}) {
        Scratch scratch;
        scratch.Disk(BuildImage().bytes);
        Outcome run = RunShow(scratch, words, readOnly);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(MustParse(run.out)["preview"]["detail"].text, "");
        // words[2] is the first word after "--json" and "--", the start of the command line that
        // is judged.
        EXPECT_EQ(run.exitCode, words[2] == "-h" ? 0 : 1);
    }
}

// Standard output that takes nothing: the exit code says so, and why.
TEST(ShowOutput, FullStandardOutputIsExitCodeSix)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    // With sh -c, the first word after the script becomes $0, here the program, and "$@" holds its
    // arguments. exec puts the program in the shell's place, so the exit code is its own. Writes
    // to /dev/full fail with ENOSPC.
    Outcome run = RunShow(scratch, {}, {.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}});

    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(Reasons(run.err),
              Reasons("pelmora-show: cannot write standard output: " + Reason(ENOSPC) + "\n"));
}

// Where standard output and standard error are one file, the facts come
// first and the diagnosis after them.
TEST(ShowOutput, FactsBeforeTheDiagnosisInOneFile)
{
    Scratch scratch;
    scratch.Disk(BuildImage({.header = 2048}).bytes);

    // 2>&1 makes both streams share one file position, so the file shows the order of the actual
    // writes. Standard output to a file is normally buffered and standard error is not; the facts
    // come first only if they are flushed before the diagnosis is written.
    Outcome run = RunShow(scratch, {}, {.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >both 2>&1"}});

    EXPECT_EQ(run.exitCode, 4);
    Bytes both = scratch.Read("both");
    EXPECT_EQ(std::string(both.begin(), both.end()),
              "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n"
              "error exit code: 4\nerror message: \"EMBR not found!\"\n"
              "pelmora-show: no \"EMBR\" at byte 512 (sector 1) or at byte 1024 (sector 2)\n");
}

}  // namespace
