// SPDX-License-Identifier: MIT
// What pelmora prints and the exit codes it ends with, in one table, so
// that a preview can say exactly what a run would.
#pragma once

#include "bootrecords.h"

enum ExitCode {
    ExitDone = 0,
    ExitUsage = 1,
    ExitNoDevice = 2,
    ExitReadError = 3,
    ExitRecords = 4,
    ExitWriteError = 5,
};

extern const char UsageText[];
inline constexpr char NoDeviceMessage[] = "Unable to open device.\n";
inline constexpr char DiskInUseMessage[] = "The disk is in use by another program.\n";
inline constexpr char ReadErrorMessage[] = "HD Read Error\n";
inline constexpr char WriteErrorMessage[] = "HD Write Error\n";
inline constexpr char RebootFailedMessage[] = "Reboot failed!\n";

// The message of a records check that failed; "" for RecordsOK.
const char *RecordsMessage(RecordsResult result);
