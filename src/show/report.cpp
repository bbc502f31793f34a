// SPDX-License-Identifier: MIT
#include "report.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t OutputBytes = 4096;
constexpr size_t DiagnosisBytes = 512;
// Levels below the outermost JSON object. That object is level 0, which is why the arrays below
// have one slot more.
constexpr int Nesting = 8;
constexpr char DiagnosisStart[] = "pelmora-show: ";

}  // namespace

static char outputbuffer[OutputBytes];
static char diagnosisbuffer[DiagnosisBytes];
static Sink output = {STDOUT_FILENO, outputbuffer, sizeof outputbuffer, 0, false, 0};
static Sink diagnosis = {STDERR_FILENO, diagnosisbuffer, sizeof diagnosisbuffer, 0, false, 0};

static ReportFormat format;
// The current JSON level, and the index into both arrays: firstmember tells whether the level
// still lacks a member, closers holds the bracket that ends it.
static int depth;
static bool firstmember[Nesting + 1];
static char closers[Nesting + 1];

static void PutHex(Sink *sink, const char *prefix, uint8_t byte)
{
    Put(sink, prefix);
    PutHexByte(sink, byte);
}

static void PutEscapedBytes(Sink *sink, const void *bytes, size_t length, bool quotes)
{
    const uint8_t *byte = static_cast<const uint8_t *>(bytes);
    for (const uint8_t *end = byte + length; byte < end; byte++) {
        // A stored backslash is doubled so that it cannot pass for an escape: byte 0x07 comes out
        // as \x07, while the four stored characters \x07 come out as \\x07.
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

void PutJSONString(Sink *sink, const void *bytes, size_t length)
{
    const uint8_t *byte = static_cast<const uint8_t *>(bytes);
    Put(sink, "\"");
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
    Put(sink, "\"");
}

Value NumberValue(uint64_t number)
{
    return Value{ValueNumber, number, nullptr, 0, 0, nullptr, nullptr};
}

Value TextValue(const void *bytes, size_t length)
{
    // The value keeps the pointer, not a copy of the bytes, so it has to be reported before the
    // buffer behind it is filled again.
    return Value{ValueText, 0, bytes, length, length, nullptr, nullptr};
}

Value LineValue(const char *line)
{
    size_t length = strlen(line);
    bool ended = length > 0 && line[length - 1] == '\n';
    // Two lengths of the same bytes: "Done\n" has length 5 for JSON and shown 4 for the text. A
    // line without a line end has both equal.
    return Value{ValueText, 0, line, length, ended ? length - 1 : length, nullptr, nullptr};
}

Value WordsValue(const char *words, const char *json)
{
    return Value{ValueWords, 0, nullptr, 0, 0, words, json};
}

Value FlagValue(bool flag)
{
    return Value{ValueFlag, flag ? 1u : 0u, nullptr, 0, 0, nullptr, nullptr};
}

Value NullValue(const char *words)
{
    return Value{ValueNull, 0, nullptr, 0, 0, words, nullptr};
}

Value Worded(Value value, const char *words)
{
    // value is the function's own copy, and its kind stays as it was, so the JSON form does not
    // change.
    value.words = words;
    return value;
}

static void PutTextValue(const Value &value)
{
    // Words win over the kind and go out escaped but without quotes, which tells them from a
    // quoted text of the same letters. A ValueWords or ValueNull whose words are null prints
    // nothing.
    if (value.words != nullptr) {
        PutEscaped(&output, value.words, strlen(value.words));
        return;
    }
    switch (value.kind) {
    case ValueNumber: PutNumber(&output, value.number); return;
    case ValueText: PutQuoted(&output, value.bytes, value.shown); return;
    case ValueFlag: Put(&output, value.number != 0 ? "yes" : "no"); return;
    case ValueWords:
    case ValueNull: return;
    }
}

static void PutJSONValue(const Value &value)
{
    switch (value.kind) {
    case ValueNumber: PutNumber(&output, value.number); return;
    case ValueText: PutJSONString(&output, value.bytes, value.length); return;
    case ValueWords: PutJSONString(&output, value.json, strlen(value.json)); return;
    case ValueFlag: Put(&output, value.number != 0 ? "true" : "false"); return;
    case ValueNull: Put(&output, "null"); return;
    }
}

// The comma before every member but the first, and the key in an object.
static void Member(const char *key)
{
    // An opened level starts with its flag set; the first member clears it, and later ones get the
    // comma. An array element passes a null key and so gets the comma alone.
    if (!firstmember[depth])
        Put(&output, ",");
    firstmember[depth] = false;
    if (key != nullptr) {
        PutJSONString(&output, key, strlen(key));
        Put(&output, ":");
    }
}

static void Open(const char *key, const char *opener, char closer)
{
    // The depth limit keeps the index below within closers and firstmember.
    if (format != ReportAsJSON || depth == Nesting)
        return;
    // This comes before depth goes up: the comma and the key belong to the enclosing level, not to
    // the one being opened.
    Member(key);
    Put(&output, opener);
    closers[++depth] = closer;
    firstmember[depth] = true;
}

void ReportStart(ReportFormat chosen)
{
    format = chosen;
    depth = 0;
    firstmember[0] = true;
    closers[0] = '}';
    if (format == ReportAsJSON)
        Put(&output, "{");
}

void ReportFact(const char *label, const char *key, const Value &value)
{
    if (format == ReportAsJSON) {
        Member(key);
        PutJSONValue(value);
        return;
    }
    // A fact for JSON alone leaves no trace in the text, so callers can report it without asking
    // for the format.
    if (label == nullptr)
        return;
    Put(&output, label);
    Put(&output, ": ");
    PutTextValue(value);
    Put(&output, "\n");
}

void ReportChange(const char *label, const char *key, const Value &before, const Value &after)
{
    if (format == ReportAsJSON) {
        // The change becomes an object under its key, such as "code":{"old":1,"new":2}, where the
        // text has one line with an arrow.
        Open(key, "{", '}');
        ReportFact(nullptr, "old", before);
        ReportFact(nullptr, "new", after);
        ReportClose();
        return;
    }
    Put(&output, label);
    Put(&output, ": ");
    PutTextValue(before);
    Put(&output, " -> ");
    PutTextValue(after);
    Put(&output, "\n");
}

void ReportByteChange(const char *label, uint32_t offset, uint8_t before, uint8_t after)
{
    if (format == ReportAsJSON) {
        // There is no key because the change is an element of an array that the caller has opened.
        // JSON gets the bytes in decimal and the text in hex: 128 there is 0x80 here.
        Open(nullptr, "{", '}');
        ReportFact(nullptr, "offset", NumberValue(offset));
        ReportFact(nullptr, "old", NumberValue(before));
        ReportFact(nullptr, "new", NumberValue(after));
        ReportClose();
        return;
    }
    Put(&output, label);
    Put(&output, " ");
    PutNumber(&output, offset);
    PutHex(&output, ": 0x", before);
    PutHex(&output, " -> 0x", after);
    Put(&output, "\n");
}

void ReportOpenObject(const char *key)
{
    Open(key, "{", '}');
}

void ReportOpenArray(const char *key)
{
    Open(key, "[", ']');
}

void ReportClose()
{
    // Level 0 is left open for ReportFinish, which writes the last brace itself.
    if (format != ReportAsJSON || depth == 0)
        return;
    // The closer is taken at the current depth before depth goes down, so the next member carries
    // on with the enclosing level's comma flag.
    PutBytes(&output, &closers[depth--], 1);
}

void ReportPart(const char *text)
{
    if (format == ReportAsText)
        Put(&output, text);
}

void ReportPart(const Value &value)
{
    if (format == ReportAsText)
        PutTextValue(value);
}

void ReportOwnText(const char *text)
{
    Put(&output, text);
}

void ReportFlush()
{
    Flush(&output);
}

int ReportFinish()
{
    // Without a ReportStart, format is still its zero value, ReportAsText, so a run that prints
    // just its own text ends with the flush alone.
    if (format == ReportAsJSON) {
        // Closes the levels still open, so the brackets balance however deep the report stopped.
        while (depth > 0)
            ReportClose();
        Put(&output, "}\n");
    }
    return Flush(&output) ? 0 : output.error;
}

// What stdout says comes first where both are one terminal or one file.
static void DiagnosisLine(const void *text, size_t length, bool escaped)
{
    Flush(&output);
    Put(&diagnosis, DiagnosisStart);
    // Escaping a second time would double the backslashes of a text that has been through
    // PutEscaped.
    if (escaped)
        PutBytes(&diagnosis, text, length);
    else
        PutEscaped(&diagnosis, text, length);
    Put(&diagnosis, "\n");
    Flush(&diagnosis);
}

void Diagnose(const void *text, size_t length)
{
    DiagnosisLine(text, length, false);
}

void DiagnoseEscaped(const char *escaped)
{
    DiagnosisLine(escaped, strlen(escaped), true);
}

void Diagnose(const char *text)
{
    Diagnose(text, strlen(text));
}
