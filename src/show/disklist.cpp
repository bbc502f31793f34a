// SPDX-License-Identifier: MIT
#include "disklist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sink.h"

namespace {

constexpr char PartitionAttribute[] = "/partition";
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
// An attribute that cannot be looked at is no proof that it is absent.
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
    if (entry.nameLength > size_t(DiskNameChars)) {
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
    while (taken < length && list->count < DisksAtOnce) {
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

bool OpenDiskSource(DiskSource *source, const char *partitions, const char *sysDevBlock)
{
    *source = DiskSource{};
    source->sysDevBlock = sysDevBlock;
    source->file = open(partitions, O_RDONLY | O_CLOEXEC);
    return source->file != -1;
}

bool OpenMachineDisks(DiskSource *source)
{
    struct stat status;
    bool sysfs = stat(SysDevBlock, &status) == 0 && S_ISDIR(status.st_mode);
    return OpenDiskSource(source, PartitionsFile, sysfs ? SysDevBlock : nullptr);
}

// A line as long as the chunk is no entry: it is dropped up to its end.
static void DropLongLine(DiskSource *source)
{
    const char *newline = static_cast<const char *>(memchr(source->chunk, '\n', source->used));
    size_t rest = newline != nullptr ? size_t(newline + 1 - source->chunk) : source->used;
    source->dropping = newline == nullptr;
    memmove(source->chunk, source->chunk + rest, source->used - rest);
    source->used -= rest;
}

// More of the file behind what is left in the chunk.
static void ReadMore(DiskSource *source)
{
    ssize_t got = read(source->file, source->chunk + source->used,
                       sizeof source->chunk - source->used);
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0) {
        source->ended = true;
        source->error = got < 0 ? errno : 0;
        return;
    }
    source->used += size_t(got);
    if (source->dropping)
        DropLongLine(source);
}

// The batch filled again from the chunk, reading on as lines are needed;
// after a failed read, only the complete lines before it count.
static void Refill(DiskSource *source)
{
    source->batch.count = 0;
    source->next = 0;
    while (source->batch.count == 0) {
        bool atEnd = source->ended && source->error == 0;
        size_t taken = AddDisks(source->chunk, source->used, atEnd, source->sysDevBlock,
                                &source->batch);
        memmove(source->chunk, source->chunk + taken, source->used - taken);
        source->used -= taken;
        if (source->batch.count > 0 || source->ended)
            return;
        if (source->used == sizeof source->chunk)
            DropLongLine(source);
        else
            ReadMore(source);
    }
}

bool NextDisk(DiskSource *source, Disk *disk)
{
    if (source->next == source->batch.count)
        Refill(source);
    if (source->next == source->batch.count)
        return false;
    *disk = source->batch.disks[source->next++];
    return true;
}

void CloseDiskSource(DiskSource *source)
{
    if (source->file != -1)
        close(source->file);
    source->file = -1;
}
