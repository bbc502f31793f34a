// SPDX-License-Identifier: MIT
// A new file that appears whole or not at all. Nothing here prints.
#pragma once

#include <cstddef>

// The name a file gets while it is written, in the directory of the file.
inline constexpr char NewFilePrefix[] = ".pelmora-show-";

// Writes count bytes to file, a new file of mode 0600, and replaces nothing:
// false, with errno, when file exists or the bytes could not all be written
// and flushed; file is then as it was. The bytes go to a temporary name
// beside it, and the file gets its name only once they are on the disk, so
// that no signal ends the process with a part of file in place. Every
// signal that can be held waits meanwhile; SIGKILL, or a power cut, can
// leave the temporary behind, never a part of file.
bool WriteNewFile(const char *file, const void *bytes, size_t count);
