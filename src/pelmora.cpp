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

// Every check comes before the single write.
static int UpdateDisk(int handle)
{
    if (!ReadLBA(0, Buffer, SectorsRead, handle))
        return Fail(EndReadError);
    RecordsWalk walk;
    RecordsResult records = StoreBootRequest(Buffer, Request, &walk);
    if (records != RecordsOK)
        return Fail(RecordsEnd(records));
    if (!WriteLBA(0, Buffer, SectorsToWriteBack(walk.SectorsToWrite), handle))
        return Fail(EndWriteError);
    return ExitDone;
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
// (command_line_test.cpp and failures_test.cpp expect it).
int main(int argc, char *argv[])
{
    Say("\n");
    CommandLine parsed = ParseCommandLine(argc, argv, reinterpret_cast<char *>(Buffer), &Request);
    if (parsed != CommandRequest)
        return Fail(CommandLineEnd(parsed), argv[1]);
    int handle = OpenDeviceForLBAAccess(BIOSDrive);
    if (handle == -1)
        return Fail(EndNoDevice);
    int code = LockDevice(handle, true) ? UpdateDisk(handle) : Fail(EndDiskInUse);
    CloseDeviceForLBAAccess(handle);
    if (code == ExitDone && !Request.NoReboot)
        Reboot();
    return code;
}
