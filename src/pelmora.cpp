// SPDX-License-Identifier: MIT
// pelmora: choose what the boot manager on the first BIOS hard disk starts
// at the next boot, then restart the machine.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "commandline.h"
#include "diskdevice.h"
#include "messages.h"
#include "run.h"
#include "sink.h"

namespace {

constexpr char PrimaryShutdown[] = "/sbin/shutdown";
constexpr char FallbackShutdown[] = "/usr/ucb/shutdown";
constexpr char Shell[] = "/bin/sh";

}  // namespace

// First the joined command line, then the sectors read from the disk, which
// the run makes the sectors to write.
static uint8_t Buffer[BufferBytes];

// Straight to the descriptor: nothing is held back when the shutdown
// command replaces the process. What cannot be printed changes nothing
// about the run or its exit code.
static void Print(int fd, const char *text)
{
    (void)WriteAll(fd, text, strlen(text));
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
// still ends with 0 then, since the selection is stored.
static void Reboot()
{
    StartShutdown(PrimaryShutdown);
    StartShutdown(FallbackShutdown);
    Print(STDOUT_FILENO, RebootFailedMessage);
}

// Every run prints an empty line first, before the usage text too. The
// device is closed, and its lock released, before any message: a full pipe
// must not keep the disk locked. A restore that failed is told on standard
// error, after the message that scripts match.
int main(int argc, char *argv[])
{
    if (!OpenStandardDescriptors())
        return ExitNoDevice;
    Print(STDOUT_FILENO, "\n");
    DiskDevice disk = {-1, {false, 0}};
    RunRecord run;
    CarryOutRun(argc, argv, Buffer, DiskRunDevice(&disk), &run);
    if (run.end != EndDone) {
        Print(STDOUT_FILENO, EndMessage(run.end, FirstWord(argc, argv)));
        if (!run.restored)
            Print(STDERR_FILENO, NotRestoredMessage);
        return EndExitCode(run.end);
    }
    if (run.restart)
        Reboot();
    return ExitDone;
}
