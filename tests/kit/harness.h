// SPDX-License-Identifier: MIT
// Runs the built pelmora the way an administrator does: in a directory that
// holds drvmap.inf, on an image file in place of a disk.
//
// pelmora restarts the machine unless it is told /noreboot. A run without
// that switch happens only inside a private mount and pid namespace whose
// /sbin/shutdown and /usr/ucb/shutdown are fakes, checked before the binary
// starts; RunPelmora refuses anything else.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "images.h"

// A temporary directory, removed with everything in it.
struct Scratch {
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::string Path(const std::string &name) const;
    void Write(const std::string &name, const std::string &text) const;
    void Write(const std::string &name, const Bytes &bytes) const;
    Bytes Read(const std::string &name) const;
    bool Exists(const std::string &name) const;
    // Writes disk.img and a drvmap.inf that maps drive 80 to it.
    void Disk(const Bytes &image) const;
    Bytes Disk() const;

    std::string dir;
};

enum class Fake {
    Script,         // an executable "#!/bin/sh" script
    NoShebang,      // an executable script without a "#!" line
    NotExecutable,  // a script without execute permission
    Missing,
};

struct Shutdowns {
    Fake primary = Fake::Script;
    Fake fallback = Fake::Script;
};

// What a fake shutdown command found when it ran.
struct ShutdownRecord {
    bool ran = false;
    std::string args;  // argv, one per line
    std::string pid;
    std::string environment;  // as the process received it, NUL-separated
    std::string descriptors;  // "fd target" of each open descriptor, one per line
};

enum class Output { Pipe, File, Terminal };

// The build the tests run: the one beside them, or the one whose absolute
// path the environment variable PELMORA_BINARY holds, such as the musl build.
std::string BinaryUnderTest();
// The same for pelmora-show, from PELMORA_SHOW_BINARY.
std::string ShowUnderTest();

struct RunOptions {
    long fileSizeLimit = -1;  // RLIMIT_FSIZE for the run, with SIGXFSZ ignored
    Output output = Output::Pipe;
    const Shutdowns *sandbox = nullptr;  // run inside the namespace with these fakes
    bool failFsync = false;  // every fsync of the run fails with EIO
    bool noDirectReads = false;  // fcntl cannot set O_DIRECT, as where the kernel has none
    std::vector<std::string> readOnly = {};  // files of the scratch directory, in the sandbox
    std::string binary = BinaryUnderTest();  // another build of pelmora, such as a packaged one
    std::vector<int> closed = {};  // standard descriptors the run starts without
    std::vector<std::string> wrapper = {};  // runs the binary, such as strace and its options
    // Sent to the run's process group signalAfterMs after the run's first
    // output, the empty line that pelmora prints before it opens the disk.
    int signal = 0;
    int signalAfterMs = 0;
};

struct Outcome {
    bool ran = false;
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
    std::string pid;  // the process id the run started with, in a sandbox
    ShutdownRecord primary, fallback;
};

// The environment every run gets, so that what a shutdown command receives
// can be compared with it byte for byte.
const std::vector<std::string> &RunEnvironment();

Outcome RunPelmora(const Scratch &scratch, const std::vector<std::string> &args,
                   const RunOptions &options = {});

// pelmora-show never writes the disk nor restarts anything, so it runs
// with or without /noreboot and outside the sandbox as well.
Outcome RunShow(const Scratch &scratch, const std::vector<std::string> &args,
                RunOptions options = {}, const std::string &binary = ShowUnderTest());

// Everything that comes from fd until its other end is closed.
std::string ReadAll(int fd);
// The same, fd closed after it, and then child's wait status in *status.
std::string ReadUntilEnded(pid_t child, int fd, int *status);
// In a child after fork: program started with words as its argv, or the
// child's end with exit code failed.
[[noreturn]] void ExecWords(const std::string &program, std::vector<std::string> words,
                            int failed = 126);

// Why runs without /noreboot cannot be made here, or empty when they can.
std::string SandboxUnavailable();
// Why strace cannot wrap a run here, or empty when it can.
std::string StraceUnavailable();
bool UnderCI();

// A test that needs what this machine may lack skips without it, saying
// why, except in CI, where that is a failure. unavailable is the reason, or
// empty when the test can run.
#define REQUIRE_AVAILABLE(what, unavailable)                   \
    do {                                                       \
        std::string why_ = (unavailable);                      \
        if (!why_.empty()) {                                   \
            if (UnderCI())                                     \
                FAIL() << "CI needs " what ": " << why_;       \
            GTEST_SKIP() << why_;                              \
        }                                                      \
    } while (0)

#define REQUIRE_SANDBOX() REQUIRE_AVAILABLE("the sandbox", SandboxUnavailable())

extern const std::string Usage;
// What pelmora's help words print: the usage text and three lines more.
extern const std::string Help;
