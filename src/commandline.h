// SPDX-License-Identifier: MIT
// pelmora's command line: the few words that ask about pelmora itself, and
// the boot request that every other command line is.
#pragma once

#include <cstddef>

#include "bootrecords.h"

// How much of an unknown option a message repeats.
inline constexpr size_t OptionShownChars = 40;

enum CommandLine {
    CommandRequest,  // a boot request to carry out
    CommandNoArguments,
    CommandHelp,
    CommandVersion,
    CommandUnknownOption,
    CommandTooLong,
    CommandSwitchConflict,  // the last, which the table of outcomes counts to
};

// The command line's first word, which the message of an unknown option
// repeats; "" where there is none. A program can be started with argc 0,
// and argv[1] is then the first environment string.
const char *FirstWord(int argc, char *const argv[]);

// Joins argv[1..] into text (BufferBytes long) and cuts it into request.
CommandLine ParseCommandLine(int argc, char *const argv[], char *text, BootRequest *request);
