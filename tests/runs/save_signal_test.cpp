// SPDX-License-Identifier: MIT
// pelmora-show --save FILE under signals sent at random moments after the
// save began, that is after its first file appeared in the directory, while
// strace draws the save out: FILE is there with every byte of sectors 0 to
// 62, or not there at all. An ordinary signal leaves nothing else behind,
// since the save holds it; SIGKILL, which no process can hold, may leave
// one temporary file of another name. (A traced process meets an ordinary
// signal only between system calls, so SIGKILL is the one that can cut a
// write short here.)
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "edges.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int Runs = 100;
constexpr int LatestMicroseconds = 6000;

// The first file made in scratch's directory after the start of the run.
bool SawCreation(int watch)
{
    alignas(inotify_event) char events[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read(watch, events, sizeof events) <= 0)
        if (errno != EAGAIN || std::chrono::steady_clock::now() > until)
            return false;
    return true;
}

void Spin(int microseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The calls of the save after its file is made, each held up by strace
// for a millisecond, so that a signal sent some microseconds after the
// file appeared meets the save at any of them.
const char SaveCalls[] = "write,fsync,close,rename,renameat2,link,unlink";

pid_t StartSave(const Scratch &scratch)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    if (null == -1 || chdir(scratch.dir.c_str()) != 0)
        _exit(125);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    ExecWords("/usr/bin/strace",
              {"strace", "-o", "/dev/null", "-e", std::string("trace=") + SaveCalls, "-e",
               std::string("inject=") + SaveCalls + ":delay_enter=1000", "--", ShowUnderTest(),
               "--save", "saved.bin"});
}

// The files of the directory other than the disk and its map: the
// temporaries a run left, removed with the saved file for the next run.
int Leftovers(const Scratch &scratch)
{
    int count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch.dir)) {
        std::string name = entry.path().filename();
        if (name == "disk.img" || name == "drvmap.inf" || name == "saved.bin")
            continue;
        count++;
        fs::remove(entry.path());
    }
    fs::remove(scratch.Path("saved.bin"));
    return count;
}

class SaveUnderSignal : public testing::TestWithParam<int> {};

TEST_P(SaveUnderSignal, LeavesTheFileWholeOrAbsent)
{
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    int signal = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    Bytes sectors(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    std::mt19937 random{unsigned(signal)};
    int whole = 0, absent = 0;

    for (int run = 0; run < Runs; run++) {
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_NE(watch, -1);
        ASSERT_NE(inotify_add_watch(watch, scratch.dir.c_str(), IN_CREATE), -1);
        pid_t tracer = StartSave(scratch);
        ASSERT_NE(tracer, -1);
        pid_t show = ChildRunning(tracer, ShowUnderTest());
        bool created = SawCreation(watch);
        close(watch);
        Spin(int(random() % LatestMicroseconds));
        if (show > 0)
            kill(show, signal);
        int status;
        ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
        ASSERT_NE(show, 0) << "pelmora-show did not start";
        ASSERT_TRUE(created) << "no file appeared";

        if (scratch.Exists("saved.bin")) {
            EXPECT_EQ(scratch.Read("saved.bin"), sectors) << "run " << run;
            whole++;
        } else {
            absent++;
        }
        int left = Leftovers(scratch);
        EXPECT_LE(left, signal == SIGKILL ? 1 : 0) << "run " << run;
    }
    RecordProperty("whole", whole);
    RecordProperty("absent", absent);
    std::cout << whole << " runs left the whole file, " << absent << " none\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, SaveUnderSignal,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
