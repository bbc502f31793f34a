// SPDX-License-Identifier: MIT
// What the tests of pelmora and of pelmora-show set up before a run, what
// every run that must not restart is held to, the check that a preview is
// true, and what a test holds while a run goes: a descriptor, another
// program's lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

// Done to the scratch directory, which holds disk.img and its drvmap.inf,
// before the run.
using Prepare = std::function<void(const Scratch &)>;

// drvmap.inf holding text in place of the map to disk.img.
Prepare DriveMap(const std::string &text);

// disk.img built anew from records over that many sectors, then changed by
// edit where there is one.
Prepare DiskOf(const Records &records, uint32_t sectors = ImageSectors,
               const std::function<void(Image &)> &edit = {});

// An empty directory of that name in place of the file.
void MakeDirectory(const Scratch &scratch, const std::string &name);

// fullEntries MBFT entries of the longest kind, with tails of 255 bytes,
// that carry the MDT to the end of the sectors read; lastTail, where given,
// is the tail of one more entry after them, to place the MDT to the byte.
// The image goes on past the sectors read with records that must not be used.
Records NearTheEnd(size_t fullEntries, std::vector<MDTEntrySpec> mdt,
                   std::optional<uint8_t> lastTail = std::nullopt);

// The run ended with pelmora's empty line and then message, with that exit
// code, err (nothing, unless given) on standard error, and neither shutdown
// command started.
void ExpectNoRestart(const Outcome &run, const std::string &message, int exitCode,
                     const std::string &err = "");

// What the test knows beforehand of the run that ExpectPreviewIsTrue makes.
struct PreviewExpected {
    int sectorsWritten = -1;  // -1: not known to the test
    bool sandboxed = false;
};

// The preview is true: pelmora runs on one copy of image (in the sandbox
// where expected says so) and pelmora-show --json on another with the same
// command line, and exactly the bytes that the preview names change, to the
// values it names, with pelmora's exit code and message.
void ExpectPreviewIsTrue(const Bytes &image, const std::vector<std::string> &args,
                         const PreviewExpected &expected = {});

// What pelmora says on standard error after "HD Write Error" when the
// sectors as read could not be put back either.
extern const char *const NotRestored;

// A descriptor closed however the test ends.
struct Descriptor {
    int fd;
    ~Descriptor();
};

// Another process that holds flock(operation) on a file, as another program
// would, for hold or until the holder goes, and then ends.
struct LockHolder {
    LockHolder(const std::string &path, int operation,
               std::chrono::milliseconds hold = std::chrono::hours(1));
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool locked = false;  // the lock is held
    pid_t child = -1;
};
