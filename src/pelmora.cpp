// SPDX-License-Identifier: MIT
// pelmora: choose what the boot manager on the first BIOS hard disk starts
// at the next boot, then restart the machine.

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bootrecords.h"
#include "rwlba.h"

namespace {

constexpr uint8_t BIOSDrive = 0x80;
constexpr size_t BufferBytes = 32768;
constexpr size_t FileSwitchChars = 5;  // "/ims=" and "/run="

constexpr char PrimaryShutdown[] = "/sbin/shutdown";
constexpr char FallbackShutdown[] = "/usr/ucb/shutdown";

enum ExitCode {
    ExitDone = 0,
    ExitUsage = 1,
    ExitNoDevice = 2,
    ExitReadError = 3,
    ExitRecords = 4,
    ExitWriteError = 5,
};

constexpr char UsageText[] =
    "Usage: pelmora bootselection [[/ims]|[/run]=filename][/noreboot]'\n"
    "\n"
    "  bootselection can be any of the following:\n"
    "    Boot Item Identity\n"
    "    x (where x is an entry number from 1 to x)\n"
    "    /Next\n"
    "    /Shutdown\n"
    "    /None\n"
    "\n"
    "Note: Don't include a space before the optional /ims or /run switch.\n"
    "\n"
    "In addition a file named 'drvmap.inf' must exist.  This file is used\n"
    "to map the hard drive device files to the BIOS drives.\n"
    "Here's an example: 80=/dev/hda\n"
    "\n";

}  // namespace

// First the joined command line, then the sectors read from the disk.
static uint8_t Buffer[BufferBytes];
static char ActiveDesc[IdentityChars + 1];
static char AutoFileName[FileNameChars + 1];
static uint8_t SelectionNumber;
static bool NoReboot;

static char *CommandText()
{
    return reinterpret_cast<char *>(Buffer);
}

// Straight to the descriptor: nothing is held back when the shutdown
// command replaces the process. What cannot be printed changes nothing
// about the run or its exit code.
static void Say(const char *text)
{
    for (size_t left = strlen(text); left > 0;) {
        ssize_t done = write(STDOUT_FILENO, text, left);
        if (done <= 0)
            return;
        text += done;
        left -= size_t(done);
    }
}

static int Fail(const char *message, int code)
{
    Say(message);
    return code;
}

// False when the joined text and its terminator would not fit in Buffer.
static bool JoinArguments(int argc, char *argv[])
{
    char *text = CommandText();
    size_t used = 0;
    for (int i = 1; i < argc; i++) {
        size_t separator = i > 1 ? 1 : 0;
        size_t length = strlen(argv[i]);
        if (separator + length >= BufferBytes - used)
            return false;
        if (separator != 0)
            text[used++] = ' ';
        memcpy(text + used, argv[i], length);
        used += length;
    }
    return true;
}

static bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Converts as strtoul does with a 32-bit unsigned long, on every build.
static uint32_t ConvertUnsigned32(const char *text, const char **end)
{
    const char *digits = text + strspn(text, " \t\n\v\f\r");
    bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+')
        digits++;
    *end = text;
    if (!IsDigit(*digits))
        return 0;
    uint64_t magnitude = 0;
    for (; IsDigit(*digits); digits++)
        if (magnitude <= UINT32_MAX)
            magnitude = magnitude * 10 + uint64_t(*digits - '0');
    *end = digits;
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? 0 - uint32_t(magnitude) : uint32_t(magnitude);
}

// 0 unless the number stands alone or is followed by a switch.
static uint8_t ParseSelectionNumber(const char *text)
{
    const char *end;
    uint8_t number = uint8_t(ConvertUnsigned32(text, &end));
    end += strspn(end, " ");
    return *end == '/' || *end == '\0' ? number : 0;
}

static char *FindSwitch(char *text, const char *first, const char *second)
{
    char *found = strstr(text, first);
    return found != nullptr ? found : strstr(text, second);
}

static void CopyText(char *to, const char *from, size_t limit)
{
    size_t length = strnlen(from, limit);
    memcpy(to, from, length);
    to[length] = '\0';
}

// False when both /ims and /run are given.
static bool ParseCommandLine()
{
    char *text = CommandText();
    SelectionNumber = ParseSelectionNumber(text);
    char *noReboot = FindSwitch(text, "/NOREBOOT", "/noreboot");
    NoReboot = noReboot != nullptr;
    if (NoReboot)
        *noReboot = '\0';
    char *ims = FindSwitch(text, "/ims=", "/IMS=");
    char *run = FindSwitch(text, "/run=", "/RUN=");
    if (ims != nullptr && run != nullptr)
        return false;
    char *fileSwitch = ims != nullptr ? ims : run;
    if (fileSwitch != nullptr) {
        CopyText(AutoFileName, fileSwitch + FileSwitchChars, FileNameChars);
        *fileSwitch = '\0';
    }
    if (ims != nullptr)
        AutoFileName[strcspn(AutoFileName, ".")] = '\0';
    CopyText(ActiveDesc, text, IdentityChars);
    return true;
}

static const char *WalkMessage(WalkResult result)
{
    switch (result) {
    case EMBRNotFound: return "EMBR not found!\n";
    case MPTNotFound: return "MPT not Found!\n";
    case MBFTNotFound: return "MBFT not Found!\n";
    case MDTNotFound: return "MDT not Found!\n";
    default: return "EMBRL entry not Found!\n";
    }
}

// Every check comes before the single write.
static int UpdateDisk(int handle)
{
    if (!ReadLBA(0, Buffer, SectorsRead, handle))
        return Fail("HD Read Error\n", ExitReadError);
    uint32_t entry = 0;
    uint8_t stored = 0;
    WalkResult walk = FindEMBRLEntry(Buffer, &entry, &stored);
    if (walk != EMBRLFound)
        return Fail(WalkMessage(walk), ExitRecords);
    if (!ApplyBootSelection(Buffer, entry, SelectionNumber, ActiveDesc, AutoFileName))
        return Fail("EMBRL parm string is too small!\n", ExitRecords);
    uint8_t SectorsToWrite = SectorsToWriteBack(stored);
    if (SelectionEnd(Buffer, entry, AutoFileName) > uint32_t(SectorsToWrite) * BlockSizeInBytes)
        return Fail("EMBRL entry lies outside the sectors to write!\n", ExitRecords);
    if (!WriteLBA(0, Buffer, SectorsToWrite, handle))
        return Fail("HD Write Error\n", ExitWriteError);
    return ExitDone;
}

// Returns only when neither shutdown command could be started.
static void Reboot()
{
    execlp(PrimaryShutdown, PrimaryShutdown, "-r", "now", static_cast<char *>(nullptr));
    execlp(FallbackShutdown, FallbackShutdown, "-r", "now", static_cast<char *>(nullptr));
    Say("Reboot failed!\n");
}

int main(int argc, char *argv[])
{
    Say("\n");
    if (argc < 2)
        return Fail(UsageText, ExitUsage);
    if (!JoinArguments(argc, argv))
        return Fail("The command line is too long.\n", ExitUsage);
    if (!ParseCommandLine())
        return Fail("The /run and /ims switches cannot be used together.", ExitUsage);
    int handle = OpenDeviceForLBAAccess(BIOSDrive);
    if (handle == -1)
        return Fail("Unable to open device.\n", ExitNoDevice);
    int code = UpdateDisk(handle);
    CloseDeviceForLBAAccess(handle);
    if (code == ExitDone && !NoReboot)
        Reboot();
    return code;
}
