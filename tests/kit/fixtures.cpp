// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "show_output.h"

Prepare DriveMap(const std::string &text)
{
    return [=](const Scratch &scratch) { scratch.Write("drvmap.inf", text); };
}

Prepare DiskOf(const Records &records, uint32_t sectors, const std::function<void(Image &)> &edit)
{
    return [=](const Scratch &scratch) {
        Image image = BuildImage(records, sectors);
        if (edit)
            edit(image);
        scratch.Disk(image.bytes);
    };
}

void MakeDirectory(const Scratch &scratch, const std::string &name)
{
    std::filesystem::remove(scratch.Path(name));
    std::filesystem::create_directory(scratch.Path(name));
}

Records NearTheEnd(size_t fullEntries, std::vector<MDTEntrySpec> mdt,
                   std::optional<uint8_t> lastTail)
{
    Records records{.mbftTails = std::vector<uint8_t>(fullEntries, UINT8_MAX), .mdt = mdt};
    if (lastTail)
        records.mbftTails.push_back(*lastTail);
    return records;
}

const char *const NotRestored =
    "pelmora: the sectors as read could not be put back; the EMBRL entry may be half written "
    "(run pelmora-show)\n";

void ExpectNoRestart(const Outcome &run, const std::string &message, int exitCode,
                     const std::string &err)
{
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.out, "\n" + message);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.exitCode, exitCode);
    EXPECT_FALSE(run.primary.ran);
    EXPECT_FALSE(run.fallback.ran);
}

Descriptor::~Descriptor()
{
    if (fd != -1)
        close(fd);
}

LockHolder::LockHolder(const std::string &path, int operation, std::chrono::milliseconds hold)
{
    using namespace std::chrono_literals;
    int ready[2];
    if (pipe(ready) != 0)
        return;
    child = fork();
    if (child == 0) {
        close(ready[0]);
        int file = open(path.c_str(), O_RDONLY);
        if (file == -1 || flock(file, operation) != 0)
            _exit(1);
        (void)!write(ready[1], "L", 1);
        const timespec pause = {time_t(hold / 1s), long((hold % 1s) / 1ns)};
        nanosleep(&pause, nullptr);
        _exit(0);
    }
    close(ready[1]);
    char byte;
    locked = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    if (child <= 0)
        return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void ExpectPreviewIsTrue(const Bytes &image, const std::vector<std::string> &args,
                         const PreviewExpected &expected)
{
    Scratch real, shown;
    real.Disk(image);
    shown.Disk(image);
    Shutdowns fakes;
    Outcome run = RunPelmora(real, args, {.sandbox = expected.sandboxed ? &fakes : nullptr});
    std::vector<std::string> showArgs = {"--json", "--"};
    showArgs.insert(showArgs.end(), args.begin(), args.end());
    Outcome show = RunShow(shown, showArgs);
    ASSERT_TRUE(run.ran && show.ran);

    Json json = MustParse(show.out);
    const Json &preview = json["preview"];
    // A shutdown command that starts replaces pelmora; the status is its own.
    int ended = run.primary.ran ? 0 : run.exitCode;
    EXPECT_EQ(show.exitCode, ended);
    EXPECT_EQ(preview["exit_code"].number, ended);
    EXPECT_EQ(preview["restart"].flag, run.primary.ran);
    std::string restarted = run.primary.ran ? "primary shutdown ran\n" : "";
    EXPECT_EQ("\n" + preview["message"].text + restarted, run.out);
    Bytes changed = image;
    int64_t last = -1;
    for (const Json &change : preview["changes"].items) {
        int64_t offset = change["offset"].number;
        ASSERT_GT(offset, last) << "by ascending offset, each byte once";
        ASSERT_LT(offset, int64_t(embr::ReadBytes));
        EXPECT_EQ(change["old"].number, image[size_t(offset)]) << offset;
        EXPECT_NE(change["new"].number, change["old"].number) << offset;
        changed[size_t(offset)] = uint8_t(change["new"].number);
        last = offset;
    }
    EXPECT_LT(last, preview["sectors_written"].number * int64_t(embr::SectorBytes));
    // A preview that writes nothing changes no field either.
    if (preview["sectors_written"].number == 0) {
        EXPECT_TRUE(preview["fields"].Keys().empty()) << show.out;
    }
    if (expected.sectorsWritten >= 0 && run.exitCode == 0) {
        EXPECT_EQ(preview["sectors_written"].number, expected.sectorsWritten);
    }
    EXPECT_EQ(real.Disk(), changed);
    EXPECT_EQ(shown.Disk(), image) << "pelmora-show wrote to the disk";
}
