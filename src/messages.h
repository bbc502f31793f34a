// SPDX-License-Identifier: MIT
// Every way a pelmora run can end, with what it prints after its empty line
// and the exit code it ends with, in one table: pelmora takes both from it,
// and so does pelmora-show, so that a preview says exactly what a run would.
#pragma once

#include "bootrecords.h"
#include "commandline.h"

enum ExitCode {
    ExitDone = 0,
    ExitUsage = 1,
    ExitNoDevice = 2,
    ExitReadError = 3,
    ExitRecords = 4,
    ExitWriteError = 5,
};

enum RunEnd {
    EndDone,
    // The command line, before drvmap.inf is looked at.
    EndNoArguments,
    EndHelp,
    EndVersion,
    EndUnknownOption,
    EndTooLong,
    EndSwitchConflict,
    // The disk.
    EndNoDevice,
    EndDiskInUse,
    EndReadError,
    // The records, in the order of the checks.
    EndEMBRNotFound,
    EndMPTNotFound,
    EndMBFTNotFound,
    EndMDTNotFound,
    EndEMBRLNotFound,
    EndParmStringTooSmall,
    EndEntryOutsideWrite,
    // The single write; the last, which the table of messages counts to.
    EndWriteError,
};

RunEnd CommandLineEnd(CommandLine parsed);
RunEnd RecordsEnd(RecordsResult result);

// The message; firstWord is the command line's first word, which the
// message of an unknown option names. It lasts until the next call.
const char *EndMessage(RunEnd end, const char *firstWord = "");
ExitCode EndExitCode(RunEnd end);

// A restart that cannot be started is no failure of the run: the selection
// is stored.
inline constexpr char RebootFailedMessage[] = "Reboot failed!\n";
// After "HD Write Error", on standard error, where the sectors as read could
// not be written back and read back as such.
inline constexpr char NotRestoredMessage[] =
    "pelmora: the sectors as read could not be put back; the EMBRL entry may be half written "
    "(run pelmora-show)\n";
