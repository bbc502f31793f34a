// SPDX-License-Identifier: MIT
// The machine's whole disks, as /proc/partitions lists them and sysfs tells
// a whole disk from a partition by its device number. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char PartitionsFile[] = "/proc/partitions";
// The unit of the sizes in PartitionsFile.
inline constexpr uint64_t PartitionBlockBytes = 1024;

// The kernel's disk names have at most 31 characters.
inline constexpr int DiskNameChars = 31;
inline constexpr int MostDisks = 64;

struct Disk {
    char name[DiskNameChars + 1];  // as /proc/partitions gives it: cciss/c0d0 too
    unsigned major;
    unsigned minor;
    uint64_t blocks;  // of PartitionBlockBytes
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

// Adds the whole disks of this machine to list, by AddDisks on
// PartitionsFile and /sys/dev/block. False, with errno, where
// PartitionsFile cannot be read; what was read before the failure stays.
bool ListMachineDisks(DiskList *list);
