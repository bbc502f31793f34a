// SPDX-License-Identifier: MIT
// pelmora-show --scan: every whole disk of the machine, and which of them
// holds the boot manager's records. Disks are only ever opened for reading.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernel's disk names have at most 31 characters.
inline constexpr int DiskNameChars = 31;
inline constexpr int MostDisks = 64;

struct Disk {
    char name[DiskNameChars + 1];  // as /proc/partitions gives it: cciss/c0d0 too
    unsigned major;
    unsigned minor;
    uint64_t blocks;  // of 1 KiB
};

struct DiskList {
    Disk disks[MostDisks];
    int count;
    int skipped;  // whole disks past the first MostDisks, or with longer names
};

// Adds the whole disks among the complete lines of /proc/partitions at the
// start of text, and with atEnd among the rest as well; gives the bytes it
// took. A whole disk has a directory "major:minor" in sysDevBlock without
// the attribute "partition" in it, or where sysDevBlock is nullptr (sysfs
// is not mounted) every entry is one; entries of size 0 are left out.
size_t AddDisks(const char *text, size_t length, bool atEnd, const char *sysDevBlock,
                DiskList *list);

// Reports every disk and what it holds, each as soon as it is known, then
// the drvmap.inf line where exactly one holds the records. A disk that has
// not answered within a few seconds is reported as such. The exit code: 0
// when a disk holds them, ExitRecords when none does.
int ScanDisks();
