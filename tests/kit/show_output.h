// SPDX-License-Identifier: MIT
// pelmora-show's output as the tests read it: a strict reader of its JSON
// (the whole of RFC 8259's grammar, strings as bytes where each code point
// must be U+0000 to U+00FF, the way pelmora-show maps bytes from the disk),
// and the escaping of its text output written out again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Json {
    enum class Kind { Null, Flag, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    int64_t number = 0;  // pelmora-show writes integers only
    std::string text;    // one byte per code point
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in their order

    bool Has(const std::string &key) const;
    // The member; a test failure and a null value when there is none.
    const Json &operator[](const std::string &key) const;
    std::vector<std::string> Keys() const;
    bool IsNull() const { return kind == Kind::Null; }
};

// False, with why, unless text is one JSON value and a line end.
bool ParseJson(const std::string &text, Json *value, std::string *why);

// The value of pelmora-show's output, with a test failure when it is not JSON.
Json MustParse(const std::string &text);

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN.
std::string Escaped(const std::string &text);
// A text as the text output quotes it: escaped, and its quotes as \".
std::string Quoted(const std::string &text);
// Two lower-case hexadecimal digits.
std::string Hex(uint8_t byte);

// strerror's text for error.
std::string Reason(int error);
// Another C library words the reasons its own way (musl: "I/O error"); for
// a pelmora-show built on one, everything but the reasons is compared: text
// with each line's last ": reason" cut.
std::string Reasons(const std::string &text);
