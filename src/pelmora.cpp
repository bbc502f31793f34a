// SPDX-License-Identifier: MIT
// pelmora: choose what the boot manager on the first BIOS hard disk starts
// at the next boot, then restart the machine.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bootrecords.h"
#include "commandline.h"
#include "messages.h"
#include "runplan.h"
#include "rwlba.h"
#include "sink.h"

namespace {

constexpr char PrimaryShutdown[] = "/sbin/shutdown";
constexpr char FallbackShutdown[] = "/usr/ucb/shutdown";
constexpr char Shell[] = "/bin/sh";

}  // namespace

// First the joined command line, then the sectors read from the disk, which
// the plan makes the sectors to write.
static uint8_t Buffer[BufferBytes];
static BootRequest Request;
static RunPlan Plan;

// The kernel's signal set, of all 64 signals: the C library's sigprocmask
// leaves out the real-time signals it keeps for itself (32 and 33 in glibc,
// 32 to 34 in musl), which end a process as any other.
using KernelSignals = uint64_t;
static_assert(_NSIG - 1 == 8 * sizeof(KernelSignals));
static KernelSignals heldmask;  // the mask the process came with
static bool held;

// From just before the write until the device is closed, every signal that
// can be held waits, so that none stops the run between two pages of an
// entry; one that came meanwhile takes effect at the release. The mask the
// process came with, whatever it blocked, goes on to the shutdown command.
static void HoldSignals()
{
    const KernelSignals every = ~KernelSignals(0);
    held = syscall(SYS_rt_sigprocmask, SIG_BLOCK, &every, &heldmask, sizeof every) == 0;
}

static void ReleaseSignals()
{
    if (held)
        (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &heldmask, nullptr, sizeof heldmask);
    held = false;
}

// A write past the file-size limit leaves SIGXFSZ waiting: after a failed
// write it is dropped, since ignoring a signal discards it where it waits,
// so that the failure is told as a write error.
static void DropFileSizeSignal()
{
    (void)signal(SIGXFSZ, SIG_IGN);
}

// Straight to the descriptor: nothing is held back when the shutdown
// command replaces the process. What cannot be printed changes nothing
// about the run or its exit code.
static void Print(int fd, const char *text)
{
    (void)WriteAll(fd, text, strlen(text));
}

static int FinishRun(RunEnd end, const char *firstWord = "")
{
    Print(STDOUT_FILENO, EndMessage(end, firstWord));
    return EndExitCode(end);
}

// Once the write has begun, a failure may have left some sectors new and
// some old, even half an entry: the sectors as read go back, checked by
// what the device then holds, before the failure is told.
static RunEnd CarryOut(int handle, bool *restored)
{
    int count = Plan.sectorsToWrite;
    if (WriteLBA(0, Buffer, count, handle) && VerifyLBA(0, Buffer, count, handle))
        return Plan.end;
    RestoreSectors(Buffer, Plan);
    *restored = RewriteLBA(0, Buffer, count, handle);
    DropFileSizeSignal();
    return EndWriteError;
}

// Every check comes before the single write: the plan decides, from the
// sectors as read, and this carries it out.
static RunEnd UpdateDisk(int handle, bool *restored)
{
    if (!ReadLBA(0, Buffer, SectorsRead, handle))
        return EndReadError;
    PlanRun(CommandRequest, Request, DeviceAccess{}, Buffer, &Plan);
    if (Plan.sectorsToWrite == 0)
        return Plan.end;
    HoldSignals();
    return CarryOut(handle, restored);
}

// Replaces this process with "path -r now", environment and all. A script
// without a "#!" line is handed to the shell here: glibc's execlp does that,
// musl's does not.
static void StartShutdown(const char *path)
{
    char restart[] = "-r", now[] = "now";
    char *command = const_cast<char *>(path);
    char *const direct[] = {command, restart, now, nullptr};
    execv(path, direct);
    if (errno != ENOEXEC)
        return;
    char *const script[] = {const_cast<char *>(Shell), command, restart, now, nullptr};
    execv(Shell, script);
}

// Returns only when neither shutdown command could be started. The run
// still ends with 0 then, since the selection is stored (RestartCase in
// restart_test.cpp).
static void Reboot()
{
    StartShutdown(PrimaryShutdown);
    StartShutdown(FallbackShutdown);
    Print(STDOUT_FILENO, RebootFailedMessage);
}

// Every run prints an empty line first, before the usage text too
// (command_line_test.cpp and failures_test.cpp expect it). The device is
// closed, and its lock released, before any message: a full pipe must not
// keep the disk locked. A restore that failed is told on standard error,
// after the message that scripts match.
int main(int argc, char *argv[])
{
    if (!OpenStandardDescriptors())
        return ExitNoDevice;
    Print(STDOUT_FILENO, "\n");
    CommandLine parsed = ParseCommandLine(argc, argv, reinterpret_cast<char *>(Buffer), &Request);
    if (parsed != CommandRequest)
        return FinishRun(CommandLineEnd(parsed), FirstWord(argc, argv));
    int handle = OpenDeviceForLBAAccess(BIOSDrive);
    if (handle == -1)
        return FinishRun(EndNoDevice);
    bool restored = true;
    RunEnd end = LockDevice(handle, true) ? UpdateDisk(handle, &restored) : EndDiskInUse;
    CloseDeviceForLBAAccess(handle);
    ReleaseSignals();
    if (end != EndDone) {
        int exitCode = FinishRun(end);
        if (!restored)
            Print(STDERR_FILENO, NotRestoredMessage);
        return exitCode;
    }
    if (Plan.restart)
        Reboot();
    return ExitDone;
}
