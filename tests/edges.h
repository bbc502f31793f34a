// SPDX-License-Identifier: MIT
// What the tests of the edges need besides the harness: a run under strace
// whose trace is kept, a run as another user, and a look at a running
// process through /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

// strace as a wrapper of the run: every process of it, the trace written to
// file, and the options after that.
std::vector<std::string> TracedTo(const std::string &file, const std::vector<std::string> &options);
// The lines of a trace that name word.
std::vector<std::string> LinesNaming(const std::string &trace, const std::string &word);

// The dynamic loader reads with pread64 too: how many such reads come
// before pelmora's read of the records, in a run of "Linux/noreboot" in
// scratch traced once to count them; disk.img is image again afterwards.
int PreadsBeforeTheRecords(const Scratch &scratch, const Bytes &image);

// setpriv as a wrapper: the run as uid and gid, with no other groups.
std::vector<std::string> AsUser(unsigned uid, unsigned gid);
// Why runs as another user cannot be made here, or empty when they can.
std::string OtherUsersUnavailable();
// A user and group that own nothing on a Debian system.
inline constexpr unsigned Nobody = 65534;

// A system call, by its numbers in the two tables a build may use.
struct Call {
    std::string name;
    long x86_64, i386;
};

inline const Call Pread = {"pread64", 17, 180};
inline const Call Pwrite = {"pwrite64", 18, 181};
inline const Call Fsync = {"fsync", 74, 118};
inline const Call Write = {"write", 1, 4};

// True while pid sits in call, as /proc/PID/syscall shows it.
bool InCall(pid_t pid, const Call &call);
// Waits up to three seconds for pid to sit in call twice, 100 ms apart, as
// where strace holds it there; false if it does not.
bool HeldIn(pid_t pid, const Call &call);

// The value of a field of /proc/PID/status, such as "SigBlk"; empty when the
// process or the field is gone.
std::string StatusField(pid_t pid, const std::string &field);
// The child of parent that runs binary, waiting up to two seconds for it
// to start; 0 if none does. strace starts children of its own that try
// what the kernel offers before it starts the one it traces.
pid_t ChildRunning(pid_t parent, const std::string &binary);
