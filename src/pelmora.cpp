// SPDX-License-Identifier: MIT
// pelmora: choose what the boot manager on the first BIOS hard disk starts
// at the next boot, then restart the machine.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bootrecords.h"
#include "commandline.h"
#include "messages.h"
#include "rwlba.h"
#include "sink.h"

namespace {

constexpr char PrimaryShutdown[] = "/sbin/shutdown";
constexpr char FallbackShutdown[] = "/usr/ucb/shutdown";
constexpr char Shell[] = "/bin/sh";

}  // namespace

// First the joined command line, then the sectors read from the disk.
static uint8_t Buffer[BufferBytes];
// The bytes the change may touch, as read: with them put back the sectors
// are as read again.
static uint8_t Original[ChangeableLength];
static BootRequest Request;

// Straight to the descriptor: nothing is held back when the shutdown
// command replaces the process. What cannot be printed changes nothing
// about the run or its exit code.
static void Say(const char *text)
{
    (void)WriteAll(STDOUT_FILENO, text, strlen(text));
}

static int Fail(RunEnd end, const char *firstWord = "")
{
    Say(EndMessage(end, firstWord));
    return EndExitCode(end);
}

// Once the write has begun, a failure may have left some sectors new and
// some old, even half an entry: the sectors as read go back, in one
// attempt, before the failure is told.
static bool WriteBack(int handle, const RecordsWalk &walk)
{
    int count = SectorsToWriteBack(walk.SectorsToWrite);
    if (WriteLBA(0, Buffer, count, handle) && VerifyLBA(0, Buffer, count, handle))
        return true;
    RestoreChangeable(Buffer, walk.entryAt, Original);
    (void)WriteLBA(0, Buffer, count, handle);
    DropFileSizeSignal();
    return false;
}

// Every check comes before the single write. The signals that would end the
// run stay held from the write until the device is closed.
static RunEnd UpdateDisk(int handle)
{
    if (!ReadLBA(0, Buffer, SectorsRead, handle))
        return EndReadError;
    RecordsWalk walk;
    RecordsResult records = StoreBootRequest(Buffer, Request, &walk, Original);
    if (records != RecordsOK)
        return RecordsEnd(records);
    HoldEndingSignals();
    if (!WriteBack(handle, walk))
        return EndWriteError;
    return EndDone;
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
    Say(RebootFailedMessage);
}

// Every run prints an empty line first, before the usage text too
// (command_line_test.cpp and failures_test.cpp expect it). The device is
// closed, and its lock released, before any message: a full pipe must not
// keep the disk locked.
int main(int argc, char *argv[])
{
    if (!OpenStandardDescriptors())
        return ExitNoDevice;
    Say("\n");
    CommandLine parsed = ParseCommandLine(argc, argv, reinterpret_cast<char *>(Buffer), &Request);
    if (parsed != CommandRequest)
        return Fail(CommandLineEnd(parsed), FirstWord(argc, argv));
    int handle = OpenDeviceForLBAAccess(BIOSDrive);
    if (handle == -1)
        return Fail(EndNoDevice);
    RunEnd end = LockDevice(handle, true) ? UpdateDisk(handle) : EndDiskInUse;
    CloseDeviceForLBAAccess(handle);
    ReleaseEndingSignals();
    if (end != EndDone)
        return Fail(end);
    if (!Request.NoReboot)
        Reboot();
    return ExitDone;
}
