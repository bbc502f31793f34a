// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t FileSwitchChars = 5;  // "/ims=" and "/run="

constexpr const char *HelpWords[] = {"-h", "--help", "-?", "/?"};
constexpr const char *VersionWords[] = {"-V", "--version"};

}  // namespace

// False when the joined text and its terminator would not fit.
static bool JoinArguments(int argc, char *const argv[], char *text)
{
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
    text[used] = '\0';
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

// 0 unless the number stands alone or is followed by a switch. Only its
// low byte is kept, so 257 selects entry 1 and -1 stores 255
// (NumberSelections in command_lines.h).
static uint8_t ParseSelectionNumber(const char *text)
{
    const char *end;
    uint8_t number = uint8_t(ConvertUnsigned32(text, &end));
    end += strspn(end, " ");
    return *end == '/' || *end == '\0' ? number : 0;
}

// A switch counts wherever it stands, inside a word too: "Linux/noreboot"
// is the identity Linux without a restart, and so is "Linux/norebooting"
// (IdentitySelections in command_lines.h). The first form decides where
// both occur.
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
static bool CutCommandText(char *text, BootRequest *request)
{
    request->SelectionNumber = ParseSelectionNumber(text);
    char *noReboot = FindSwitch(text, "/NOREBOOT", "/noreboot");
    request->NoReboot = noReboot != nullptr;
    if (request->NoReboot)
        *noReboot = '\0';
    char *ims = FindSwitch(text, "/ims=", "/IMS=");
    char *run = FindSwitch(text, "/run=", "/RUN=");
    if (ims != nullptr && run != nullptr)
        return false;
    char *fileSwitch = ims != nullptr ? ims : run;
    request->AutoFileName[0] = '\0';
    if (fileSwitch != nullptr) {
        CopyText(request->AutoFileName, fileSwitch + FileSwitchChars, FileNameChars);
        *fileSwitch = '\0';
    }
    // An /ims= name is stored without its extension, cut at its first dot,
    // on purpose; a /run= name stays whole, dots included
    // (FileNameSelections in command_lines.h).
    if (ims != nullptr)
        request->AutoFileName[strcspn(request->AutoFileName, ".")] = '\0';
    CopyText(request->ActiveDesc, text, IdentityChars);
    return true;
}

template <size_t N>
static bool OneOf(const char *word, const char *const (&words)[N])
{
    for (const char *candidate : words)
        if (strcmp(word, candidate) == 0)
            return true;
    return false;
}

const char *FirstWord(int argc, char *const argv[])
{
    return argc > 1 ? argv[1] : "";
}

// argc 0, which older kernels let a program be started with, counts as no
// arguments. Asking for help must never restart the machine; nor may a
// GNU-style option, which pelmora would otherwise store as an identity.
CommandLine ParseCommandLine(int argc, char *const argv[], char *text, BootRequest *request)
{
    if (argc < 2)
        return CommandNoArguments;
    if (argc == 2 && OneOf(argv[1], HelpWords))
        return CommandHelp;
    if (argc == 2 && OneOf(argv[1], VersionWords))
        return CommandVersion;
    if (strncmp(argv[1], "--", 2) == 0)
        return CommandUnknownOption;
    if (!JoinArguments(argc, argv, text))
        return CommandTooLong;
    if (!CutCommandText(text, request))
        return CommandSwitchConflict;
    return CommandRequest;
}
