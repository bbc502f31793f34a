// SPDX-License-Identifier: MIT
// pelmora's command line: the few words that ask about pelmora itself, and
// the boot request that every other command line is.
#pragma once

#include <cstddef>

#include "bootrecords.h"

inline constexpr size_t BufferBytes = 32768;

enum CommandLine {
    CommandRequest,  // a boot request to carry out
    CommandNoArguments,
    CommandHelp,
    CommandVersion,
    CommandUnknownOption,
    CommandTooLong,
    CommandSwitchConflict,
};

// Joins argv[1..] into text (BufferBytes long) and cuts it into request.
CommandLine ParseCommandLine(int argc, char *const argv[], char *text, BootRequest *request);

// What pelmora prints for a command line that is not a request, and the
// exit code it then ends with.
const char *CommandLineMessage(CommandLine parsed, const char *firstArgument);
int CommandLineExitCode(CommandLine parsed);
