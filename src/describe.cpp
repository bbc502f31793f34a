// SPDX-License-Identifier: MIT
#include "describe.h"

#include <cstring>

#include "report.h"

namespace {

// Turns the results of the device lookup, the records walk and a preview into two kinds of output:
// labelled facts handed to the report functions, and sentences that explain a failure. The facts
// follow the order of the walk and stop at the first record it did not reach. The sentences share
// one static buffer: Begin empties it, the Say helpers append to it, and End closes it with a zero
// byte and returns it. A sentence must therefore be used before the next one is begun; the facts
// build their words in other buffers and leave it alone.
constexpr size_t DetailBytes = 512;
// The longest meaning is "the boot item identity (entry number 255 stores the same code)", 62
// characters, so longer words in Meanings or in MeaningValue need a larger size here.
constexpr size_t MeaningBytes = 64;
// The quotes are part of the text, so this goes through Say; SayQuoted would double them.
constexpr char DriveKey[] = "\"80=\"";
constexpr char NoCode[] = "none: the parm string ends before the selection code";
constexpr char NoFileName[] = "none: the parm string has no room for a file name";

struct Label {
    const char *label;
    const char *key;
};
// ReportSelection picks these by index and ReportNone walks the same array, so the same keys come
// out in the same order whether or not a code is stored. Reordering the rows means changing the
// indexes there.
constexpr Label CodeFields[] = {
    {"code", "code"}, {"meaning", "meaning"}, {"identity", "identity"},
    {"identity field", "identity_field"}};
constexpr Label FileNameFields[] = {
    {"file name", "file_name"}, {"file name terminated", "file_name_terminated"},
    {"file name room", "file_name_room"}};

// words begins the readable text and json is the fixed word for the same meaning. The words for an
// entry end in a blank because MeaningValue puts the number right behind them.
struct MeaningWords {
    const char *words;
    const char *json;
};
// In the order of Meaning.
constexpr MeaningWords Meanings[] = {
    {"nothing stored", "nothing"}, {"entry number ", "entry"},
    {"/None", "none"},             {"/Shutdown", "shutdown"},
    {"/Next", "next"},             {"the boot item identity", "identity"}};

}  // namespace

static char detailbuffer[DetailBytes];
static Sink detail;
// An old and a new meaning can be shown side by side.
static char meaningbuffers[2][MeaningBytes];

// Has to run before the first Say of a sentence; without it the new words would be appended to the
// previous sentence.
static void Begin()
{
    // The size given is one less than the array, which keeps a byte for the zero that End writes
    // behind the text.
    detail = Sink{-1, detailbuffer, sizeof detailbuffer - 1, 0, false, 0};
}

static const char *End()
{
    detailbuffer[detail.used] = '\0';
    return detailbuffer;
}

static void Say(const char *text)
{
    Put(&detail, text);
}

static void SayNumber(uint64_t number)
{
    PutNumber(&detail, number);
}

static void SayQuoted(const char *text)
{
    Say("\"");
    Say(text);
    Say("\"");
}

// An empty message is reported with the word "none", so that success does not show as a blank.
// message must not be null, as its first character is read here.
static Value MessageValue(const char *message)
{
    Value value = LineValue(message);
    return *message == '\0' ? Worded(value, "none") : value;
}

// Code 5 as an entry reads "entry number 5", while code 254 as /Next reads "/Next (entry number
// 254 stores the same code)", because the stored byte alone cannot tell the two apart. slot
// selects the buffer: two meanings needed at the same time must use different slots, and a later
// call with the same slot overwrites the text.
static Value MeaningValue(uint8_t code, Meaning meaning, int slot)
{
    Sink words = {-1, meaningbuffers[slot], MeaningBytes - 1, 0, false, 0};
    Put(&words, Meanings[meaning].words);
    if (meaning == MeaningEntry) {
        PutNumber(&words, code);
    } else if (meaning != MeaningNothing) {
        Put(&words, " (entry number ");
        PutNumber(&words, code);
        Put(&words, " stores the same code)");
    }
    meaningbuffers[slot][words.used] = '\0';
    return WordsValue(meaningbuffers[slot], Meanings[meaning].json);
}

void ReportDevice(const DeviceReport &device)
{
    // Without a readable map or a matching key there is no offset to give, so nothing is reported.
    if (device.problem == DriveMapUnreadable || device.problem == DriveEntryMissing)
        return;
    ReportFact("drvmap.inf entry offset", "drive_map_entry", NumberValue(device.entry));
    // A path that was refused is left out here, since it may be incomplete; DescribeDevice quotes
    // it in its sentence instead.
    if (device.problem == DeviceOpened || device.problem == DeviceUnopenable)
        ReportFact("device", "device", TextValue(device.path, strlen(device.path)));
}

static void ReportField(const Label &field, const Value &value)
{
    ReportFact(field.label, field.key, value);
}

// The first field says why; the others follow it.
template <size_t N>
static void ReportNone(const Label (&fields)[N], const char *why)
{
    // The address comparison is true for the first element alone, so that field carries the reason
    // and the rest read "none".
    for (const Label &field : fields)
        ReportField(field, NullValue(&field == fields ? why : "none"));
}

static void ReportFileName(const uint8_t *sectors, const StoredSelection &stored)
{
    if (!stored.holdsFileName) {
        ReportNone(FileNameFields, NoFileName);
        return;
    }
    ReportField(FileNameFields[0], TextValue(sectors + stored.fileName, stored.fileNameLength));
    ReportField(FileNameFields[1], FlagValue(stored.fileNameTerminated));
    ReportField(FileNameFields[2], NumberValue(stored.fileNameRoom));
}

// The code and the file name are judged separately, because a parm string can be long enough for
// the code and still have no room for a name.
static void ReportSelection(const uint8_t *sectors, const StoredSelection &stored)
{
    ReportFact("parm length", "parm_length", NumberValue(stored.parmLength));
    if (!stored.holdsCode) {
        ReportNone(CodeFields, NoCode);
    } else {
        // The identity is shown twice from the same start: once with the length of its text, once
        // with the length of the whole field.
        const uint8_t *identity = sectors + stored.identity;
        ReportField(CodeFields[0], NumberValue(stored.code));
        ReportField(CodeFields[1], MeaningValue(stored.code, stored.meaning, 0));
        ReportField(CodeFields[2], TextValue(identity, stored.identityLength));
        ReportField(CodeFields[3], TextValue(identity, stored.identityFieldLength));
    }
    ReportFileName(sectors, stored);
}

// Each NoRecord test guards the facts below it, which depend on that record having been found. The
// checks follow the chain header, MPT, MBFT, MDT, EMBRL entry, so a broken chain still reports
// what came before the break.
void ReportFacts(const uint8_t *sectors, const Facts &facts)
{
    const RecordsWalk &walk = facts.walk;
    if (walk.header == NoRecord)
        return;
    ReportFact("header sector", "header_sector", NumberValue(walk.header / BlockSizeInBytes));
    ReportFact("sectors to write", "sectors_to_write", NumberValue(walk.SectorsToWrite));
    // The count stored in the header and the count used for writing are reported separately, as
    // the second is derived by SectorsToWriteBack.
    ReportFact("sectors written back", "sectors_written_back",
               NumberValue(SectorsToWriteBack(walk.SectorsToWrite)));
    if (walk.mpt == NoRecord)
        return;
    ReportFact("MPT entries", "mpt_entries", NumberValue(walk.mptEntries));
    if (walk.mbft == NoRecord)
        return;
    ReportFact("MBFT entries", "mbft_entries", NumberValue(walk.mbftEntries));
    if (walk.mdt == NoRecord)
        return;
    ReportFact("MDT entries", "mdt_entries", NumberValue(walk.mdtEntries));
    if (walk.entry == NoRecord)
        return;
    // visited counts the entries passed before the match, so two passed entries give index 3.
    ReportFact("EMBRL index", "embrl_index", NumberValue(walk.visited + 1));
    ReportFact("EMBRL offset", "embrl_offset", NumberValue(walk.entry));
    // The division drops the remainder and gives the sector in which the entry begins: byte 1100
    // lies in sector 2.
    ReportFact("EMBRL sector", "embrl_sector", NumberValue(walk.entry / BlockSizeInBytes));
    ReportSelection(sectors, facts.selection);
}

// A text at the same place in both, the change being within the entry.
static bool SameText(const uint8_t *before, const uint8_t *after, uint32_t at, uint32_t length,
                     uint32_t lengthAfter)
{
    // The lengths are compared first, so memcmp runs just when one length holds for both texts.
    // Two empty texts count as the same.
    return length == lengthAfter && memcmp(before + at, after + at, length) == 0;
}

// The fields as they read before and after the change.
static void ReportFields(const uint8_t *sectors, const uint8_t *changed)
{
    // Both images are read afresh through LearnFacts, so the report shows what the changed bytes
    // mean when read back, not what the request asked for.
    Facts before, after;
    LearnFacts(sectors, &before);
    LearnFacts(changed, &after);
    const StoredSelection &was = before.selection, &now = after.selection;
    if (was.code != now.code) {
        ReportChange("preview code", "code", NumberValue(was.code), NumberValue(now.code));
        // Both meanings are built before ReportChange runs, so they need slots 0 and 1; with one
        // slot the second text would replace the first.
        ReportChange("preview meaning", "meaning", MeaningValue(was.code, was.meaning, 0),
                     MeaningValue(now.code, now.meaning, 1));
    }
    if (!SameText(sectors, changed, was.identity, was.identityLength, now.identityLength))
        ReportChange("preview identity", "identity",
                     TextValue(sectors + was.identity, was.identityLength),
                     TextValue(changed + now.identity, now.identityLength));
    // A name can change without its characters changing, when just its terminator comes or goes,
    // so the flag is compared as well.
    bool nameChanged = !SameText(sectors, changed, was.fileName, was.fileNameLength,
                                 now.fileNameLength) ||
                       was.fileNameTerminated != now.fileNameTerminated;
    // With no room for a name in the entry before the change there is no old name to compare, and
    // the field is left out.
    if (was.holdsFileName && nameChanged)
        ReportChange("preview file name", "file_name",
                     TextValue(sectors + was.fileName, was.fileNameLength),
                     TextValue(changed + now.fileName, now.fileNameLength));
}

// Words the count as a range of sector numbers: 3 gives "0 to 2". Zero is handled apart, since
// count - 1 would give no valid last sector. The static buffer holds one range at a time.
static Value SectorsWritten(uint8_t count)
{
    static char words[MeaningBytes];
    Sink range = {-1, words, sizeof words - 1, 0, false, 0};
    Put(&range, count == 0 ? "none" : "0 to ");
    if (count != 0)
        PutNumber(&range, count - 1);
    words[range.used] = '\0';
    return Worded(NumberValue(count), words);
}

// sectors and changed must both hold RecordBytes bytes, as they are compared up to that offset.
// why may be a text from a Describe function, since its buffer is not rewritten here.
void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const Preview &preview,
                   const char *why)
{
    ReportOpenObject("preview");
    ReportFact("preview exit code", "exit_code", NumberValue(uint64_t(preview.exitCode)));
    ReportFact("preview message", "message", MessageValue(preview.message));
    ReportFact(nullptr, "detail", TextValue(why, strlen(why)));
    ReportFact("preview restart", "restart", FlagValue(preview.restart));
    ReportFact("preview sectors written", "sectors_written", SectorsWritten(preview.sectorsWritten));
    // The object is opened and closed even when nothing would be written, so "fields" is present
    // but empty in that case.
    ReportOpenObject("fields");
    if (preview.sectorsWritten != 0)
        ReportFields(sectors, changed);
    ReportClose();
    ReportOpenArray("changes");
    // The search resumes one byte behind the last difference, and a result of RecordBytes or more
    // ends the loop. Two adjacent changed bytes are thus reported as two changes.
    for (uint32_t at = NextChange(sectors, changed, 0); at < RecordBytes;
         at = NextChange(sectors, changed, at + 1))
        ReportByteChange("preview byte", at, sectors[at], changed[at]);
    ReportClose();
    // Closes "preview" itself; the two closes before it belong to "fields" and "changes".
    ReportClose();
}

void ReportError(int exitCode, const char *message, const char *why)
{
    ReportOpenObject("error");
    ReportFact("error exit code", "exit_code", NumberValue(uint64_t(exitCode)));
    ReportFact("error message", "message", MessageValue(message));
    ReportFact(nullptr, "detail", TextValue(why, strlen(why)));
    ReportClose();
}

// Any problem other than DriveMapUnreadable is worded as a missing entry, so the caller must
// choose this helper for those two problems alone.
static void SayDriveMap(const DeviceReport &device, const char *directory)
{
    if (device.problem == DriveMapUnreadable) {
        Say("cannot read drvmap.inf in ");
        Say(directory);
        Say(": ");
        Say(strerror(device.error));
        return;
    }
    Say("drvmap.inf in ");
    Say(directory);
    Say(" has no ");
    Say(DriveKey);
    Say(" entry in its first ");
    SayNumber(DriveMapBytes);
    Say(" bytes");
}

// A path that pelmora refuses rather than open some other file.
static void SayRefusedPath(const DeviceReport &device)
{
    Say("the path of the ");
    Say(DriveKey);
    Say(" entry at byte ");
    SayNumber(device.entry);
    Say(" of drvmap.inf");
    // For a path that is too long, path holds just its first DevicePathChars characters, hence the
    // dots behind the quoted text. The other wording concerns where the read bytes end.
    if (device.problem == DevicePathTooLong) {
        Say(" is longer than ");
        SayNumber(DevicePathChars);
        Say(" characters: ");
        SayQuoted(device.path);
        Say("...");
        return;
    }
    Say(" reaches the end of the ");
    SayNumber(DriveMapBytes);
    Say(" bytes read and may go on after them: ");
    SayQuoted(device.path);
}

// The text stays empty for DeviceOpened. The path is quoted byte for byte as the map gives it, so
// escaping is left to whoever prints the result.
const char *DescribeDevice(const DeviceReport &device, const char *directory)
{
    Begin();
    switch (device.problem) {
    case DeviceOpened: break;
    case DriveMapUnreadable:
    case DriveEntryMissing: SayDriveMap(device, directory); break;
    case DevicePathTooLong:
    case DevicePathCut: SayRefusedPath(device); break;
    case DeviceUnopenable:
        Say("cannot open ");
        SayQuoted(device.path);
        Say(": ");
        Say(strerror(device.error));
        break;
    }
    return End();
}

const char *DescribeLock(const DeviceReport &device)
{
    Begin();
    Say("the disk is in use by another program: ");
    SayQuoted(device.path);
    Say(" stayed locked");
    return End();
}

// The last sector is derived from SectorsRead: 63 sectors read gives "sectors 0 to 62".
static void SaySectorsRead()
{
    Say("sectors 0 to ");
    SayNumber(SectorsRead - 1);
}

// A negative got means the read failed, and error is used in that case alone. Otherwise the read
// is described as short: 512 bytes received reads "only 512 of the 32256 bytes of sectors 0 to
// 62". The caller should not pass a full read.
const char *DescribeRead(const DeviceReport &device, ssize_t got, int error)
{
    Begin();
    if (got < 0) {
        Say("cannot read ");
        SaySectorsRead();
        Say(" of ");
        SayQuoted(device.path);
        Say(": ");
        Say(strerror(error));
    } else {
        Say("only ");
        SayNumber(uint64_t(got));
        Say(" of the ");
        SayNumber(RecordBytes);
        Say(" bytes of ");
        SaySectorsRead();
        Say(" came from ");
        SayQuoted(device.path);
    }
    return End();
}

const char *DescribeSave(const char *file, int error)
{
    Begin();
    Say("cannot save ");
    SaySectorsRead();
    Say(" to ");
    SayQuoted(file);
    Say(": ");
    Say(strerror(error));
    return End();
}

static void SayPastTheEnd(bool past)
{
    if (past) {
        Say(" (the sectors read end at byte ");
        SayNumber(RecordBytes);
        Say(")");
    }
}

// at is where the signature was expected, behind the entries of the table before it. result
// selects which table those were: MPT entries precede the MBFT, and MBFT entries precede the MDT,
// so count must belong to the same table.
static void SayMissingTable(const char *signature, uint32_t at, unsigned count,
                            RecordsResult result)
{
    Say("no \"");
    Say(signature);
    Say("\" at byte ");
    SayNumber(at);
    Say(" after ");
    SayNumber(count);
    Say(result == MBFTNotFound ? " MPT entries" : " MBFT entries");
    SayPastTheEnd(TableCut(result, at));
}

// Separates three ways of finding no EMBRL entry: an empty MDT, a full pass without the flag, and
// a walk stopped by an entry that does not fit. The empty table is tested first, because zero
// visited of zero entries would also pass the second test.
static void SayNoEMBRL(const uint8_t *sectors, const RecordsWalk &walk)
{
    if (walk.mdtEntries == 0) {
        Say("the MDT at byte ");
        SayNumber(walk.mdt);
        Say(" has no entries");
        return;
    }
    if (walk.visited == walk.mdtEntries) {
        Say("none of the ");
        SayNumber(walk.mdtEntries);
        Say(" entries of the MDT at byte ");
        SayNumber(walk.mdt);
        Say(" has the EMBRL flag 0x");
        PutHexByte(&detail, EMBRLFlag);
        return;
    }
    Say("MDT entry ");
    SayNumber(walk.visited + 1);
    Say(" at byte ");
    SayNumber(walk.stop);
    // The size can be given just when the length byte itself was read. An entry at byte 32200 has
    // it at 32230, and a value of 40 makes 32 + 40 = 72 bytes, ending beyond 32256. For an entry
    // at 32230 the byte would be at 32260, so the size is left out.
    if (walk.stop + EntryParmLength < RecordBytes) {
        Say(", of ");
        SayNumber(EntryParm + ByteAt(sectors, walk.stop + EntryParmLength));
        Say(" bytes,");
    }
    Say(" runs past the end of the sectors read (byte ");
    SayNumber(RecordBytes);
    Say(")");
}

// Uses walk.entry, so the walk must have found the EMBRL entry. The length needed depends on the
// file name in the request, so the same entry can suit one command line and not another.
static void SayTooSmall(const uint8_t *sectors, const RecordsWalk &walk,
                        const BootRequest &request)
{
    Say("the parm string of the EMBRL entry at byte ");
    SayNumber(walk.entry);
    Say(" is ");
    SayNumber(ByteAt(sectors, walk.entry + EntryParmLength));
    Say(" bytes long; this command line needs ");
    SayNumber(ParmLengthNeeded(request.AutoFileName));
}

static void SayOutsideWrite(const uint8_t *sectors, const RecordsWalk &walk,
                            const BootRequest &request)
{
    uint8_t count = SectorsToWriteBack(walk.SectorsToWrite);
    Say("the last byte to change would be byte ");
    // SelectionEnd is one past the last byte, hence the subtraction.
    SayNumber(SelectionEnd(sectors, walk.entry, request.AutoFileName) - 1);
    Say(", but pelmora writes back only sectors 0 to ");
    SayNumber(count - 1u);
    Say(" (bytes 0 to ");
    // Three sectors written back cover bytes 0 to 3 * 512 - 1 = 1535.
    SayNumber(uint32_t(count) * BlockSizeInBytes - 1);
    Say(")");
}

// result and walk must come from the same walk over sectors, because each case reads the walk
// fields that belong to its result. RecordsOK gives an empty text.
const char *DescribeRecords(const uint8_t *sectors, RecordsResult result, const RecordsWalk &walk,
                            const BootRequest &request)
{
    Begin();
    switch (result) {
    case RecordsOK: break;
    case EMBRNotFound:
        Say("no \"EMBR\" at byte ");
        SayNumber(FirstHeader);
        Say(" (sector 1) or at byte ");
        SayNumber(SecondHeader);
        Say(" (sector 2)");
        break;
    case MPTNotFound:
        Say("no \"MPT\" at byte ");
        SayNumber(walk.stop);
        Say(", where the header at byte ");
        SayNumber(walk.header);
        Say(" puts it");
        break;
    case MBFTNotFound: SayMissingTable("MBFT", walk.stop, walk.mptEntries, result); break;
    case MDTNotFound: SayMissingTable("MDT", walk.stop, walk.mbftEntries, result); break;
    case EMBRLNotFound: SayNoEMBRL(sectors, walk); break;
    case ParmStringTooSmall: SayTooSmall(sectors, walk, request); break;
    case EntryOutsideWrite: SayOutsideWrite(sectors, walk, request); break;
    }
    return End();
}

const char *DescribePreview(const uint8_t *sectors, const Preview &preview,
                            const DeviceReport &device, const BootRequest &request)
{
    if (preview.parsed != CommandRequest)
        return "";
    // A device that cannot be opened for writing is named ahead of any trouble in the records, so
    // the two reasons are not mixed.
    if (preview.writeError != 0) {
        Begin();
        Say("pelmora would open ");
        SayQuoted(device.path);
        Say(" for writing, which this process cannot: ");
        Say(strerror(preview.writeError));
        return End();
    }
    // DescribeRecords calls Begin and End itself, so neither is needed here.
    return DescribeRecords(sectors, preview.records, preview.walk, request);
}
