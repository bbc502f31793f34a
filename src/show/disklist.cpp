// SPDX-License-Identifier: MIT
#include "disklist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sink.h"

namespace {

constexpr char SysDevBlock[] = "/sys/dev/block";
constexpr char PartitionAttribute[] = "/partition";
constexpr size_t ChunkBytes = 4096;
constexpr size_t PathBytes = 256;

// A /proc/partitions line: "major minor #blocks name".
struct Entry {
    uint64_t major;
    uint64_t minor;
    uint64_t blocks;
    const char *name;
    size_t nameLength;
};

}  // namespace

static char chunk[ChunkBytes];

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Blanks, then a decimal number; false where no digit follows them.
static bool TakeNumber(const char **at, const char *end, uint64_t *number)
{
    const char *next = *at;
    while (next < end && IsBlank(*next))
        next++;
    if (next == end || *next < '0' || *next > '9')
        return false;
    for (*number = 0; next < end && *next >= '0' && *next <= '9'; next++)
        *number = *number * 10 + uint64_t(*next - '0');
    *at = next;
    return true;
}

// The header and the empty line after it hold no entry.
static bool ParseEntry(const char *line, const char *end, Entry *entry)
{
    const char *at = line;
    if (!TakeNumber(&at, end, &entry->major) || !TakeNumber(&at, end, &entry->minor) ||
        !TakeNumber(&at, end, &entry->blocks) || at == end || !IsBlank(*at))
        return false;
    while (at < end && IsBlank(*at))
        at++;
    entry->name = at;
    while (at < end && !IsBlank(*at))
        at++;
    entry->nameLength = size_t(at - entry->name);
    return entry->nameLength > 0;
}

// By the device number, whatever the name: sysfs has a directory for
// every block device, and the attribute "partition" only in a partition's.
static bool IsWholeDisk(const char *sysDevBlock, const Entry &entry)
{
    if (sysDevBlock == nullptr)
        return true;
    char path[PathBytes];
    Sink text = TextSink(path, sizeof path);
    Put(&text, sysDevBlock);
    Put(&text, "/");
    PutNumber(&text, entry.major);
    Put(&text, ":");
    PutNumber(&text, entry.minor);
    size_t device = text.used;
    Put(&text, PartitionAttribute);
    SinkText(&text);
    struct stat status;
    bool partition = stat(path, &status) == 0 || errno != ENOENT;
    path[device] = '\0';
    return !partition && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

static void AddEntry(const Entry &entry, const char *sysDevBlock, DiskList *list)
{
    if (entry.blocks == 0 || !IsWholeDisk(sysDevBlock, entry))
        return;
    if (entry.nameLength > size_t(DiskNameChars) || list->count == MostDisks) {
        list->skipped++;
        return;
    }
    Disk disk = {};
    memcpy(disk.name, entry.name, entry.nameLength);
    disk.major = unsigned(entry.major);
    disk.minor = unsigned(entry.minor);
    disk.blocks = entry.blocks;
    list->disks[list->count++] = disk;
}

size_t AddDisks(const char *text, size_t length, bool atEnd, const char *sysDevBlock,
                DiskList *list)
{
    size_t taken = 0;
    while (taken < length) {
        const char *line = text + taken;
        const char *newline = static_cast<const char *>(memchr(line, '\n', length - taken));
        if (newline == nullptr && !atEnd)
            break;
        const char *end = newline != nullptr ? newline : text + length;
        Entry entry;
        if (ParseEntry(line, end, &entry))
            AddEntry(entry, sysDevBlock, list);
        taken = size_t(end - text) + (newline != nullptr ? 1 : 0);
    }
    return taken;
}

// A chunk at a time, so that any number of partitions fits; a line as long
// as the chunk is no entry and is taken whole.
bool ListMachineDisks(DiskList *list)
{
    struct stat status;
    bool sysfs = stat(SysDevBlock, &status) == 0 && S_ISDIR(status.st_mode);
    const char *sysDevBlock = sysfs ? SysDevBlock : nullptr;
    int file = open(PartitionsFile, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return false;
    size_t used = 0;
    ssize_t got;
    while ((got = read(file, chunk + used, sizeof chunk - used)) > 0) {
        used += size_t(got);
        size_t taken = AddDisks(chunk, used, used == sizeof chunk, sysDevBlock, list);
        memmove(chunk, chunk + taken, used - taken);
        used -= taken;
    }
    int error = errno;
    if (got == 0)
        AddDisks(chunk, used, true, sysDevBlock, list);
    close(file);
    errno = error;
    return got == 0;
}
