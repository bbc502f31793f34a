// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstddef>
#include <cstring>

#include "commandline.h"
#include "output.h"
#include "sink.h"

namespace {

constexpr size_t LineBytes = 128;

// One row an option: its name, whether a FILE follows it, and what it sets
// or asks for.
struct OptionRow {
    const char *name;
    bool takesFile;
    OptionsResult answer;  // OptionsRun, or what the option asks for at once
    bool Options::*flag;
    const char *Options::*file;
};
constexpr OptionRow OptionRows[] = {
    {"--json", false, OptionsRun, &Options::json, nullptr},
    {"--save", true, OptionsRun, nullptr, &Options::save},
    {"--scan", false, OptionsRun, &Options::scan, nullptr},
    {"--help", false, OptionsHelp, nullptr, nullptr},
    {"--version", false, OptionsVersion, nullptr, nullptr},
};

}  // namespace

static OptionsResult Wrong(const char *what, const char *word)
{
    char line[LineBytes];
    Sink text = TextSink(line, sizeof line);
    Put(&text, what);
    PutBytes(&text, word, strnlen(word, OptionShownChars));
    Put(&text, "; see pelmora-show --help");
    Diagnose(SinkText(&text));
    return OptionsWrong;
}

static const OptionRow *FindOption(const char *name)
{
    for (const OptionRow &row : OptionRows)
        if (strcmp(name, row.name) == 0)
            return &row;
    return nullptr;
}

// The scan looks at every disk, so it has no disk of drvmap.inf to save or
// to preview a command line on.
static OptionsResult CheckScan(int argc, char *const argv[], const Options &options)
{
    if (options.save != nullptr)
        return Wrong("--scan takes no ", "--save");
    if (options.first < argc)
        return Wrong("--scan takes no SELECTION: ", argv[options.first]);
    return OptionsRun;
}

OptionsResult ParseOptions(int argc, char *const argv[], Options *options)
{
    *options = Options{};
    int word = argc > 0 ? 1 : 0;
    for (; word < argc && strncmp(argv[word], "--", 2) == 0; word++) {
        const char *name = argv[word];
        if (strcmp(name, "--") == 0) {
            word++;
            break;
        }
        const OptionRow *row = FindOption(name);
        if (row == nullptr)
            return Wrong("unknown option ", name);
        if (row->answer != OptionsRun)
            return row->answer;
        if (!row->takesFile) {
            options->*row->flag = true;
        } else if (word + 1 == argc || options->*row->file != nullptr) {
            return Wrong(word + 1 == argc ? "no FILE after " : "more than one ", name);
        } else {
            options->*row->file = argv[++word];
        }
    }
    options->first = word;
    return options->scan ? CheckScan(argc, argv, *options) : OptionsRun;
}
