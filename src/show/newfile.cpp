// SPDX-License-Identifier: MIT
#include "newfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sink.h"

namespace {

constexpr char Unique[] = "XXXXXX";
// renameat2's flag, which older C libraries do not name.
constexpr unsigned RenameNoReplace = 1;

}  // namespace

// file's directory, as file names it, and then the temporary's name.
static bool TemporaryBeside(const char *file, char (&temporary)[PATH_MAX])
{
    const char *slash = strrchr(file, '/');
    size_t directory = slash == nullptr ? 0 : size_t(slash - file) + 1;
    if (directory + sizeof NewFilePrefix + sizeof Unique > sizeof temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(temporary, file, directory);
    memcpy(temporary + directory, NewFilePrefix, sizeof NewFilePrefix - 1);
    memcpy(temporary + directory + sizeof NewFilePrefix - 1, Unique, sizeof Unique);
    return true;
}

// renameat2 replaces nothing where the kernel and the file system have
// it; a hard link does the same elsewhere, and the temporary name goes.
static bool NameWithoutReplacing(const char *temporary, const char *file, bool *renamed)
{
    *renamed = syscall(SYS_renameat2, AT_FDCWD, temporary, AT_FDCWD, file, RenameNoReplace) == 0;
    if (*renamed)
        return true;
    if (errno != ENOSYS && errno != EINVAL)
        return false;
    return link(temporary, file) == 0;
}

// mkostemp makes the temporary 0600 and never opens an existing file.
static bool WriteWhole(const char *file, char *temporary, const void *bytes, size_t count)
{
    int saved = mkostemp(temporary, O_CLOEXEC);
    if (saved == -1)
        return false;
    bool written = WriteAll(saved, bytes, count) && fsync(saved) == 0;
    int error = errno;
    bool closed = close(saved) == 0;
    error = written && !closed ? errno : error;
    bool renamed = false;
    bool named = written && closed && NameWithoutReplacing(temporary, file, &renamed);
    error = written && closed ? errno : error;
    if (!renamed)
        unlink(temporary);
    errno = error;
    return named;
}

bool WriteNewFile(const char *file, const void *bytes, size_t count)
{
    char temporary[PATH_MAX];
    if (!TemporaryBeside(file, temporary))
        return false;
    sigset_t every, before;
    sigfillset(&every);
    bool held = sigprocmask(SIG_BLOCK, &every, &before) == 0;
    bool whole = WriteWhole(file, temporary, bytes, count);
    int error = errno;
    if (held)
        sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return whole;
}
