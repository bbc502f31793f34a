// SPDX-License-Identifier: MIT
// pelmora-show's output: facts as text lines ("label: value") or as one JSON
// object, written through fixed buffers with write(2). Bytes that come from
// the disk or from drvmap.inf never reach the terminal raw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sink.h"

// Printable ASCII as it is, a backslash as \\, every other byte as \xNN; in
// the text output's quoted texts also a double quote as \".
void PutEscaped(Sink *sink, const void *bytes, size_t length);
// A text between double quotes, escaped and its quotes too.
void PutQuoted(Sink *sink, const void *bytes, size_t length);
// A JSON string of the bytes taken as the code points U+0000 to U+00FF;
// control characters, DEL and U+0080 on as \u00XX, so the output is ASCII.
void PutJSONString(Sink *sink, const void *bytes, size_t length);

// Why something failed, in parts that the writer renders: the text output
// and standard error escape each part in its way, and JSON takes the bytes
// as they are.
enum DetailKind {
    DetailText,     // text: as it is
    DetailQuoted,   // text: between double quotes, its own quotes escaped
    DetailNumber,   // number: in decimal
    DetailHexByte,  // number: two lower-case hexadecimal digits
    DetailMode,     // number: permission bits in octal, as chmod takes them
};

struct DetailPart {
    DetailKind kind;
    const char *text;
    uint64_t number;
};

inline constexpr int DetailParts = 24;

// No parts: nothing to tell.
struct Detail {
    int count;
    DetailPart parts[DetailParts];
};

void AddText(Detail *detail, const char *text);
void AddQuoted(Detail *detail, const char *text);
void AddNumber(Detail *detail, uint64_t number);
void AddHexByte(Detail *detail, uint8_t byte);
void AddMode(Detail *detail, unsigned mode);

// A fact's value, in the form each format gives it.
enum ValueKind {
    ValueNumber,
    ValueText,   // bytes: quoted and escaped in the text, a JSON string
    ValueWords,  // json: a short JSON string for scripts
    ValueFlag,   // yes or no, true or false
    ValueNull,   // null in JSON
    ValueDetail,  // detail: a JSON string; escaped as standard error has it
};

struct Value {
    ValueKind kind;
    uint64_t number;
    const void *bytes;
    size_t length;
    size_t shown;       // of a text, the bytes the text output shows
    const char *words;  // what the text output shows instead, if not null
    const char *json;
    const Detail *detail;
};

Value NumberValue(uint64_t number);
Value TextValue(const void *bytes, size_t length);
// A message: JSON keeps its line end, the text shows the line without it.
Value LineValue(const char *line);
Value WordsValue(const char *words, const char *json);
Value FlagValue(bool flag);
Value NullValue(const char *words);
Value DetailValue(const Detail &detail);
// value, with words in the text output.
Value Worded(Value value, const char *words);

enum OutputFormat { OutputAsText, OutputAsJSON };

// Standard output, in format, from here on.
void OutputStart(OutputFormat format);
// label is the text's, key the JSON's; a fact without a label is JSON's only.
void OutputFact(const char *label, const char *key, const Value &value);
void OutputChange(const char *label, const char *key, const Value &before, const Value &after);
void OutputByteChange(const char *label, uint32_t offset, uint8_t before, uint8_t after);
// Objects and arrays nest the JSON members; the text has no nesting.
void OutputOpenObject(const char *key);
void OutputOpenArray(const char *key);
void OutputClose();
// Pieces of a text line that holds several facts: text as it is, and a
// value as OutputFact shows it. JSON gets neither.
void OutputPart(const char *text);
void OutputPart(const Value &value);
// pelmora-show's own text, such as its usage, to standard output as it is.
void OutputOwnText(const char *text);
// What is written so far goes out now, so that a slow step after it does
// not hold it back.
void OutputFlush();
// Ends the JSON object; 0, or errno when standard output could not take it all.
int OutputFinish();

// One line on standard error: "pelmora-show: " and the escaped text.
void Diagnose(const void *text, size_t length);
void Diagnose(const char *text);
// The same for a detail, each part escaped in its way.
void DiagnoseDetail(const Detail &detail);
