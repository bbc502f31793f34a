// SPDX-License-Identifier: MIT
// pelmora-show's options: the words before the SELECTION.
#pragma once

enum OptionsResult { OptionsRun, OptionsHelp, OptionsVersion, OptionsWrong };

struct Options {
    bool json;
    bool scan;
    const char *save;
    int first;  // the first word of the SELECTION; argc where there is none
};

// Options come first and begin with "--"; "--" ends them. A wrong one is
// told on standard error. A program started with argc 0 has no words at
// all.
OptionsResult ParseOptions(int argc, char *const argv[], Options *options);
