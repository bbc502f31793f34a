// SPDX-License-Identifier: MIT
#include "messages.h"

const char UsageText[] =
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

const char *RecordsMessage(RecordsResult result)
{
    switch (result) {
    case RecordsOK: return "";
    case EMBRNotFound: return "EMBR not found!\n";
    case MPTNotFound: return "MPT not Found!\n";
    case MBFTNotFound: return "MBFT not Found!\n";
    case MDTNotFound: return "MDT not Found!\n";
    case EMBRLNotFound: return "EMBRL entry not Found!\n";
    case ParmStringTooSmall: return "EMBRL parm string is too small!\n";
    case EntryOutsideWrite: return "EMBRL entry lies outside the sectors to write!\n";
    }
    return "";
}
