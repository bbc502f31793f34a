// SPDX-License-Identifier: MIT
#include "facts.h"

#include <cstring>

#include "report.h"

namespace {

// Sizes both meaning buffers and sectorswritten. The longest text is "the boot item identity
// (entry number 255 stores the same code)", 62 characters and a terminator, so 63 of the 64 bytes
// are used; longer words in Meanings need a larger value.
constexpr size_t MeaningBytes = 64;
constexpr char NoCode[] = "none: the parm string ends before the selection code";
constexpr char NoFileName[] = "none: the parm string has no room for a file name";

enum Fact {
    FactDriveMapEntry,
    FactDevice,
    FactHeaderSector,
    FactSectorsToWrite,
    FactSectorsWrittenBack,
    FactMPTCount,
    FactMBFTCount,
    FactMDTCount,
    FactEMBRLIndex,
    FactEMBRLOffset,
    FactEMBRLSector,
    FactParmLength,
    FactCode,
    FactMeaning,
    FactIdentity,
    FactIdentityField,
    FactFileName,
    FactFileNameTerminated,
    FactFileNameRoom,
    FactPreview,
    FactPreviewExitCode,
    FactPreviewMessage,
    FactPreviewDetail,
    FactPreviewRestart,
    FactPreviewSectorsWritten,
    FactPreviewFields,
    FactPreviewCode,
    FactPreviewMeaning,
    FactPreviewIdentity,
    FactPreviewFileName,
    FactPreviewChanges,
    FactPreviewByte,
    FactError,
    FactErrorExitCode,
    FactErrorMessage,
    FactErrorDetail,
};

// The text's label and the JSON key of every fact, in the order of Fact; a
// fact without a label is JSON's only.
struct Label {
    const char *label;
    const char *key;
};
constexpr Label Labels[] = {
    {"drvmap.inf entry offset", "drive_map_entry"},
    {"device", "device"},
    {"header sector", "header_sector"},
    {"sectors to write", "sectors_to_write"},
    {"sectors written back", "sectors_written_back"},
    {"MPT entries", "mpt_entries"},
    {"MBFT entries", "mbft_entries"},
    {"MDT entries", "mdt_entries"},
    {"EMBRL index", "embrl_index"},
    {"EMBRL offset", "embrl_offset"},
    {"EMBRL sector", "embrl_sector"},
    {"parm length", "parm_length"},
    {"code", "code"},
    {"meaning", "meaning"},
    {"identity", "identity"},
    {"identity field", "identity_field"},
    {"file name", "file_name"},
    {"file name terminated", "file_name_terminated"},
    {"file name room", "file_name_room"},
    {nullptr, "preview"},
    {"preview exit code", "exit_code"},
    {"preview message", "message"},
    {nullptr, "detail"},
    {"preview restart", "restart"},
    {"preview sectors written", "sectors_written"},
    {nullptr, "fields"},
    {"preview code", "code"},
    {"preview meaning", "meaning"},
    {"preview identity", "identity"},
    {"preview file name", "file_name"},
    {nullptr, "changes"},
    {"preview byte", nullptr},
    {nullptr, "error"},
    {"error exit code", "exit_code"},
    {"error message", "message"},
    {nullptr, "detail"},
};
static_assert(sizeof Labels / sizeof Labels[0] == FactErrorDetail + 1);

// The facts of the selection code, and those of the file name: the first
// of each says why they are missing where the parm string is too short.
constexpr Fact CodeFacts[] = {FactCode, FactMeaning, FactIdentity, FactIdentityField};
constexpr Fact FileNameFacts[] = {FactFileName, FactFileNameTerminated, FactFileNameRoom};

struct MeaningName {
    // The entry's words end in a blank because CodeMeaningValue puts the number straight after
    // them.
    const char *words;
    const char *json;
};
// In the order of Meaning.
constexpr MeaningName Meanings[] = {
    {"nothing stored", "nothing"}, {"entry number ", "entry"},
    {"/None", "none"},             {"/Shutdown", "shutdown"},
    {"/Next", "next"},             {"the boot item identity", "identity"}};

}  // namespace

// An old and a new meaning can be shown side by side.
static char meaningbuffers[2][MeaningBytes];
// Rewritten by each call of SectorsWritten; the longest text is "0 to 254".
static char sectorswritten[MeaningBytes];

static void Tell(Fact fact, const Value &value)
{
    ReportFact(Labels[fact].label, Labels[fact].key, value);
}

static void TellChange(Fact fact, const Value &before, const Value &after)
{
    ReportChange(Labels[fact].label, Labels[fact].key, before, after);
}

// An empty message keeps its value from LineValue but gets "none" as its words. The first
// character is read, so message must not be nullptr.
static Value MessageValue(const char *message)
{
    Value value = LineValue(message);
    return *message == '\0' ? Worded(value, "none") : value;
}

static Value MeaningValue(uint8_t code, Meaning meaning, int slot)
{
    Sink words = TextSink(meaningbuffers[slot], MeaningBytes);
    Put(&words, Meanings[meaning].words);
    if (meaning == MeaningEntry) {
        PutNumber(&words, code);
    } else if (meaning != MeaningNothing) {
        Put(&words, " (entry number ");
        PutNumber(&words, code);
        Put(&words, " stores the same code)");
    }
    return WordsValue(SinkText(&words), Meanings[meaning].json);
}

const char *MeaningWords(Meaning meaning)
{
    return Meanings[meaning].words;
}

const char *MeaningJSON(Meaning meaning)
{
    return Meanings[meaning].json;
}

void ReportDevice(const DeviceReport &device)
{
    if (device.problem == DriveMapUnreadable || device.problem == DriveMapNotAFile ||
        device.problem == DriveMapNotRoots || device.problem == DriveEntryMissing)
        return;
    Tell(FactDriveMapEntry, NumberValue(device.entry));
    if (device.problem == DeviceOpened || device.problem == DeviceUnopenable)
        Tell(FactDevice, TextValue(device.path, strlen(device.path)));
}

template <size_t N>
static void TellNone(const Fact (&facts)[N], const char *why)
{
    for (const Fact &fact : facts)
        Tell(fact, NullValue(&fact == facts ? why : "none"));
}

static void ReportFileName(const uint8_t *sectors, const StoredSelection &stored)
{
    if (!stored.holdsFileName) {
        TellNone(FileNameFacts, NoFileName);
        return;
    }
    Tell(FactFileName, TextValue(sectors + stored.fileNameAt, stored.fileNameLength));
    Tell(FactFileNameTerminated, FlagValue(stored.fileNameTerminated));
    Tell(FactFileNameRoom, NumberValue(stored.fileNameRoom));
}

static void ReportSelection(const uint8_t *sectors, const StoredSelection &stored)
{
    Tell(FactParmLength, NumberValue(stored.parmLength));
    if (!stored.holdsCode) {
        TellNone(CodeFacts, NoCode);
    } else {
        const uint8_t *identity = sectors + stored.identityAt;
        Tell(FactCode, NumberValue(stored.code));
        Tell(FactMeaning, MeaningValue(stored.code, stored.meaning, 0));
        Tell(FactIdentity, TextValue(identity, stored.identityLength));
        Tell(FactIdentityField, TextValue(identity, stored.identityFieldLength));
    }
    ReportFileName(sectors, stored);
}

// As far as the walk got: each table only once the one before it was found.
void ReportFacts(const uint8_t *sectors, const Facts &facts)
{
    const RecordsWalk &walk = facts.walk;
    if (walk.headerAt == NoRecord)
        return;
    Tell(FactHeaderSector, NumberValue(walk.headerAt / BlockSizeInBytes));
    Tell(FactSectorsToWrite, NumberValue(walk.SectorsToWrite));
    Tell(FactSectorsWrittenBack, NumberValue(SectorsToWriteBack(walk.SectorsToWrite)));
    if (walk.mptAt == NoRecord)
        return;
    Tell(FactMPTCount, NumberValue(walk.mptCount));
    if (walk.mbftAt == NoRecord)
        return;
    Tell(FactMBFTCount, NumberValue(walk.mbftCount));
    if (walk.mdtAt == NoRecord)
        return;
    Tell(FactMDTCount, NumberValue(walk.mdtCount));
    if (walk.entryAt == NoRecord)
        return;
    Tell(FactEMBRLIndex, NumberValue(walk.entriesVisited + 1));
    Tell(FactEMBRLOffset, NumberValue(walk.entryAt));
    Tell(FactEMBRLSector, NumberValue(walk.entryAt / BlockSizeInBytes));
    ReportSelection(sectors, facts.selection);
}

// A text at the same place in both, the change being within the entry.
static bool SameText(const uint8_t *before, const uint8_t *after, uint32_t at, uint32_t length,
                     uint32_t lengthAfter)
{
    // The lengths are compared first, so memcmp runs over a length that holds for both texts.
    return length == lengthAfter && memcmp(before + at, after + at, length) == 0;
}

// The fields as they read before and after the change.
static void ReportFields(const uint8_t *sectors, const uint8_t *changed)
{
    Facts before, after;
    LearnFacts(sectors, &before);
    LearnFacts(changed, &after);
    const StoredSelection &was = before.selection, &now = after.selection;
    if (was.code != now.code) {
        TellChange(FactPreviewCode, NumberValue(was.code), NumberValue(now.code));
        TellChange(FactPreviewMeaning, MeaningValue(was.code, was.meaning, 0),
                   MeaningValue(now.code, now.meaning, 1));
    }
    if (!SameText(sectors, changed, was.identityAt, was.identityLength, now.identityLength))
        TellChange(FactPreviewIdentity, TextValue(sectors + was.identityAt, was.identityLength),
                   TextValue(changed + now.identityAt, now.identityLength));
    bool nameChanged = !SameText(sectors, changed, was.fileNameAt, was.fileNameLength,
                                 now.fileNameLength) ||
                       was.fileNameTerminated != now.fileNameTerminated;
    if (was.holdsFileName && nameChanged)
        TellChange(FactPreviewFileName, TextValue(sectors + was.fileNameAt, was.fileNameLength),
                   TextValue(changed + now.fileNameAt, now.fileNameLength));
}

// The number is the count and the words are the range of sectors: 3 gives "0 to 2", 1 gives "0 to
// 0" and 0 gives "none".
static Value SectorsWritten(uint8_t count)
{
    Sink range = TextSink(sectorswritten, sizeof sectorswritten);
    Put(&range, count == 0 ? "none" : "0 to ");
    // Without this test a count of 0 would pass -1 on as the last sector.
    if (count != 0)
        PutNumber(&range, count - 1);
    return Worded(NumberValue(count), SinkText(&range));
}

void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const Preview &preview,
                   const char *why)
{
    ReportOpenObject(Labels[FactPreview].key);
    Tell(FactPreviewExitCode, NumberValue(uint64_t(preview.exitCode)));
    Tell(FactPreviewMessage, MessageValue(preview.message));
    Tell(FactPreviewDetail, TextValue(why, strlen(why)));
    Tell(FactPreviewRestart, FlagValue(preview.restart));
    Tell(FactPreviewSectorsWritten, SectorsWritten(preview.sectorsWritten));
    ReportOpenObject(Labels[FactPreviewFields].key);
    if (preview.sectorsWritten != 0)
        ReportFields(sectors, changed);
    ReportClose();
    ReportOpenArray(Labels[FactPreviewChanges].key);
    for (uint32_t at = NextChange(sectors, changed, 0); at < RecordBytes;
         at = NextChange(sectors, changed, at + 1))
        ReportByteChange(Labels[FactPreviewByte].label, at, sectors[at], changed[at]);
    ReportClose();
    ReportClose();
}

void ReportError(int exitCode, const char *message, const char *why)
{
    ReportOpenObject(Labels[FactError].key);
    Tell(FactErrorExitCode, NumberValue(uint64_t(exitCode)));
    Tell(FactErrorMessage, MessageValue(message));
    Tell(FactErrorDetail, TextValue(why, strlen(why)));
    ReportClose();
}
