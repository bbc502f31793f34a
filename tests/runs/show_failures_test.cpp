// SPDX-License-Identifier: MIT
// pelmora-show's failures beyond the table of failures that drives both
// programs (failures_test.cpp), and what it does with the disk: it saves the
// sectors read and takes a shared lock. (Where it cannot write the device:
// root/read_only_test.cpp.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

// With a selection, a walk that fails is told once, and both say so.
TEST(ShowFailure, OfTheWalkWithASelection)
{
    Scratch scratch;
    Image image = BuildImage();
    image.bytes[image.mdt] = 'X';
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"--json", "--", "Linux"});

    EXPECT_EQ(run.err, "pelmora-show: no \"MDT\" at byte 699 after 3 MBFT entries\n");
    EXPECT_EQ(run.exitCode, 4);
    Json json = MustParse(run.out);
    EXPECT_EQ(json["error"]["message"].text, "MDT not Found!\n");
    EXPECT_EQ(json["preview"]["message"].text, "MDT not Found!\n");
    EXPECT_EQ(json["preview"]["detail"].text, json["error"]["detail"].text);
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

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    Json json = MustParse(run.out);
    EXPECT_EQ(json["preview"]["message"].text,
              "The /run and /ims switches cannot be used together.");
    EXPECT_EQ(json["preview"]["detail"].text, "");
    EXPECT_EQ(json["preview"]["sectors_written"].number, 0);
    EXPECT_EQ(json["embrl_offset"].number, 791);
}

// The sectors pelmora reads, from the start of the image.
Bytes SectorsReadOf(const Image &image)
{
    return Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
}

TEST(ShowSave, WritesTheSectorsReadToANewFile)
{
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);

    Outcome plain = RunShow(scratch, {});
    Outcome saving = RunShow(scratch, {"--save", "saved.bin"});
    Outcome json = RunShow(scratch, {"--json", "--save", "saved.json"});

    std::string device = "device: \"disk.img\"\n";
    std::string told = plain.out;
    told.insert(told.find(device) + device.size(),
                "saved to: \"saved.bin\"\nsaved bytes: 32256\n");
    EXPECT_EQ(saving.out, told);
    std::string saved = "{\"drive_map_entry\":0,\"device\":\"disk.img\","
                        "\"saved\":{\"file\":\"saved.json\",\"bytes\":32256},\"header_sector\":1,";
    EXPECT_EQ(json.out.substr(0, saved.size()), saved);
    EXPECT_EQ(scratch.Read("saved.json"), SectorsReadOf(image));
    EXPECT_EQ(saving.err, "");
    EXPECT_EQ(saving.exitCode, 0);
    EXPECT_EQ(scratch.Read("saved.bin"), SectorsReadOf(image));
    struct stat status;
    ASSERT_EQ(stat(scratch.Path("saved.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// Even records that the walk cannot use are saved: the save comes first.
TEST(ShowSave, ComesBeforeTheWalk)
{
    Scratch scratch;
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
    RunOptions failing{.wrapper = {"/usr/bin/strace", "-o", "/dev/null", "-P",
                                   scratch.Path("drvmap.inf"), "-e", "trace=read", "-e",
                                   "inject=read:error=EIO"}};

    Outcome run = RunShow(scratch, {"--json"}, failing);

    std::string detail = "cannot read drvmap.inf in " + scratch.dir + ": " + Reason(EIO);
    EXPECT_EQ(Reasons(run.err), Reasons("pelmora-show: " + Escaped(detail) + "\n"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Reasons(MustParse(run.out)["error"]["detail"].text), Reasons(detail));
}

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
    EXPECT_FALSE(scratch.Exists(fault.file));
}

INSTANTIATE_TEST_SUITE_P(Faults, ShowSaveFault, testing::Values(
    SaveFault{"NoSuchDirectory", "absent/saved.bin", {}, ENOENT},
    SaveFault{"FileSizeLimit", "saved.bin", {.fileSizeLimit = 1000}, EFBIG},
    SaveFault{"FsyncFails", "saved.bin", {.failFsync = true}, EIO}));

TEST(ShowLock, SharesTheDiskWithOtherReaders)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    LockHolder reader(scratch.Path("disk.img"), LOCK_SH);
    EXPECT_TRUE(reader.locked);

    Outcome run = RunShow(scratch, {});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

TEST(ShowLock, WaitsOutAWriterAndThenGivesUp)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);
    LockHolder writer(scratch.Path("disk.img"), LOCK_EX);
    EXPECT_TRUE(writer.locked);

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
    LockHolder writer(scratch.Path("disk.img"), LOCK_EX, std::chrono::milliseconds(300));
    EXPECT_TRUE(writer.locked);

    Outcome run = RunShow(scratch, {"Linux"});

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
    RunOptions failing{.wrapper = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                   "inject=flock:error=ENOLCK"}};

    Outcome show = RunShow(scratch, {"--json", "Linux"}, failing);
    Outcome pelmora = RunPelmora(scratch, {"Linux/noreboot"}, failing);

    EXPECT_EQ(Reasons(show.err),
              Reasons("pelmora-show: cannot lock \"disk.img\": " + Reason(ENOLCK) + "\n"));
    EXPECT_EQ(show.exitCode, 2);
    Json json = MustParse(show.out);
    EXPECT_EQ("\n" + json["error"]["message"].text, pelmora.out);
    EXPECT_EQ(json["error"]["exit_code"].number, pelmora.exitCode);
    EXPECT_FALSE(json.Has("preview"));
    EXPECT_EQ(pelmora.out, "\nThe disk is in use by another program.\n");
    EXPECT_EQ(pelmora.exitCode, 2);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// The device facts go as far as the lookup got: the entry and the path
// where the entry is found, even when its device is missing.
TEST(ShowDevice, FactsAsFarAsTheLookupGot)
{
    Scratch missing, noEntry, fifo;
    for (const Scratch *scratch : {&missing, &noEntry, &fifo})
        scratch->Disk(BuildImage().bytes);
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
    EXPECT_EQ(Reasons(MustParse(json.out)["error"]["detail"].text),
              Reasons("cannot open \"a\"b.img\": " + Reason(ENOENT)));
}

// Standard output that takes nothing: the exit code says so, and why.
TEST(ShowOutput, FullStandardOutputIsExitCodeSix)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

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

    Outcome run = RunShow(scratch, {}, {.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >both 2>&1"}});

    EXPECT_EQ(run.exitCode, 4);
    Bytes both = scratch.Read("both");
    EXPECT_EQ(std::string(both.begin(), both.end()),
              "drvmap.inf entry offset: 0\ndevice: \"disk.img\"\n"
              "error exit code: 4\nerror message: \"EMBR not found!\"\n"
              "pelmora-show: no \"EMBR\" at byte 512 (sector 1) or at byte 1024 (sector 2)\n");
}

}  // namespace
