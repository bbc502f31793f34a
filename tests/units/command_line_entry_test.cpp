// SPDX-License-Identifier: MIT
// The command line's entry on its own, with argument vectors no shell can
// make: a program started with argc 0 has argv[0] null and the environment
// right after it, so argv[1] is then the first environment string. Kernels
// from 5.18 on start such a program with one empty argument instead, so the
// vectors are made here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commandline.h"
#include "layout.h"
#include "options.h"

namespace {

struct Entry {
    std::string name;
    int argc;
    std::vector<const char *> argv;  // as the kernel lays it out: argv, null, environment
    CommandLine parsed;
    std::string firstWord;
};

void PrintTo(const Entry &entry, std::ostream *out)
{
    *out << entry.name;
}

class CommandLineEntry : public testing::TestWithParam<Entry> {};

// Nothing past argc is read: the text stays untouched, and no word of the
// environment can become an option or a selection.
TEST_P(CommandLineEntry, ReadsNothingPastArgc)
{
    const Entry &entry = GetParam();
    std::vector<char *> argv;
    for (const char *word : entry.argv)
        argv.push_back(const_cast<char *>(word));
    static char text[BufferBytes];
    memset(text, 'x', sizeof text);
    BootRequest request = {};

    CommandLine parsed = ParseCommandLine(entry.argc, argv.data(), text, &request);

    EXPECT_EQ(parsed, entry.parsed);
    EXPECT_STREQ(FirstWord(entry.argc, argv.data()), entry.firstWord.c_str());
    if (parsed == CommandNoArguments) {
        EXPECT_EQ(text[0], 'x');
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, CommandLineEntry, testing::Values(
    Entry{"NoneAtAll", 0, {nullptr, "--help", nullptr}, CommandNoArguments, ""},
    Entry{"NoneAndAnOptionInTheEnvironment", 0, {nullptr, "--bogus=1", nullptr},
          CommandNoArguments, ""},
    Entry{"NoneAndASelectionInTheEnvironment", 0, {nullptr, "3/noreboot", nullptr},
          CommandNoArguments, ""},
    Entry{"ProgramNameOnly", 1, {"pelmora", nullptr, "--version", nullptr}, CommandNoArguments,
          ""},
    Entry{"UnknownOption", 2, {"pelmora", "--bogus", nullptr}, CommandUnknownOption, "--bogus"},
    Entry{"Help", 2, {"pelmora", "--help", nullptr}, CommandHelp, "--help"},
    Entry{"Selection", 2, {"pelmora", "3/noreboot", nullptr}, CommandRequest, "3/noreboot"}));

// pelmora-show reads its options from the same vectors: with argc 0 there
// is no SELECTION to preview, as with the program name alone.
struct ShowEntry {
    std::string name;
    int argc;
    std::vector<const char *> argv;
    OptionsResult parsed;
    int first;
};

void PrintTo(const ShowEntry &entry, std::ostream *out)
{
    *out << entry.name;
}

class ShowOptionsEntry : public testing::TestWithParam<ShowEntry> {};

TEST_P(ShowOptionsEntry, ReadsNothingPastArgc)
{
    const ShowEntry &entry = GetParam();
    std::vector<char *> argv;
    for (const char *word : entry.argv)
        argv.push_back(const_cast<char *>(word));
    Options options;

    OptionsResult parsed = ParseOptions(entry.argc, argv.data(), &options);

    EXPECT_EQ(parsed, entry.parsed);
    if (parsed == OptionsRun) {
        EXPECT_EQ(options.first, entry.first);
        EXPECT_FALSE(options.json || options.scan || options.save != nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ShowOptionsEntry, testing::Values(
    ShowEntry{"NoneAtAll", 0, {nullptr, "--help", nullptr}, OptionsRun, 0},
    ShowEntry{"NoneAndASelectionInTheEnvironment", 0, {nullptr, "3/noreboot", nullptr},
              OptionsRun, 0},
    ShowEntry{"ProgramNameOnly", 1, {"pelmora-show", nullptr, "--json", nullptr}, OptionsRun, 1},
    ShowEntry{"Selection", 2, {"pelmora-show", "3/noreboot", nullptr}, OptionsRun, 1},
    ShowEntry{"EndOfOptions", 3, {"pelmora-show", "--", "--help", nullptr}, OptionsRun, 2},
    ShowEntry{"Help", 2, {"pelmora-show", "--help", nullptr}, OptionsHelp, 0},
    ShowEntry{"Unknown", 2, {"pelmora-show", "--bogus", nullptr}, OptionsWrong, 0}));

}  // namespace
