// SPDX-License-Identifier: MIT
// The machine's whole disks, as /proc/partitions lists them and sysfs tells
// a whole disk from a partition by its device number, taken a few at a
// time so that any number of them is looked at. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char PartitionsFile[] = "/proc/partitions";
inline constexpr char SysDevBlock[] = "/sys/dev/block";
// The unit of the sizes in PartitionsFile.
inline constexpr uint64_t PartitionBlockBytes = 1024;

// The kernel's disk names have at most 31 characters.
inline constexpr int DiskNameChars = 31;
// The disks taken from the file at a time.
inline constexpr int DisksAtOnce = 64;
inline constexpr size_t PartitionsChunkBytes = 4096;

struct Disk {
    char name[DiskNameChars + 1];  // as /proc/partitions gives it: cciss/c0d0 too
    unsigned major;
    unsigned minor;
    uint64_t blocks;  // of PartitionBlockBytes
};

struct DiskList {
    Disk disks[DisksAtOnce];
    int count;
    int skipped;  // whole disks with longer names, which no node holds
};

// Adds the whole disks among the complete lines of /proc/partitions at the
// start of text, and with atEnd among the rest as well, until list is
// full; gives the bytes it took. A whole disk has a directory "major:minor"
// in sysDevBlock without the attribute "partition" in it, or where
// sysDevBlock is nullptr (sysfs is not mounted) every entry is one; entries
// of size 0 are left out.
size_t AddDisks(const char *text, size_t length, bool atEnd, const char *sysDevBlock,
                DiskList *list);

// The disks of a partitions file, read a chunk at a time.
struct DiskSource {
    int file;
    const char *sysDevBlock;
    char chunk[PartitionsChunkBytes];
    size_t used;
    bool ended;     // the file is read to its end
    bool dropping;  // the rest of a line longer than the chunk
    int error;      // errno of a read that failed, else 0
    DiskList batch;
    int next;  // in batch
};

// False, with errno, where partitions cannot be opened.
bool OpenDiskSource(DiskSource *source, const char *partitions, const char *sysDevBlock);
// PartitionsFile, and SysDevBlock where sysfs is mounted.
bool OpenMachineDisks(DiskSource *source);
// The next whole disk; false at the end of the file, or with source->error
// where a read failed.
bool NextDisk(DiskSource *source, Disk *disk);
void CloseDiskSource(DiskSource *source);
