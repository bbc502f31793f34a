// SPDX-License-Identifier: MIT
#include "output.h"

#include <unistd.h>

#include <cstring>

namespace {

// Renders facts as text lines or as one JSON object and sends them through fixed-buffer sinks, one
// for standard output and one for standard error. OutputStart picks the format and resets the
// nesting; facts, changes, objects and arrays follow, and OutputFinish closes what is still open
// and gives the write error. The makers of Value and Detail only gather data, which is rendered
// when it is handed over. Format and nesting are file-wide state, so there is one standard output
// document at a time. A diagnosis flushes standard output first, then writes its own line.
constexpr size_t OutputBytes = 4096;
constexpr size_t DiagnosisBytes = 512;
constexpr int Nesting = 8;
constexpr char DiagnosisStart[] = "pelmora-show: ";

}  // namespace

static char outputbuffer[OutputBytes];
static char diagnosisbuffer[DiagnosisBytes];
static Sink output = {STDOUT_FILENO, outputbuffer, sizeof outputbuffer, 0, false, 0};
static Sink diagnosis = {STDERR_FILENO, diagnosisbuffer, sizeof diagnosisbuffer, 0, false, 0};

// Zero from the start, which is OutputAsText: a run that calls OutputOwnText and OutputFinish
// without OutputStart gets no JSON brace at its end.
static OutputFormat format;
// The level that members go to now; 0 is the outermost object, which is why the arrays below hold
// Nesting + 1 levels.
static int depth;
static bool firstmember[Nesting + 1];
static char closers[Nesting + 1];

static void PutHex(Sink *sink, const char *prefix, uint8_t byte)
{
    Put(sink, prefix);
    PutHexByte(sink, byte);
}

// A backslash is doubled so that a text holding the four characters \x1b cannot be mistaken for
// the escaped byte 0x1b: the first comes out as \\x1b, the second as \x1b.
static void PutEscapedBytes(Sink *sink, const void *bytes, size_t length, bool quotes)
{
    const uint8_t *byte = static_cast<const uint8_t *>(bytes);
    for (const uint8_t *end = byte + length; byte < end; byte++) {
        // Backslash and quote are printable too, so they must be tested before the range from
        // space to tilde.
        if (*byte == '\\')
            Put(sink, "\\\\");
        else if (*byte == '"' && quotes)
            PutBytes(sink, "\\\"", 2);
        else if (*byte >= ' ' && *byte <= '~')
            PutBytes(sink, byte, 1);
        else
            PutHex(sink, "\\x", *byte);
    }
}

void PutEscaped(Sink *sink, const void *bytes, size_t length)
{
    PutEscapedBytes(sink, bytes, length, false);
}

// A text in the text output; its quotes are escaped so that a line with an
// old and a new text splits in one way only.
void PutQuoted(Sink *sink, const void *bytes, size_t length)
{
    Put(sink, "\"");
    PutEscapedBytes(sink, bytes, length, true);
    Put(sink, "\"");
}

static void PutJSONBytes(Sink *sink, const void *bytes, size_t length)
{
    const uint8_t *byte = static_cast<const uint8_t *>(bytes);
    for (const uint8_t *end = byte + length; byte < end; byte++) {
        if (*byte == '"' || *byte == '\\') {
            Put(sink, "\\");
            PutBytes(sink, byte, 1);
        } else if (*byte >= ' ' && *byte <= '~') {
            PutBytes(sink, byte, 1);
        } else {
            PutHex(sink, "\\u00", *byte);
        }
    }
}

void PutJSONString(Sink *sink, const void *bytes, size_t length)
{
    Put(sink, "\"");
    PutJSONBytes(sink, bytes, length);
    Put(sink, "\"");
}

// Appends only, so detail->count must be set beforehand; a part beyond DetailParts is dropped. The
// text is kept as a pointer and must last until the detail is rendered.
static void AddPart(Detail *detail, DetailKind kind, const char *text, uint64_t number)
{
    if (detail->count < DetailParts)
        detail->parts[detail->count++] = DetailPart{kind, text, number};
}

void AddText(Detail *detail, const char *text)
{
    AddPart(detail, DetailText, text, 0);
}

void AddQuoted(Detail *detail, const char *text)
{
    AddPart(detail, DetailQuoted, text, 0);
}

void AddNumber(Detail *detail, uint64_t number)
{
    AddPart(detail, DetailNumber, nullptr, number);
}

void AddHexByte(Detail *detail, uint8_t byte)
{
    AddPart(detail, DetailHexByte, nullptr, byte);
}

void AddMode(Detail *detail, unsigned mode)
{
    AddPart(detail, DetailMode, nullptr, mode);
}

// Four octal digits, the first left out where it is 0: 0644, 04755.
static void PutMode(Sink *sink, uint64_t mode)
{
    // Filled from the right, three bits a digit, while digits[0] stays '0'. 0644 gives "00644" and
    // is shown from the second character; 04755 has a 4 in digits[1] and is shown whole.
    char digits[] = "00000";
    for (int at = 4; at > 0; at--, mode >>= 3)
        digits[at] = char('0' + (mode & 7));
    Put(sink, digits[1] == '0' ? digits + 1 : digits);
}

static void PutNumberPart(Sink *sink, const DetailPart &part)
{
    if (part.kind == DetailHexByte)
        PutHexByte(sink, uint8_t(part.number));
    else if (part.kind == DetailMode)
        PutMode(sink, part.number);
    else
        PutNumber(sink, part.number);
}

// The parts as standard error shows them.
static void PutEscapedDetail(Sink *sink, const Detail &detail)
{
    for (int at = 0; at < detail.count; at++) {
        const DetailPart &part = detail.parts[at];
        if (part.kind == DetailText)
            PutEscaped(sink, part.text, strlen(part.text));
        else if (part.kind == DetailQuoted)
            PutQuoted(sink, part.text, strlen(part.text));
        else
            PutNumberPart(sink, part);
    }
}

// The parts' bytes as they are, as one JSON string.
static void PutJSONDetail(Sink *sink, const Detail &detail)
{
    Put(sink, "\"");
    for (int at = 0; at < detail.count; at++) {
        const DetailPart &part = detail.parts[at];
        // These quotes lie inside the JSON string, so they are escaped themselves: the text part
        // "open " and the quoted part a.cfg give "open \"a.cfg\"".
        bool quoted = part.kind == DetailQuoted;
        if (quoted)
            Put(sink, "\\\"");
        if (part.kind == DetailText || quoted)
            PutJSONBytes(sink, part.text, strlen(part.text));
        else
            PutNumberPart(sink, part);
        if (quoted)
            Put(sink, "\\\"");
    }
    Put(sink, "\"");
}

Value NumberValue(uint64_t number)
{
    return Value{ValueNumber, number, nullptr, 0, 0, nullptr, nullptr, nullptr};
}

// Borrows the bytes, which must last until the value is written.
Value TextValue(const void *bytes, size_t length)
{
    return Value{ValueText, 0, bytes, length, length, nullptr, nullptr, nullptr};
}

Value LineValue(const char *line)
{
    size_t length = strlen(line);
    // Takes off one line end at most: "Done\n" has length 5 and shows 4. The test for length keeps
    // an empty line from reading the byte before it.
    bool ended = length > 0 && line[length - 1] == '\n';
    return Value{ValueText, 0, line, length, ended ? length - 1 : length, nullptr, nullptr, nullptr};
}

Value WordsValue(const char *words, const char *json)
{
    return Value{ValueWords, 0, nullptr, 0, 0, words, json, nullptr};
}

Value FlagValue(bool flag)
{
    return Value{ValueFlag, flag ? 1u : 0u, nullptr, 0, 0, nullptr, nullptr, nullptr};
}

Value NullValue(const char *words)
{
    return Value{ValueNull, 0, nullptr, 0, 0, words, nullptr, nullptr};
}

// Keeps the address of detail, so the detail must outlive the value.
Value DetailValue(const Detail &detail)
{
    return Value{ValueDetail, 0, nullptr, 0, 0, nullptr, nullptr, &detail};
}

Value Worded(Value value, const char *words)
{
    value.words = words;
    return value;
}

static void PutTextValue(const Value &value)
{
    // Words win over every kind, which lets Worded change the text while JSON still gets the
    // number or bytes.
    if (value.words != nullptr) {
        PutEscaped(&output, value.words, strlen(value.words));
        return;
    }
    switch (value.kind) {
    case ValueNumber: PutNumber(&output, value.number); return;
    case ValueText: PutQuoted(&output, value.bytes, value.shown); return;
    case ValueFlag: Put(&output, value.number != 0 ? "yes" : "no"); return;
    case ValueDetail: PutEscapedDetail(&output, *value.detail); return;
    case ValueWords:
    case ValueNull: return;
    }
}

static void PutJSONValue(const Value &value)
{
    switch (value.kind) {
    case ValueNumber: PutNumber(&output, value.number); return;
    // Takes length where the text takes shown, so a message from LineValue keeps its line end
    // here.
    case ValueText: PutJSONString(&output, value.bytes, value.length); return;
    case ValueWords: PutJSONString(&output, value.json, strlen(value.json)); return;
    case ValueFlag: Put(&output, value.number != 0 ? "true" : "false"); return;
    case ValueNull: Put(&output, "null"); return;
    case ValueDetail: PutJSONDetail(&output, *value.detail); return;
    }
}

// The comma before every member but the first, and the key in an object.
static void Member(const char *key)
{
    if (!firstmember[depth])
        Put(&output, ",");
    firstmember[depth] = false;
    if (key != nullptr) {
        PutJSONString(&output, key, strlen(key));
        Put(&output, ":");
    }
}

// Does nothing in the text format, so callers can open and close without asking which format is in
// use.
static void Open(const char *key, const char *opener, char closer)
{
    if (format != OutputAsJSON || depth == Nesting)
        return;
    // The comma and key belong to the enclosing level, so they must be written before depth goes
    // up.
    Member(key);
    Put(&output, opener);
    closers[++depth] = closer;
    firstmember[depth] = true;
}

void OutputStart(OutputFormat chosen)
{
    format = chosen;
    depth = 0;
    firstmember[0] = true;
    closers[0] = '}';
    if (format == OutputAsJSON)
        Put(&output, "{");
}

void OutputFact(const char *label, const char *key, const Value &value)
{
    if (format == OutputAsJSON) {
        Member(key);
        PutJSONValue(value);
        return;
    }
    if (label == nullptr)
        return;
    Put(&output, label);
    Put(&output, ": ");
    PutTextValue(value);
    Put(&output, "\n");
}

void OutputChange(const char *label, const char *key, const Value &before, const Value &after)
{
    if (format == OutputAsJSON) {
        Open(key, "{", '}');
        OutputFact(nullptr, "old", before);
        OutputFact(nullptr, "new", after);
        OutputClose();
        return;
    }
    Put(&output, label);
    Put(&output, ": ");
    PutTextValue(before);
    Put(&output, " -> ");
    PutTextValue(after);
    Put(&output, "\n");
}

// With label "preview byte", offset 446 and a change from 0x80 to 0 the text is "preview byte 446:
// 0x80 -> 0x00", and JSON gets {"offset":446,"old":128,"new":0}. The object has no key, so in JSON
// an array must be open around it.
void OutputByteChange(const char *label, uint32_t offset, uint8_t before, uint8_t after)
{
    if (format == OutputAsJSON) {
        Open(nullptr, "{", '}');
        OutputFact(nullptr, "offset", NumberValue(offset));
        OutputFact(nullptr, "old", NumberValue(before));
        OutputFact(nullptr, "new", NumberValue(after));
        OutputClose();
        return;
    }
    Put(&output, label);
    Put(&output, " ");
    PutNumber(&output, offset);
    PutHex(&output, ": 0x", before);
    PutHex(&output, " -> 0x", after);
    Put(&output, "\n");
}

void OutputOpenObject(const char *key)
{
    Open(key, "{", '}');
}

void OutputOpenArray(const char *key)
{
    Open(key, "[", ']');
}

void OutputClose()
{
    // Level 0 is left to OutputFinish, which writes its brace together with the last line end.
    if (format != OutputAsJSON || depth == 0)
        return;
    PutBytes(&output, &closers[depth--], 1);
}

void OutputPart(const char *text)
{
    if (format == OutputAsText)
        Put(&output, text);
}

void OutputPart(const Value &value)
{
    if (format == OutputAsText)
        PutTextValue(value);
}

void OutputOwnText(const char *text)
{
    Put(&output, text);
}

void OutputFlush()
{
    Flush(&output);
}

int OutputFinish()
{
    if (format == OutputAsJSON) {
        // A caller that returned early may have left levels open; closing them here keeps the
        // document well formed.
        while (depth > 0)
            OutputClose();
        Put(&output, "}\n");
    }
    return Flush(&output) ? 0 : output.error;
}

// What stdout says comes first where both are one terminal or one file.
static void StartDiagnosis()
{
    Flush(&output);
    Put(&diagnosis, DiagnosisStart);
}

static void EndDiagnosis()
{
    Put(&diagnosis, "\n");
    Flush(&diagnosis);
}

void Diagnose(const void *text, size_t length)
{
    StartDiagnosis();
    // A line end in the text becomes \x0a, so a diagnosis stays on one line.
    PutEscaped(&diagnosis, text, length);
    EndDiagnosis();
}

void DiagnoseDetail(const Detail &detail)
{
    StartDiagnosis();
    PutEscapedDetail(&diagnosis, detail);
    EndDiagnosis();
}

void Diagnose(const char *text)
{
    Diagnose(text, strlen(text));
}
