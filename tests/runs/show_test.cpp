// SPDX-License-Identifier: MIT
// pelmora-show on records as they are stored: every fact, the whole text
// output and the JSON, the escaping of bytes from the disk, and its options.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "show_output.h"

namespace {

// One row of the stored-record table: what goes into the EMBRL entry and what pelmora-show must
// print for it. The text and json members start at "code", because everything before that is the
// same for all rows apart from the parm length.
struct State {
    std::string name;
    // Decides how much of the entry is reported. The code needs a length of 40 and a file name
    // needs 42; from there the room is the length less 42, so 48 gives 6 and 80 gives 38.
    uint8_t parmLength;
    uint8_t code;
    std::string identityField;  // the field's first bytes; the rest are zero
    std::string fileName;       // the bytes from entry byte 72 on
    std::string text;           // the text output from "code" on
    std::string json;           // the JSON members from "code" on
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name and not as a dump of the struct.
void PrintTo(const State &state, std::ostream *out)
{
    *out << state.name;
}

// The EMBRL entry is the second of three, at byte 791 in sector 1.
Image StoredImage(const State &state)
{
    // Only the entry in front, with its fixed length of 44, decides where the EMBRL entry starts.
    // The row's own parm length can therefore vary without moving it from byte 791.
    Image image = BuildImage({.mdt = {{false, 44}, {true, state.parmLength}, {false, 41}}});
    std::string field = state.identityField;
    // Pads a short field with zeros and also cuts a long one: of the 26 letters in the row without
    // a terminator, the final Z does not reach the image.
    field.resize(embr::IdentityChars, '\0');
    std::memcpy(&image.bytes[image.embrl + embr::EntryIdentityAt], field.data(), field.size());
    image.bytes[image.embrl + embr::EntrySelectionAt] = state.code;
    std::memcpy(&image.bytes[image.embrl + embr::EntryFileNameAt], state.fileName.data(),
                state.fileName.size());
    return image;
}

// The counts of MPT and MBFT entries and the stored 0 sectors come from what BuildImage fills in
// by itself, so a change to those defaults must be matched here and in the JSON twin. A stored 0
// is used as 63. The EMBRL index counts from 1.
std::string TextUpToTheEntry(uint8_t parmLength)
{
    return "drvmap.inf entry offset: 0\n"
           "device: \"disk.img\"\n"
           "header sector: 1\n"
           "sectors to write: 0\n"
           "sectors written back: 63\n"
           "MPT entries: 2\n"
           "MBFT entries: 3\n"
           "MDT entries: 3\n"
           "EMBRL index: 2\n"
           "EMBRL offset: 791\n"
           "EMBRL sector: 1\n"
           "parm length: " + std::to_string(parmLength) + "\n";
}

// Returns an unfinished object that ends in a comma. The row's json continues it, and the test
// adds the closing brace and newline.
std::string JSONUpToTheEntry(uint8_t parmLength)
{
    return "{\"drive_map_entry\":0,\"device\":\"disk.img\",\"header_sector\":1,"
           "\"sectors_to_write\":0,\"sectors_written_back\":63,\"mpt_entries\":2,"
           "\"mbft_entries\":3,\"mdt_entries\":3,\"embrl_index\":2,\"embrl_offset\":791,"
           "\"embrl_sector\":1,\"parm_length\":" + std::to_string(parmLength) + ",";
}

// Shared by the three suites Codes, Identities and ParmLengths, so each of their rows goes through
// the same complete comparison.
class StoredState : public testing::TestWithParam<State> {};

TEST_P(StoredState, IsShownWhole)
{
    const State &state = GetParam();
    Scratch scratch;
    Image image = StoredImage(state);
    // The expected outputs have 791 written into them. If the image layout ever changes, the test
    // stops here with a clear cause and not at a long text mismatch.
    ASSERT_EQ(image.embrl, 791u);
    scratch.Disk(image.bytes);

    Outcome text = RunShow(scratch, {});
    Outcome json = RunShow(scratch, {"--json"});

    EXPECT_EQ(text.out, TextUpToTheEntry(state.parmLength) + state.text);
    EXPECT_EQ(json.out, JSONUpToTheEntry(state.parmLength) + state.json + "}\n");
    // A parm string too short for a code or a file name is still a successful run: nothing on
    // standard error and exit code 0.
    for (const Outcome &run : {text, json}) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitCode, 0);
    }
    Json parsed = MustParse(json.out);
    // The identity is null when the parm string ends before the selection code, as in the row of
    // length 39, and then there is nothing to decode.
    if (!parsed["identity"].IsNull()) {
        // Works out the identity from the stored bytes, independently of the row's escaped text.
        // Without a NUL, find returns npos and substr keeps the whole string, which the next line
        // then cuts to the field's size.
        std::string identity = state.identityField.substr(0, state.identityField.find('\0'));
        EXPECT_EQ(parsed["identity"].text, identity.substr(0, embr::IdentityChars))
            << "the JSON string decoded";
    }
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// The explicit length matters: a string built from the bare literal would stop at the NUL and be
// empty.
const std::string Terminated("\0", 1);
const std::string Padded80FileName = "backup" + Terminated;

// Uses one string for both the identity and its field, so it suits only rows with nothing but
// zeros after the terminator. Other rows spell the lines out.
std::string Code(int code, const std::string &meaning, const std::string &identity)
{
    return "code: " + std::to_string(code) + "\nmeaning: " + meaning + "\nidentity: \"" +
           identity + "\"\nidentity field: \"" + identity + "\"\n";
}

// Ends in a comma, so a file name part has to follow. The meaning is a short keyword here, not the
// sentence the text output uses.
std::string CodeJSON(int code, const std::string &meaning, const std::string &identity)
{
    return "\"code\":" + std::to_string(code) + ",\"meaning\":\"" + meaning +
           "\",\"identity\":\"" + identity + "\",\"identity_field\":\"" + identity + "\",";
}

// The file name as shown (escaped) in the text, and in the JSON.
std::string FileName(const std::string &shown, bool terminated, int room)
{
    return "file name: \"" + shown + "\"\nfile name terminated: " + (terminated ? "yes" : "no") +
           "\nfile name room: " + std::to_string(room) + "\n";
}

// The last members of the object when no selection is given, hence no trailing comma. The booleans
// and the number are unquoted.
std::string FileNameJSON(const std::string &shown, bool terminated, int room)
{
    return "\"file_name\":\"" + shown + "\",\"file_name_terminated\":" +
           (terminated ? "true" : "false") + ",\"file_name_room\":" + std::to_string(room);
}

// The room of 38 belongs to the parm length of 80 used by the rows that share this string: 80 - 42
// = 38.
const std::string BackupFileName = FileName("backup", true, 38);
const std::string BackupFileNameJSON = FileNameJSON("backup", true, 38);

// Stores "Linux" under whatever code the row has, so the rows also show that the identity is
// printed when the code does not refer to it, as with 0 or 1.
State Coded(const std::string &name, uint8_t code, const std::string &meaning,
            const std::string &meaningJSON)
{
    return {name, 80, code, "Linux", Padded80FileName,
            Code(code, meaning, "Linux") + BackupFileName,
            CodeJSON(code, meaningJSON, "Linux") + BackupFileNameJSON};
}

// Closes the parenthesis its users open: "/None (entry number 252" becomes "/None (entry number
// 252 stores the same code)".
const std::string Also = " stores the same code)";

// The rows sit on the borders between meanings. Codes 1 to 251 can only be entry numbers, while
// 252 to 255 each have a second meaning that the byte alone cannot tell apart, so the text names
// both.
INSTANTIATE_TEST_SUITE_P(Codes, StoredState, testing::Values(
    Coded("Nothing", 0, "nothing stored", "nothing"),
    Coded("EntryOne", 1, "entry number 1", "entry"),
    Coded("Entry251", 251, "entry number 251", "entry"),
    Coded("None", 252, "/None (entry number 252" + Also, "none"),
    Coded("Shutdown", 253, "/Shutdown (entry number 253" + Also, "shutdown"),
    Coded("Next", 254, "/Next (entry number 254" + Also, "next"),
    Coded("Identity", 255, "the boot item identity (entry number 255" + Also, "identity")));

const std::string IdentityMeaning = "the boot item identity (entry number 255" + Also;
// Exactly as long as the identity field, so a field filled with it has no room for a terminator
// and must still be shown whole.
const std::string Letters25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";

// The identity field's first bytes as stored, and the identity shown.
State Identified(const std::string &name, const std::string &field, const std::string &shown)
{
    return {name, 80, 255, field, Padded80FileName,
            Code(255, IdentityMeaning, shown) + BackupFileName,
            CodeJSON(255, "identity", shown) + BackupFileNameJSON};
}

INSTANTIATE_TEST_SUITE_P(Identities, StoredState, testing::Values(
    Identified("Empty", "", ""),
    Identified("FiveCharacters", "Linux", "Linux"),
    Identified("TwentyFiveCharactersWithoutTerminator", Letters25 + "Z", Letters25),
    State{"BytesAfterTheTerminator", 80, 255, std::string("Li\0nux", 6), Padded80FileName,
          "code: 255\nmeaning: " + IdentityMeaning +
              "\nidentity: \"Li\"\nidentity field: \"Li\\x00nux\"\n" + BackupFileName,
          "\"code\":255,\"meaning\":\"identity\",\"identity\":\"Li\","
          "\"identity_field\":\"Li\\u0000nux\"," + BackupFileNameJSON},
    // Terminal control sequences, NUL and 0xFF never reach the terminal raw.
    State{"EscapeNulAndFF", 80, 255, std::string("\x1b[31m\\A\xff\0\x01Z", 11),
          "a\x7f\x80\"b" + Terminated,
          "code: 255\nmeaning: " + IdentityMeaning +
              "\nidentity: \"\\x1b[31m\\\\A\\xff\"\n"
              "identity field: \"\\x1b[31m\\\\A\\xff\\x00\\x01Z\"\n" +
              FileName("a\\x7f\\x80\\\"b", true, 38),
          "\"code\":255,\"meaning\":\"identity\",\"identity\":\"\\u001b[31m\\\\A\\u00ff\","
          "\"identity_field\":\"\\u001b[31m\\\\A\\u00ff\\u0000\\u0001Z\"," +
              FileNameJSON("a\\u007f\\u0080\\\"b", true, 38)}));

const std::string NoFileName = "file name: none: the parm string has no room for a file name\n"
                               "file name terminated: none\nfile name room: none\n";
// Null means there is no place for a name, which differs from an empty name: at length 42 a stored
// NUL gives "", true and 0.
const std::string NoFileNameJSON =
    "\"file_name\":null,\"file_name_terminated\":null,\"file_name_room\":null";

// Entry number 3, with the bytes from entry byte 72 on as stored.
State Named(const std::string &name, uint8_t parmLength, const std::string &stored,
            const std::string &shown, bool terminated, int room)
{
    return {name, parmLength, 3, "Linux", stored,
            Code(3, "entry number 3", "Linux") + FileName(shown, terminated, room),
            CodeJSON(3, "entry", "Linux") + FileNameJSON(shown, terminated, room)};
}

// Walks the limits: at 39 even the code is missing, at 40 it is there, at 41 a stored terminator
// still makes no file name, and 42 is the first length with one. The bytes shown can fill the
// length less 40, so at 48 all eight of "backupsX" appear although the room is 6.
INSTANTIATE_TEST_SUITE_P(ParmLengths, StoredState, testing::Values(
    State{"ThirtyNine", 39, 3, "Linux", "",
          "code: none: the parm string ends before the selection code\nmeaning: none\n"
          "identity: none\nidentity field: none\n" + NoFileName,
          "\"code\":null,\"meaning\":null,\"identity\":null,\"identity_field\":null," +
              NoFileNameJSON},
    State{"Forty", 40, 3, "Linux", "", Code(3, "entry number 3", "Linux") + NoFileName,
          CodeJSON(3, "entry", "Linux") + NoFileNameJSON},
    State{"FortyOne", 41, 3, "Linux", Terminated, Code(3, "entry number 3", "Linux") + NoFileName,
          CodeJSON(3, "entry", "Linux") + NoFileNameJSON},
    Named("FortyTwoEmptyName", 42, Terminated + "x", "", true, 0),
    Named("FortyTwoWithoutTerminator", 42, "ab", "ab", false, 0),
    Named("FortyEight", 48, Padded80FileName + "x", "backup", true, 6),
    Named("FortyEightWithoutTerminator", 48, "backupsX", "backupsX", false, 6)));

// The stored count of 200 is reported as it is, while the count used is held to 63.
TEST(ShowHeader, InSectorTwoWithItsCountAsStoredAndAsUsed)
{
    Scratch scratch;
    Image image = BuildImage({.header = embr::SecondHeaderAt, .sectorsToWrite = 200, .mptCount = 0,
                              .mbftTails = {}, .mdt = {{true, 41}}});
    scratch.Disk(image.bytes);

    Json json = MustParse(RunShow(scratch, {"--json"}).out);

    EXPECT_EQ(json["header_sector"].number, 2);
    EXPECT_EQ(json["sectors_to_write"].number, 200);
    EXPECT_EQ(json["sectors_written_back"].number, 63);
    EXPECT_EQ(json["mpt_entries"].number, 0);
    EXPECT_EQ(json["mbft_entries"].number, 0);
    EXPECT_EQ(json["embrl_index"].number, 1);
    using namespace embr;
    // With no MPT or MBFT entries and the EMBRL entry first in the MDT, no variable-length record
    // lies in front of it, so its offset is the plain sum of the fixed parts.
    EXPECT_EQ(json["embrl_offset"].number,
              SecondHeaderAt + HeaderMPTAt + MPTEntriesAt + MBFTEntriesAt + MDTEntriesAt);
    EXPECT_EQ(json["embrl_sector"].number, 2);
}

TEST(ShowJSON, KeepsItsKeysInTheirOrder)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    // The selection after "--" is what adds the preview member. Without one, the object ends at
    // file_name_room, as the stored-state rows expect.
    Json json = MustParse(RunShow(scratch, {"--json", "--", "3/ims=a.b/noreboot"}).out);

    EXPECT_EQ(json.Keys(), (std::vector<std::string>{
        "drive_map_entry", "device", "header_sector", "sectors_to_write",
        "sectors_written_back", "mpt_entries", "mbft_entries", "mdt_entries", "embrl_index",
        "embrl_offset", "embrl_sector", "parm_length", "code", "meaning", "identity",
        "identity_field", "file_name", "file_name_terminated", "file_name_room", "preview"}));
    const Json &preview = json["preview"];
    EXPECT_EQ(preview.Keys(), (std::vector<std::string>{"exit_code", "message", "detail",
                                                        "restart", "sectors_written", "fields",
                                                        "changes"}));
    // Has to be an ASSERT, since items[0] is read next and must exist.
    ASSERT_FALSE(preview["changes"].items.empty());
    EXPECT_EQ(preview["changes"].items[0].Keys(),
              (std::vector<std::string>{"offset", "old", "new"}));
    EXPECT_EQ(preview["fields"]["file_name"].Keys(), (std::vector<std::string>{"old", "new"}));
}

// Standard output, standard error and the exit code of a run.
struct Said {
    std::string out, err;
    int exitCode;
};

// GoogleTest reports a mismatch at these lines and not at the caller's, so look at the test's name
// to find the run.
void ExpectSaid(const Outcome &run, const Said &said)
{
    EXPECT_EQ(run.out, said.out);
    EXPECT_EQ(run.err, said.err);
    EXPECT_EQ(run.exitCode, said.exitCode);
}

const char *const UsageStart = "Usage: pelmora-show [OPTION]... [SELECTION...]\n";

TEST(ShowOptions, HelpAndVersionNeedNoDisk)
{
    Scratch scratch;

    Outcome help = RunShow(scratch, {"--help"});
    Outcome later = RunShow(scratch, {"--json", "--help", "Linux"});
    Outcome version = RunShow(scratch, {"--version"});

    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind(UsageStart, 0), 0u) << help.out;
    // The two blanks after the last "--" make it match the entry for the bare word; without them
    // any long option would satisfy it.
    for (const char *option : {"--json", "--save FILE", "--help", "--version", "--  "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Compares the help output with itself, so this line really checks the empty standard error
    // and the exit code. The next one checks that --help gives the same text after --json and
    // before a selection.
    ExpectSaid(help, {help.out, "", 0});
    ExpectSaid(later, {help.out, "", 0});
    ExpectSaid(version, {"pelmora-show " PELMORA_VERSION "\n", "", 0});
}

class WrongOptions : public testing::TestWithParam<std::pair<std::vector<std::string>, std::string>> {};

TEST_P(WrongOptions, AreAUsageError)
{
    Scratch scratch;
    // A readable disk is present, so the failure can only come from the options.
    scratch.Disk(BuildImage().bytes);

    Outcome run = RunShow(scratch, GetParam().first);

    ExpectSaid(run, {"", "pelmora-show: " + GetParam().second + "; see pelmora-show --help\n", 1});
    // Matters for the row that gives --save twice: the first FILE must not have been written
    // before the second was refused.
    EXPECT_FALSE(scratch.Exists("saved"));
}

// An option must match as a whole word, so --jsonx is not taken as --json, and a valid option in
// front does not hide a wrong one. In the last row the escape byte comes back as the four
// characters \x1b.
INSTANTIATE_TEST_SUITE_P(Words, WrongOptions, testing::Values(
    std::make_pair(std::vector<std::string>{"--bogus"}, "unknown option --bogus"),
    std::make_pair(std::vector<std::string>{"--json", "--jsonx", "Linux"}, "unknown option --jsonx"),
    std::make_pair(std::vector<std::string>{"--noreboot", "3"}, "unknown option --noreboot"),
    std::make_pair(std::vector<std::string>{"--save"}, "no FILE after --save"),
    std::make_pair(std::vector<std::string>{"--save", "saved", "--save", "other"},
                   "more than one --save"),
    std::make_pair(std::vector<std::string>{"--\x1b[2J"}, "unknown option --\\x1b[2J")));

// Only words that begin with "--" are options, and only in front of the
// selection; everything from the first other word on, or after "--", is
// pelmora's command line.
TEST(ShowOptions, EndWhereTheSelectionBegins)
{
    Scratch scratch;
    scratch.Disk(BuildImage().bytes);

    // The second --json belongs to the selection: the words are joined with a blank into the
    // identity "Linux --json", and /noreboot is taken off as a switch.
    Json afterWord = MustParse(RunShow(scratch, {"--json", "Linux", "--json/noreboot"}).out);
    Json afterEnd = MustParse(RunShow(scratch, {"--json", "--", "--help"}).out);
    Json dashH = MustParse(RunShow(scratch, {"--json", "-h"}).out);

    EXPECT_EQ(afterWord["preview"]["fields"]["identity"]["new"].text, "Linux --json");
    // The preview's message is pelmora's output without its first character, hence substr(1).
    EXPECT_EQ(afterEnd["preview"]["message"].text, Help.substr(1)) << "pelmora's own help";
    EXPECT_EQ(afterEnd["preview"]["exit_code"].number, 0);
    // A single dash does not make an option of pelmora-show, so -h already starts the selection
    // and asks pelmora for its help, which changes nothing on the disk.
    EXPECT_EQ(dashH["preview"]["message"].text, Help.substr(1));
    EXPECT_TRUE(dashH["preview"]["changes"].items.empty());
}

}  // namespace
