// SPDX-License-Identifier: MIT
// Preloaded into a run to make every fsync fail, as a disk that reports
// an I/O error for data it had accepted into the page cache.
#include <cerrno>

extern "C" int fsync(int)
{
    errno = EIO;
    return -1;
}
