// SPDX-License-Identifier: MIT
#include "show_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "harness.h"

namespace {

// Reads JSON by recursive descent, and writes out the escaping of pelmora-show's text output for
// comparison. In Reader, at is the position that all steps share and move forward; Value picks a
// reader by the first character, and Items and Members call Value again for what they contain. A
// step that fails returns false, which its callers pass up to ParseJson, and MustParse turns that
// into a test failure. Reader refers to the text without copying it, so the text must outlive it.
struct Reader {
    const std::string &text;
    size_t at = 0;
    std::string why;

    // Keeps the first reason and its offset, and returns false so that a caller can fail and
    // return in one statement.
    bool Fail(const std::string &what)
    {
        if (why.empty())
            why = what + " at " + std::to_string(at);
        return false;
    }
    void Blanks()
    {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr)
            at++;
    }
    bool Literal(const char *word)
    {
        size_t length = std::strlen(word);
        if (text.compare(at, length, word) != 0)
            return Fail(std::string("expected ") + word);
        at += length;
        return true;
    }
    // Takes exactly four digits of either case, the highest first: 00E9 gives 0, 0, 14 and then 14
    // * 16 + 9 = 233.
    bool Hex(unsigned *code)
    {
        *code = 0;
        for (int i = 0; i < 4; i++, at++) {
            if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])))
                return Fail("bad \\u escape");
            char digit = char(std::tolower(static_cast<unsigned char>(text[at])));
            *code = *code * 16 + unsigned(digit <= '9' ? digit - '0' : digit - 'a' + 10);
        }
        return true;
    }
    // Starts just after the backslash. from and to run in parallel: n is at index 5 of from, and
    // index 5 of to is the line feed.
    bool Escape(std::string *out)
    {
        static const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        if (at >= text.size())
            return Fail("unfinished escape");
        char c = text[at++];
        if (c == 'u') {
            unsigned code;
            if (!Hex(&code))
                return false;
            if (code > 0xFF)
                return Fail("code point above U+00FF");
            out->push_back(char(code));
            return true;
        }
        size_t which = from.find(c);
        if (which == std::string::npos)
            return Fail("bad escape");
        out->push_back(to[which]);
        return true;
    }
    // Appends to out without clearing it, so callers pass an empty string.
    bool String(std::string *out)
    {
        if (!Literal("\""))
            return false;
        for (;;) {
            if (at >= text.size())
                return Fail("unfinished string");
            unsigned char c = static_cast<unsigned char>(text[at++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return Fail("raw control character in a string");
            if (c >= 0x80)
                return Fail("byte above 0x7F in a string");
            if (c != '\\')
                out->push_back(char(c));
            else if (!Escape(out))
                return false;
        }
    }
    bool Number(Json *value)
    {
        size_t start = at;
        if (at < text.size() && text[at] == '-')
            at++;
        size_t digits = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            at++;
        // No digits at all covers a lone minus sign and any character that starts no value, since
        // Value sends those here. The second half refuses leading zeros: 0 and -0 pass, 007 does
        // not.
        if (at == digits || (text[digits] == '0' && at - digits > 1))
            return Fail("bad number");
        if (at < text.size() && std::strchr(".eE", text[at]) != nullptr)
            return Fail("pelmora-show writes integers only");
        value->kind = Json::Kind::Number;
        value->number = std::stoll(text.substr(start, at - start));
        return true;
    }
    // Value calls this with at on the opening bracket. The empty array is dealt with before the
    // loop, so inside it a value must follow each comma: [1,] fails at the closing bracket with
    // "bad number".
    bool Items(Json *value)
    {
        value->kind = Json::Kind::Array;
        at++;
        Blanks();
        if (at < text.size() && text[at] == ']')
            return ++at, true;
        for (;;) {
            // The element is added first and filled in place; nested values grow their own
            // vectors, so the reference to it stays valid.
            value->items.emplace_back();
            if (!Value(&value->items.back()))
                return false;
            Blanks();
            if (at < text.size() && text[at] == ']')
                return ++at, true;
            if (!Literal(","))
                return false;
        }
    }
    bool Members(Json *value)
    {
        value->kind = Json::Kind::Object;
        at++;
        Blanks();
        if (at < text.size() && text[at] == '}')
            return ++at, true;
        for (;;) {
            Blanks();
            std::string key;
            if (!String(&key))
                return false;
            // Checked before the key is added, and against this object's own members, so a nested
            // object may use the same key again.
            if (value->Has(key))
                return Fail("key \"" + key + "\" twice");
            Blanks();
            if (!Literal(":"))
                return false;
            value->members.emplace_back(key, Json{});
            if (!Value(&value->members.back().second))
                return false;
            Blanks();
            if (at < text.size() && text[at] == '}')
                return ++at, true;
            if (!Literal(","))
                return false;
        }
    }
    // Expects a freshly made Json: null and false set no value of their own and rely on the
    // defaults. After a failure, value holds what was read up to there.
    bool Value(Json *value)
    {
        Blanks();
        if (at >= text.size())
            return Fail("no value");
        switch (text[at]) {
        case '{': return Members(value);
        case '[': return Items(value);
        case '"': value->kind = Json::Kind::String; return String(&value->text);
        case 't': value->kind = Json::Kind::Flag; value->flag = true; return Literal("true");
        case 'f': value->kind = Json::Kind::Flag; return Literal("false");
        case 'n': return Literal("null");
        default: return Number(value);
        }
    }
};

}  // namespace

bool Json::Has(const std::string &key) const
{
    for (const auto &member : members)
        if (member.first == key)
            return true;
    return false;
}

const Json &Json::operator[](const std::string &key) const
{
    // Static, so the returned reference stays valid and a chained lookup can go on after a missing
    // key.
    static const Json none;
    for (const auto &member : members)
        if (member.first == key)
            return member.second;
    ADD_FAILURE() << "no key \"" << key << "\"";
    return none;
}

std::vector<std::string> Json::Keys() const
{
    std::vector<std::string> keys;
    for (const auto &member : members)
        keys.push_back(member.first);
    return keys;
}

bool ParseJson(const std::string &text, Json *value, std::string *why)
{
    Reader reader{text, 0, ""};
    *value = Json{};
    bool read = reader.Value(value);
    // Exactly one byte may follow the value: for "1\n", at is 1 and the size is 2. Further blanks
    // or a second value fail here, and the next check makes that byte a line feed.
    if (read && reader.at + 1 != text.size())
        read = reader.Fail("not one value and a line end");
    if (read && text.back() != '\n')
        read = reader.Fail("no line end");
    *why = reader.why;
    return read;
}

Json MustParse(const std::string &text)
{
    Json value;
    std::string why;
    if (!ParseJson(text, &value, &why))
        ADD_FAILURE() << "not JSON: " << why << "\n" << text;
    return value;
}

std::string Hex(uint8_t byte)
{
    static const char digits[] = "0123456789abcdef";
    // The high half comes first: 0x1f gives digits[1] and digits[15], "1f".
    return {digits[byte >> 4], digits[byte & 15]};
}

std::string Escaped(const std::string &text)
{
    std::string shown;
    // Read as unsigned, so that bytes from 0x80 up index Hex's digits correctly; a line feed comes
    // out as \x0a.
    for (unsigned char c : text) {
        if (c == '\\')
            shown += "\\\\";
        else if (c >= 0x20 && c < 0x7f)
            shown += char(c);
        else
            shown += "\\x" + Hex(c);
    }
    return shown;
}

std::string Quoted(const std::string &text)
{
    std::string quoted;
    // Quotes are escaped after Escaped has run, so the backslashes added for them are not doubled:
    // a"b becomes "a\"b".
    for (char c : Escaped(text))
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return "\"" + quoted + "\"";
}

std::string Reason(int error)
{
    return strerror(error);
}

std::string Reasons(const std::string &text)
{
    // When the run uses the pelmora-show built beside the tests, the reasons are compared too.
    if (ShowUnderTest() == PELMORA_SHOW_BINARY)
        return text;
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // Any line with ": " is cut at the last one, whether or not a reason follows, so the
        // expected text must pass through here as well as the actual one.
        size_t reason = line.rfind(": ");
        kept += (reason == std::string::npos ? line : line.substr(0, reason)) + "\n";
    }
    return kept;
}
