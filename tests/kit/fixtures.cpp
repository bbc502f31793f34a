// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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
