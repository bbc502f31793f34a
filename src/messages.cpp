// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cstring>

#include "keyed.h"
#include "sink.h"

// The quote at the end of the first line and the two blanks after "exist."
// are the usage text's own (the Usage row of failures_test.cpp).
#define PELMORA_USAGE_TEXT                                                   \
    "Usage: pelmora bootselection [[/ims]|[/run]=filename][/noreboot]'\n"    \
    "\n"                                                                     \
    "  bootselection can be any of the following:\n"                         \
    "    Boot Item Identity\n"                                               \
    "    x (where x is an entry number from 1 to x)\n"                       \
    "    /Next\n"                                                            \
    "    /Shutdown\n"                                                        \
    "    /None\n"                                                            \
    "\n"                                                                     \
    "Note: Don't include a space before the optional /ims or /run switch.\n" \
    "\n"                                                                     \
    "In addition a file named 'drvmap.inf' must exist.  This file is used\n" \
    "to map the hard drive device files to the BIOS drives.\n"              \
    "Here's an example: 80=/dev/hda\n"                                       \
    "\n"

namespace {

// Translates the outcome of a run into the message and exit code the user gets. Parsing results
// and record checks are first mapped to a common RunEnd, which then selects one row of Endings for
// both the message and the code. The tables are indexed directly by enum value, which works
// because the static_asserts check the row order at compile time. An unknown option is the one
// ending whose message is put together at run time, in a static buffer.
constexpr char UsageText[] = PELMORA_USAGE_TEXT;
// The literals join at compile time, so the help text is the usage text plus three lines, and an
// edit to the macro changes both.
constexpr char HelpText[] = PELMORA_USAGE_TEXT
    "With /noreboot, pelmora stores the selection and does not restart the machine.\n"
    "pelmora --version shows the version.\n"
    "pelmora-show shows what is stored and what a command line would change.\n";
constexpr char UnknownOptionStart[] = "Unknown option ";
// The fixed words around the option take 15 and 53 bytes, which leaves 59 for the option and one
// for the closing zero. A larger OptionShownChars or longer words must still fit.
constexpr size_t UnknownOptionBytes = 128;

// For EndUnknownOption, message is just the part that follows the option, so messages should be
// fetched through EndMessage and not straight from the table.
struct Ending {
    const char *message;
    ExitCode exitCode;
};

// "EMBR not found!" alone has a lower-case "f", and the switch conflict
// alone no line end: both are what scripts have always matched (the
// NoHeader row of records_test.cpp, the BothFileSwitches row of
// failures_test.cpp).
constexpr Keyed<RunEnd, Ending> Endings[] = {
    {EndDone, {"", ExitDone}},
    {EndNoArguments, {UsageText, ExitUsage}},
    {EndHelp, {HelpText, ExitDone}},
    {EndVersion, {"pelmora " PELMORA_VERSION "\n", ExitDone}},
    {EndUnknownOption, {": pelmora's switches are /noreboot, /ims= and /run=.\n", ExitUsage}},
    {EndTooLong, {"The command line is too long.\n", ExitUsage}},
    {EndSwitchConflict, {"The /run and /ims switches cannot be used together.", ExitUsage}},
    {EndNoDevice, {"Unable to open device.\n", ExitNoDevice}},
    {EndDiskInUse, {"The disk is in use by another program.\n", ExitNoDevice}},
    {EndReadError, {"HD Read Error\n", ExitReadError}},
    {EndEMBRNotFound, {"EMBR not found!\n", ExitRecords}},
    {EndMPTNotFound, {"MPT not Found!\n", ExitRecords}},
    {EndMBFTNotFound, {"MBFT not Found!\n", ExitRecords}},
    {EndMDTNotFound, {"MDT not Found!\n", ExitRecords}},
    {EndEMBRLNotFound, {"EMBRL entry not Found!\n", ExitRecords}},
    {EndParmStringTooSmall, {"EMBRL parm string is too small!\n", ExitRecords}},
    {EndEntryOutsideWrite, {"EMBRL entry lies outside the sectors to write!\n", ExitRecords}},
    // A write refused, cut short, not flushed or not read back as written;
    // the sectors as read have been written once more.
    {EndWriteError, {"HD Write Error\n", ExitWriteError}},
};
// The number of rows is taken from the last key, so a RunEnd added behind EndWriteError needs a
// row and a change to this line. Otherwise the check would still pass and the lookup would read
// beyond the table.
static_assert(RowsInKeyOrder(Endings, EndWriteError + 1));

// A command line that parsed as a request maps to EndDone, which has an empty message, as parsing
// found nothing to complain about.
constexpr Keyed<CommandLine, RunEnd> CommandLineEnds[] = {
    {CommandRequest, EndDone},
    {CommandNoArguments, EndNoArguments},
    {CommandHelp, EndHelp},
    {CommandVersion, EndVersion},
    {CommandUnknownOption, EndUnknownOption},
    {CommandTooLong, EndTooLong},
    {CommandSwitchConflict, EndSwitchConflict},
};
static_assert(RowsInKeyOrder(CommandLineEnds, CommandSwitchConflict + 1));

constexpr Keyed<RecordsResult, RunEnd> RecordsEnds[] = {
    {RecordsOK, EndDone},
    {EMBRNotFound, EndEMBRNotFound},
    {MPTNotFound, EndMPTNotFound},
    {MBFTNotFound, EndMBFTNotFound},
    {MDTNotFound, EndMDTNotFound},
    {EMBRLNotFound, EndEMBRLNotFound},
    {ParmStringTooSmall, EndParmStringTooSmall},
    {EntryOutsideWrite, EndEntryOutsideWrite},
};
static_assert(RowsInKeyOrder(RecordsEnds, EntryOutsideWrite + 1));

}  // namespace

// Static so that the pointer EndMessage returns outlives the call; the next unknown option
// overwrites the text.
static char unknownoption[UnknownOptionBytes];

// There is no range check, so parsed must be one of the enumerators in the table.
RunEnd CommandLineEnd(CommandLine parsed)
{
    return CommandLineEnds[parsed].value;
}

RunEnd RecordsEnd(RecordsResult result)
{
    return RecordsEnds[result].value;
}

// firstWord is read for EndUnknownOption alone. There "/foo" gives "Unknown option /foo: pelmora's
// switches are ...".
const char *EndMessage(RunEnd end, const char *firstWord)
{
    if (end != EndUnknownOption)
        return Endings[end].value.message;
    Sink text = TextSink(unknownoption, sizeof unknownoption);
    Put(&text, UnknownOptionStart);
    // strnlen stops at OptionShownChars, so a long word is cut. The cut piece has no zero byte
    // behind it, which is why its length is passed along.
    PutBytes(&text, firstWord, strnlen(firstWord, OptionShownChars));
    Put(&text, Endings[end].value.message);
    return SinkText(&text);
}

// Reads the same row as EndMessage, so code and text agree: EndHelp and EndNoArguments both print
// usage, but the first ends with ExitDone and the second with ExitUsage.
ExitCode EndExitCode(RunEnd end)
{
    return Endings[end].value.exitCode;
}
