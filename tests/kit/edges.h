// SPDX-License-Identifier: MIT
// What the tests of the edges need besides the harness: a run under strace
// whose trace is kept or that a signal meets while strace holds it, a run
// as another user, and a look at a running process through /proc.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "loop_devices.h"

// An MPT of 124 entries puts the first MDT entry at byte 4034, so that its
// identity field runs across byte 4096: a page boundary, and where a
// file-size limit of 4096 bytes cuts the write.
inline const Records IdentityAcross4096 = {.mptCount = 124, .mbftTails = {}, .mdt = {{true, 80}}};

// strace as a wrapper of the run: every process of it, the trace written to
// file, and the options after that.
std::vector<std::string> TracedTo(const std::string &file, const std::vector<std::string> &options);
// The lines of a trace that name word.
std::vector<std::string> LinesNaming(const std::string &trace, const std::string &word);

// The dynamic loader reads with pread64 too: how many such reads come
// before pelmora's read of the records, in a run of "Linux/noreboot" in
// scratch traced once to count them; disk.img is image again afterwards.
int PreadsBeforeTheRecords(const Scratch &scratch, const Bytes &image);

// How StartTraced starts the run besides strace's options: with the signal
// mask blocked in place of the test's, and with /dev/null on its standard
// input and error in place of the test's where quiet.
struct TracedStart {
    const sigset_t *blocked = nullptr;
    bool quiet = false;
};
// strace with options, and pelmora's "Linux/noreboot" in scratch below it,
// its standard output on out: the tracer's process id. LeakSanitizer, in a
// sanitizer build, cannot work under ptrace, so it is off for the run.
pid_t StartTraced(const Scratch &scratch, const std::vector<std::string> &options, int out,
                  TracedStart start = {});

// Such a run held by strace at its first fsync, while meanwhile runs; what
// it printed, how it ended, whether it was seen held at the fsync, and what
// meanwhile gave.
struct HeldAtTheFlush {
    bool held;
    bool done;
    std::string out;
    int status;
};
HeldAtTheFlush RunHeldAtTheFlush(const Scratch &scratch, const std::function<bool()> &meanwhile);

// A run in the sandbox with fakes, held by strace at the call that inject
// names ("pwrite64:delay_enter=1500000", say) and sent signal 300 ms after
// its first output, while strace holds it.
RunOptions SignalledWhileHeld(const Shutdowns &fakes, const std::string &inject, int signal);
// A row of the tests that send such a signal, shown by its name.
struct HeldSignal {
    std::string name;
    std::string delayed;  // the system call that holds the run while the signal comes
    int signal;
    bool writeFails = false;  // every fsync of the run fails, so the sectors go back
};
void PrintTo(const HeldSignal &held, std::ostream *out);
// Such a run ended by the signal with its first empty line alone on
// standard output, before either shutdown command.
void ExpectEndedBy(const Outcome &run, int signal);

// setpriv as a wrapper: the run as uid and gid, with no other groups.
std::vector<std::string> AsUser(unsigned uid, unsigned gid);
// Why runs as another user cannot be made here, or empty when they can.
std::string OtherUsersUnavailable();
// A user and group that own nothing on a Debian system.
inline constexpr unsigned Nobody = 65534;

// A system call, by its numbers in the two tables a build may use.
struct SystemCall {
    std::string name;
    long x86_64, i386;
};

inline const SystemCall Pread = {"pread64", 17, 180};
inline const SystemCall Pwrite = {"pwrite64", 18, 181};
inline const SystemCall Fsync = {"fsync", 74, 118};
inline const SystemCall Write = {"write", 1, 4};

// True while pid sits in call, as /proc/PID/syscall shows it.
bool InCall(pid_t pid, const SystemCall &call);
// Waits up to three seconds for pid to sit in call twice, 100 ms apart, as
// where strace holds it there; false if it does not.
bool HeldIn(pid_t pid, const SystemCall &call);

// The value of a field of /proc/PID/status, such as "SigBlk"; empty when the
// process or the field is gone.
std::string StatusField(pid_t pid, const std::string &field);
// The child of parent (a child of this thread, by the pid fork gave) that
// runs binary, by the pid /proc knows it by, waiting up to two seconds for
// it to start; 0 if none does. strace starts children of its own that try
// what the kernel offers before it starts the one it traces.
pid_t ChildRunning(pid_t parent, const std::string &binary);
