// SPDX-License-Identifier: MIT
// Command lines and what pelmora stores for them, or refuses: the tables
// that pelmora's own tests and pelmora-show's preview tests both run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Constant tables pair argument lists with what the tool must leave in the image or print. A
// Selection row gives the code, identity and file name in the form Selected takes to build an
// expected image; a Refusal row gives the message text instead. The expected strings treat the
// arguments as one line joined by single spaces, so a trailing space in them counts. Each row type
// has a PrintTo overload, which GoogleTest finds through the argument's type.
struct Selection {
    std::vector<std::string> args;
    uint8_t code;
    const char *identity;  // nullptr: the identity field stays as it was
    const char *fileName;  // what lands at entry byte 72 with its terminator
};

// Printed as the test's name, so that a failure says which command line.
inline void PrintTo(const Selection &selection, std::ostream *out)
{
    // The cut at 40 characters keeps a row holding Big from printing 32756 letters; the brackets
    // keep argument boundaries and trailing spaces visible.
    for (const std::string &arg : selection.args)
        *out << '[' << arg.substr(0, 40) << ']';
}

struct Refusal {
    std::vector<std::string> args;
    std::string out;
};

inline void PrintTo(const Refusal &refusal, std::ostream *out)
{
    for (const std::string &arg : refusal.args)
        *out << '[' << arg.substr(0, 40) << ']';
}

// Sized for the limit: "3/noreboot" is 10 characters, the joining space 1, and 10 + 1 + 32756 =
// 32767, which is accepted. One more character is refused. The tables below use Big while they are
// initialized, so it must stay defined above them.
inline const std::string Big(32756, 'x');

// The code is the low byte of a 32-bit number: 257 gives 1 and -3 gives 253. A low byte of 0, as
// in 256, makes the text an identity instead. A null identity tells the number 255 from a text
// stored under code 255.
inline const std::vector<Selection> NumberSelections = {
    Selection{{"2/noreboot"}, 2, nullptr, ""},
    Selection{{"2", "/noreboot"}, 2, nullptr, ""},
    Selection{{"3/Next/noreboot"}, 3, nullptr, ""},
    Selection{{"3", "/x", "/noreboot"}, 3, nullptr, ""},
    Selection{{"3", "/next", "/noreboot"}, 3, nullptr, ""},
    Selection{{"+7/noreboot"}, 7, nullptr, ""},
    Selection{{" \t\n\v\f\r7/noreboot"}, 7, nullptr, ""},
    Selection{{"", "3", "/noreboot"}, 3, nullptr, ""},
    Selection{{"257/noreboot"}, 1, nullptr, ""},
    Selection{{"-1/noreboot"}, 255, nullptr, ""},
    Selection{{"-3/noreboot"}, 253, nullptr, ""},
    Selection{{"4294967295/noreboot"}, 255, nullptr, ""},
    Selection{{"4294967296/noreboot"}, 255, nullptr, ""},
    Selection{{"4294967553/noreboot"}, 255, nullptr, ""},
    Selection{{"-4294967295/noreboot"}, 1, nullptr, ""},
    Selection{{"-4294967296/noreboot"}, 255, nullptr, ""},
    Selection{{"99999999999999999999999/noreboot"}, 255, nullptr, ""},
    // Out of range, so 255: 2^64 + 1 (1 in 64 bits), and a magnitude whose
    // low 32 bits, negated, would be 10.
    Selection{{"18446744073709551617/noreboot"}, 255, nullptr, ""},
    Selection{{"-42949672950/noreboot"}, 255, nullptr, ""},
    // Not a number of its own: the text is the identity.
    Selection{{"0/noreboot"}, 255, "0", ""},
    Selection{{"256/noreboot"}, 255, "256", ""},
    Selection{{"3", "Linux/noreboot"}, 255, "3 Linux", ""},
    Selection{{"3x/noreboot"}, 255, "3x", ""},
    Selection{{"7\t/noreboot"}, 255, "7\t", ""},
    Selection{{"-/noreboot"}, 255, "-", ""}};

// Text is stored under 255, cut to the 25 bytes between EntryIdentity (46) and EntrySelection
// (71), so the alphabet loses its Z. Keywords match in either case and give 254, 253 or 252. What
// follows the ending /noreboot is ignored.
inline const std::vector<Selection> IdentitySelections = {
    Selection{{"Linux/noreboot"}, 255, "Linux", ""},
    Selection{{"Main", "system", "/noreboot"}, 255, "Main system ", ""},
    Selection{{"Linux/norebooting"}, 255, "Linux", ""},
    Selection{{"A /noreboot B /NOREBOOT"}, 255, "A /noreboot B ", ""},
    Selection{{"Linux/NoReboot/noreboot"}, 255, "Linux/NoReboot", ""},
    Selection{{"ABCDEFGHIJKLMNOPQRSTUVWXYZ/noreboot"}, 255, "ABCDEFGHIJKLMNOPQRSTUVWXY", ""},
    Selection{{"", "/noreboot"}, 255, " ", ""},
    Selection{{"/noreboot", "/ims=x", "/run=y"}, 255, "", ""},
    Selection{{"/next/noreboot"}, 254, nullptr, ""},
    Selection{{"/Next/noreboot"}, 254, nullptr, ""},
    Selection{{"/NEXTBOOT/noreboot"}, 254, nullptr, ""},
    Selection{{"/Shutdown/noreboot"}, 253, nullptr, ""},
    Selection{{"/none/noreboot"}, 252, nullptr, ""},
    Selection{{"/shut/noreboot"}, 255, "/shut", ""},
    // Each keyword is compared over all of its letters.
    Selection{{"/Nexus/noreboot"}, 255, "/Nexus", ""},
    Selection{{"/Shutdow/noreboot"}, 255, "/Shutdow", ""},
    Selection{{"/Non/noreboot"}, 255, "/Non", ""},
    Selection{{"~a~/noreboot"}, 255, "~a~", ""},
    // Help words count only as the whole command line.
    Selection{{"-h", "/noreboot"}, 255, "-h ", ""},
    Selection{{"-h1/noreboot"}, 255, "-h1", ""},
    Selection{{"-h", "3/noreboot"}, 255, "-h 3", ""},
    Selection{{"/?x/noreboot"}, 255, "/?x", ""},
    Selection{{"-V/noreboot"}, 255, "-V", ""},
    Selection{{"3/noreboot", Big}, 3, nullptr, ""}};

// An /ims= name stops at its first dot, so "a.b.c" leaves "a", while /run= keeps the dots and even
// the space before the next switch. A switch placed after /noreboot leaves an empty name.
inline const std::vector<Selection> FileNameSelections = {
    Selection{{"3", "/noreboot", "/ims=a.b"}, 3, nullptr, ""},
    Selection{{"3", "/ims=a.b", "/noreboot"}, 3, nullptr, "a"},
    Selection{{"3", "/ims=a.b.c", "/noreboot"}, 3, nullptr, "a"},
    Selection{{"3", "/run=tool.exe", "/noreboot"}, 3, nullptr, "tool.exe "},
    Selection{{"3", "/ims=/noreboot"}, 3, nullptr, ""},
    Selection{{"3", "/ims=.cfg/noreboot"}, 3, nullptr, ""},
    Selection{{"3", "/ims=a b.c d/noreboot"}, 3, nullptr, "a b"},
    Selection{{"3", "/IMS=x.y/noreboot"}, 3, nullptr, "x"},
    Selection{{"3", "/RUN=X.Y/noreboot"}, 3, nullptr, "X.Y"},
    Selection{{"Linux/IMS=first/ims=second/noreboot"}, 255, "Linux/IMS=first", "second"},
    Selection{{"Linux/RUN=first/run=second/noreboot"}, 255, "Linux/RUN=first", "second"},
    Selection{{"Linux/Ims=x/Run=y/noreboot"}, 255, "Linux/Ims=x/Run=y", ""},
    Selection{{"Linux/ims=abc/noreboot"}, 255, "Linux", "abc"},
    Selection{{"Linux", "/run=a.b.c/noreboot"}, 255, "Linux ", "a.b.c"}};

// The two switches clash only ahead of /noreboot; IdentitySelections accepts them behind it. The
// length limit does count the text behind it: these rows come to 32768 and 32769 characters.
inline const std::vector<Refusal> SwitchRefusals = {
    Refusal{{"/ims=x", "/run=y", "/noreboot"},
            "\nThe /run and /ims switches cannot be used together."},
    Refusal{{"Linux/RUN=y/IMS=x/noreboot"},
            "\nThe /run and /ims switches cannot be used together."},
    Refusal{{"3/noreboot", Big + "x"}, "\nThe command line is too long.\n"},
    Refusal{{"3/noreboot", Big, "x"}, "\nThe command line is too long.\n"}};
