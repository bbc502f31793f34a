// SPDX-License-Identifier: MIT
#include "report.h"

#include <cstring>

#include "keyed.h"
#include "output.h"

namespace {

// Turns what was learned about the device, its boot records and a previewed run into named facts
// for the output functions. Each fact is an enumerator that picks its text label and JSON key from
// one table, so the reporting functions hold no format of their own. They tell only what was
// found: ReportStored stops where the walk stopped, and ReportPreview lists fields and bytes that
// differ. Values often point into local buffers and are therefore written before the function that
// holds the buffer returns.
constexpr size_t MeaningBytes = 64;
constexpr char NoCode[] = "none: the parm string ends before the selection code";
constexpr char NoFileName[] = "none: the parm string has no room for a file name";


// The text's label and the JSON key of every fact; a fact without a label
// is JSON's only.
struct Label {
    const char *label;
    const char *json;
};
// FactLabel and FactKey use the fact itself as the index, so the rows must stand in the order of
// the enumerators. FactPreviewByte has no key because its changes are elements of an array.
constexpr Keyed<Fact, Label> Labels[] = {
    {FactDriveMapEntry, {"drvmap.inf entry offset", "drive_map_entry"}},
    {FactDevice, {"device", "device"}},
    {FactSaved, {nullptr, "saved"}},
    {FactSavedFile, {"saved to", "file"}},
    {FactSavedBytes, {"saved bytes", "bytes"}},
    {FactHeaderSector, {"header sector", "header_sector"}},
    {FactSectorsToWrite, {"sectors to write", "sectors_to_write"}},
    {FactSectorsWrittenBack, {"sectors written back", "sectors_written_back"}},
    {FactMPTCount, {"MPT entries", "mpt_entries"}},
    {FactMBFTCount, {"MBFT entries", "mbft_entries"}},
    {FactMDTCount, {"MDT entries", "mdt_entries"}},
    {FactEMBRLIndex, {"EMBRL index", "embrl_index"}},
    {FactEMBRLOffset, {"EMBRL offset", "embrl_offset"}},
    {FactEMBRLSector, {"EMBRL sector", "embrl_sector"}},
    {FactParmLength, {"parm length", "parm_length"}},
    {FactCode, {"code", "code"}},
    {FactMeaning, {"meaning", "meaning"}},
    {FactIdentity, {"identity", "identity"}},
    {FactIdentityField, {"identity field", "identity_field"}},
    {FactFileName, {"file name", "file_name"}},
    {FactFileNameTerminated, {"file name terminated", "file_name_terminated"}},
    {FactFileNameRoom, {"file name room", "file_name_room"}},
    {FactPreview, {nullptr, "preview"}},
    {FactPreviewExitCode, {"preview exit code", "exit_code"}},
    {FactPreviewMessage, {"preview message", "message"}},
    {FactPreviewDetail, {nullptr, "detail"}},
    {FactPreviewRestart, {"preview restart", "restart"}},
    {FactPreviewSectorsWritten, {"preview sectors written", "sectors_written"}},
    {FactPreviewFields, {nullptr, "fields"}},
    {FactPreviewCode, {"preview code", "code"}},
    {FactPreviewMeaning, {"preview meaning", "meaning"}},
    {FactPreviewIdentity, {"preview identity", "identity"}},
    {FactPreviewFileName, {"preview file name", "file_name"}},
    {FactPreviewChanges, {nullptr, "changes"}},
    {FactPreviewByte, {"preview byte", nullptr}},
    {FactError, {nullptr, "error"}},
    {FactErrorExitCode, {"error exit code", "exit_code"}},
    {FactErrorMessage, {"error message", "message"}},
    {FactErrorDetail, {nullptr, "detail"}},
    {FactSaveErrorExitCode, {nullptr, "exit_code"}},
    {FactSaveErrorMessage, {nullptr, "message"}},
    {FactScanDisks, {nullptr, "disks"}},
    {FactScanDevice, {nullptr, "device"}},
    {FactScanByID, {nullptr, "by_id"}},
    {FactScanBytes, {"bytes", "bytes"}},
    {FactScanRecords, {"records found", "records"}},
    {FactScanMessage, {nullptr, "message"}},
    {FactScanDisksSkipped, {"disks skipped", "disks_skipped"}},
    {FactScanDriveMapLine, {"drvmap.inf line", "drive_map_line"}},
    {FactScanUdevRule, {nullptr, "udev_rule"}},
    {FactScanUdevRuleReason, {"no udev rule", "udev_rule_reason"}},
};
// A row out of place would give a fact the label of another. The last enumerator is named here to
// give the number of rows, so a fact added after it must take its place.
static_assert(RowsInKeyOrder(Labels, FactScanUdevRuleReason + 1));

// The facts of the selection code, and those of the file name: the first
// of each says why they are missing where the parm string is too short.
constexpr Fact CodeFacts[] = {FactCode, FactMeaning, FactIdentity, FactIdentityField};
constexpr Fact FileNameFacts[] = {FactFileName, FactFileNameTerminated, FactFileNameRoom};

// words may be only the start of the text, as in "entry number ", which ends in a space for the
// number that follows; json is complete and stays the same whatever the code is.
struct MeaningName {
    const char *words;
    const char *json;
};
constexpr Keyed<Meaning, MeaningName> Meanings[] = {
    {MeaningNothing, {"nothing stored", "nothing"}},
    {MeaningEntry, {"entry number ", "entry"}},
    {MeaningNone, {"/None", "none"}},
    {MeaningShutdown, {"/Shutdown", "shutdown"}},
    {MeaningNext, {"/Next", "next"}},
    {MeaningIdentity, {"the boot item identity", "identity"}},
};
static_assert(RowsInKeyOrder(Meanings, MeaningIdentity + 1));

}  // namespace

const char *FactLabel(Fact fact)
{
    return Labels[fact].value.label;
}

const char *FactKey(Fact fact)
{
    return Labels[fact].value.json;
}

static void TellFact(Fact fact, const Value &value)
{
    OutputFact(FactLabel(fact), FactKey(fact), value);
}

static void TellFactChange(Fact fact, const Value &before, const Value &after)
{
    OutputChange(FactLabel(fact), FactKey(fact), before, after);
}

static Value MessageValue(const char *message)
{
    Value value = LineValue(message);
    // An empty message reads "none" in the text and stays an empty string in JSON.
    return *message == '\0' ? Worded(value, "none") : value;
}

// The words are kept in buffer, which lasts as long as the value.
static Value CodeMeaningValue(uint8_t code, Meaning meaning, char (&buffer)[MeaningBytes])
{
    Sink words = TextSink(buffer, MeaningBytes);
    Put(&words, Meanings[meaning].value.words);
    // An entry with code 3 reads "entry number 3". Other meanings add which entry number shares
    // their code, except MeaningNothing, which gets no number at all.
    if (meaning == MeaningEntry) {
        PutNumber(&words, code);
    } else if (meaning != MeaningNothing) {
        // The longest result, the identity's with a code of three digits, takes 22 + 15 + 3 + 22 =
        // 62 characters and fits MeaningBytes with its terminator. Longer words in the table need
        // a larger buffer.
        Put(&words, " (entry number ");
        PutNumber(&words, code);
        Put(&words, " stores the same code)");
    }
    return WordsValue(SinkText(&words), Meanings[meaning].value.json);
}

const char *MeaningWords(Meaning meaning)
{
    return Meanings[meaning].value.words;
}

const char *MeaningJSON(Meaning meaning)
{
    return Meanings[meaning].value.json;
}

void ReportDevice(const DeviceReport &device)
{
    // With these problems there is no entry offset to tell, so the report stays empty.
    if (device.problem == DriveMapUnreadable || device.problem == DriveMapNotAFile ||
        device.problem == DriveMapNotRoots || device.problem == DriveMapLinked ||
        device.problem == DriveMapDirectoryNotRoots || device.problem == DriveEntryMissing)
        return;
    TellFact(FactDriveMapEntry, NumberValue(device.entry));
    // For the remaining problems the entry's offset is told but no path.
    if (device.problem == DeviceFound || device.problem == DeviceUnopenable ||
        device.problem == DevicePathNotRoots)
        TellFact(FactDevice, TextValue(device.path, strlen(device.path)));
}

template <size_t N>
static void TellNone(const Fact (&facts)[N], const char *why)
{
    // Comparing addresses finds the first fact: it gets the reason, the rest "none". In JSON all
    // of them are null, so the keys are there even without a value.
    for (const Fact &fact : facts)
        TellFact(fact, NullValue(&fact == facts ? why : "none"));
}

static void ReportFileName(const StoredSelection &stored)
{
    if (!stored.holdsFileName) {
        TellNone(FileNameFacts, NoFileName);
        return;
    }
    TellFact(FactFileName, TextValue(stored.fileName, stored.fileNameLength));
    TellFact(FactFileNameTerminated, FlagValue(stored.fileNameTerminated));
    TellFact(FactFileNameRoom, NumberValue(stored.fileNameRoom));
}

static void ReportStoredSelection(const StoredSelection &stored)
{
    TellFact(FactParmLength, NumberValue(stored.parmLength));
    if (!stored.holdsCode) {
        TellNone(CodeFacts, NoCode);
    } else {
        // The value made by CodeMeaningValue points into this buffer, which must live until
        // TellFact has written it.
        char meaning[MeaningBytes];
        TellFact(FactCode, NumberValue(stored.code));
        TellFact(FactMeaning, CodeMeaningValue(stored.code, stored.meaning, meaning));
        TellFact(FactIdentity, TextValue(stored.identity, stored.identityLength));
        // Begins at the same byte as the identity above and differs only in length, so the text
        // and its whole field can be compared.
        TellFact(FactIdentityField, TextValue(stored.identity, stored.identityFieldLength));
    }
    ReportFileName(stored);
}

// As far as the walk got: each table only once the one before it was found.
void ReportStored(const StoredRecords &facts)
{
    const RecordsWalk &walk = facts.walk;
    if (walk.headerAt == NoRecord)
        return;
    // The walk keeps byte offsets; the division rounds down to the sector that holds the byte.
    // With sectors of 512 bytes, offset 1300 lies in sector 2.
    TellFact(FactHeaderSector, NumberValue(walk.headerAt / BlockSizeInBytes));
    TellFact(FactSectorsToWrite, NumberValue(walk.SectorsToWrite));
    TellFact(FactSectorsWrittenBack, NumberValue(SectorsToWriteBack(walk.SectorsToWrite)));
    if (walk.mptAt == NoRecord)
        return;
    TellFact(FactMPTCount, NumberValue(walk.mptCount));
    if (walk.mbftAt == NoRecord)
        return;
    TellFact(FactMBFTCount, NumberValue(walk.mbftCount));
    if (walk.mdtAt == NoRecord)
        return;
    TellFact(FactMDTCount, NumberValue(walk.mdtCount));
    if (walk.entryAt == NoRecord)
        return;
    // Told counting from 1: with no entry visited before it, the index is 1.
    TellFact(FactEMBRLIndex, NumberValue(walk.entriesVisited + 1));
    TellFact(FactEMBRLOffset, NumberValue(walk.entryAt));
    TellFact(FactEMBRLSector, NumberValue(walk.entryAt / BlockSizeInBytes));
    ReportStoredSelection(facts.selection);
}

static bool SameText(const uint8_t *before, uint32_t length, const uint8_t *after,
                     uint32_t lengthAfter)
{
    // The lengths come first, so that memcmp never reads beyond the shorter text.
    return length == lengthAfter && memcmp(before, after, length) == 0;
}

// The fields as they read before and after the change.
static void ReportFields(const StoredSelection &was, const StoredSelection &now)
{
    if (was.code != now.code) {
        // Two buffers, because both values are alive in the same call; with one, the old meaning
        // would read like the new.
        char before[MeaningBytes], after[MeaningBytes];
        TellFactChange(FactPreviewCode, NumberValue(was.code), NumberValue(now.code));
        TellFactChange(FactPreviewMeaning, CodeMeaningValue(was.code, was.meaning, before),
                       CodeMeaningValue(now.code, now.meaning, after));
    }
    if (!SameText(was.identity, was.identityLength, now.identity, now.identityLength))
        TellFactChange(FactPreviewIdentity, TextValue(was.identity, was.identityLength),
                       TextValue(now.identity, now.identityLength));
    // A change of the terminator alone counts too, so the old and new names told may look the
    // same.
    bool nameChanged =
        !SameText(was.fileName, was.fileNameLength, now.fileName, now.fileNameLength) ||
        was.fileNameTerminated != now.fileNameTerminated;
    // Without room for a file name there is no old name to set against a new one.
    if (was.holdsFileName && nameChanged)
        TellFactChange(FactPreviewFileName, TextValue(was.fileName, was.fileNameLength),
                       TextValue(now.fileName, now.fileNameLength));
}

static Value SectorsWritten(uint8_t count, char (&buffer)[MeaningBytes])
{
    Sink range = TextSink(buffer, MeaningBytes);
    Put(&range, count == 0 ? "none" : "0 to ");
    // Three sectors read "0 to 2" in the text and 3 in JSON. At 0 the subtraction would give -1,
    // so "none" stands alone.
    if (count != 0)
        PutNumber(&range, count - 1);
    // The words lie in the caller's buffer, which must last until the value is written.
    return Worded(NumberValue(count), SinkText(&range));
}

void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const StoredRecords &facts,
                   const Preview &preview, const Detail &why)
{
    char range[MeaningBytes];
    uint8_t written = preview.run.sectorsWritten;
    OutputOpenObject(FactKey(FactPreview));
    TellFact(FactPreviewExitCode, NumberValue(uint64_t(preview.exitCode)));
    TellFact(FactPreviewMessage, MessageValue(preview.message));
    TellFact(FactPreviewDetail, DetailValue(why));
    TellFact(FactPreviewRestart, FlagValue(preview.run.restart));
    TellFact(FactPreviewSectorsWritten, SectorsWritten(written, range));
    OutputOpenObject(FactKey(FactPreviewFields));
    // PreviewCommandLine fills preview.after only when sectors were written; otherwise every field
    // would seem to have changed to nothing. The fields object is still there, but empty.
    if (written != 0)
        ReportFields(facts.selection, preview.after);
    OutputClose();
    OutputOpenArray(FactKey(FactPreviewChanges));
    // Each search starts one byte behind the last change, and a result of RecordBytes or more ends
    // the loop. Equal buffers thus leave an empty array.
    for (uint32_t at = NextChange(sectors, changed, 0); at < RecordBytes;
         at = NextChange(sectors, changed, at + 1))
        OutputByteChange(FactLabel(FactPreviewByte), at, sectors[at], changed[at]);
    // First the array of changes is closed, then the preview object around it.
    OutputClose();
    OutputClose();
}

void ReportSaved(const char *file, uint64_t bytes)
{
    OutputOpenObject(FactKey(FactSaved));
    TellFact(FactSavedFile, TextValue(file, strlen(file)));
    TellFact(FactSavedBytes, NumberValue(bytes));
    OutputClose();
}

// None of these facts has a label, so the text output gets nothing and only JSON tells of the
// failure. The object has the same key as ReportError's.
void ReportSaveError(int exitCode, const Detail &why)
{
    OutputOpenObject(FactKey(FactError));
    TellFact(FactSaveErrorExitCode, NumberValue(uint64_t(exitCode)));
    TellFact(FactSaveErrorMessage, MessageValue(""));
    TellFact(FactErrorDetail, DetailValue(why));
    OutputClose();
}

void ReportError(int exitCode, const char *message, const Detail &why)
{
    OutputOpenObject(FactKey(FactError));
    TellFact(FactErrorExitCode, NumberValue(uint64_t(exitCode)));
    TellFact(FactErrorMessage, MessageValue(message));
    // Has no label, so the text output shows just the exit code and the message; the reason is in
    // JSON.
    TellFact(FactErrorDetail, DetailValue(why));
    OutputClose();
}
