// SPDX-License-Identifier: MIT
#include "diskserial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sink.h"

namespace {

// udev keeps one file per device, "b" and the device number for a block
// device; a property is a line "E:KEY=value". Before version 174 udev kept
// the same files in /dev/.udev/db.
constexpr const char *UdevDatabases[] = {"/run/udev/data", "/dev/.udev/db"};
constexpr char SerialLine[] = "E:ID_SERIAL=";
constexpr char NoDatabase[] = "no udev database in /run/udev/data or /dev/.udev/db";
constexpr char NoSerial[] = "udev knows no ID_SERIAL for this disk";

constexpr char ByIdDirectory[] = "/dev/disk/by-id";

// The records of getdents64, as the kernel lays them out.
constexpr size_t DirentRecordLengthAt = 16;
constexpr size_t DirentNameAt = 19;
constexpr size_t DirentBytes = 4096;

constexpr size_t LinkNameBytes = 256;  // a file name and its terminator
constexpr size_t PathBytes = 64;
constexpr size_t ProblemBytes = 128;

}  // namespace

static char entry[UdevEntryBytes];
static char entrypath[PathBytes];
static char problem[ProblemBytes];
// The kernel's records of a directory, read without the allocation that
// opendir makes.
alignas(8) static char dirents[DirentBytes];
static char linkname[LinkNameBytes];  // the first by-id link by name to the disk
static char linkpath[sizeof ByIdDirectory + LinkNameBytes];

static const char *EntryPath(const char *database, dev_t number)
{
    Sink path = TextSink(entrypath, sizeof entrypath);
    Put(&path, database);
    Put(&path, "/b");
    PutNumber(&path, major(number));
    Put(&path, ":");
    PutNumber(&path, minor(number));
    return SinkText(&path);
}

// The entry's first UdevEntryBytes bytes; the count, or -1 with errno.
static ssize_t ReadEntry(const char *path)
{
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return -1;
    size_t used = 0;
    ssize_t got = 0;
    while (used < sizeof entry && (got = read(file, entry + used, sizeof entry - used)) > 0)
        used += size_t(got);
    int error = errno;
    close(file);
    errno = error;
    return got < 0 ? -1 : ssize_t(used);
}

// An empty value is none: a rule matching it would match every disk that
// udev gave no serial.
static DiskSerial SerialIn(size_t length)
{
    const char *end = entry + length;
    for (const char *line = entry; line < end;) {
        const char *newline = static_cast<const char *>(memchr(line, '\n', size_t(end - line)));
        const char *lineEnd = newline != nullptr ? newline : end;
        size_t lineLength = size_t(lineEnd - line);
        size_t key = sizeof SerialLine - 1;
        if (lineLength > key && memcmp(line, SerialLine, key) == 0)
            return {line + key, lineLength - key, nullptr};
        line = lineEnd + 1;
    }
    return {nullptr, 0, NoSerial};
}

static const char *Unreadable(const char *path)
{
    Sink text = TextSink(problem, sizeof problem);
    Put(&text, "cannot read ");
    Put(&text, path);
    Put(&text, ": ");
    Put(&text, strerror(errno));
    return SinkText(&text);
}

static bool IsDirectory(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The first database that is there is the one udev keeps.
DiskSerial UdevSerial(dev_t number)
{
    for (const char *database : UdevDatabases) {
        if (!IsDirectory(database))
            continue;
        const char *path = EntryPath(database, number);
        ssize_t length = ReadEntry(path);
        if (length >= 0)
            return SerialIn(size_t(length));
        return {nullptr, 0, errno == ENOENT ? NoSerial : Unreadable(path)};
    }
    return {nullptr, 0, NoDatabase};
}

// The first link by name is kept, so that the answer does not depend on
// the order of the directory.
static void TakeLink(int directory, const char *name, dev_t number)
{
    struct stat status;
    if (fstatat(directory, name, &status, 0) != 0 || !S_ISBLK(status.st_mode) ||
        status.st_rdev != number || strlen(name) >= sizeof linkname)
        return;
    if (linkname[0] == '\0' || strcmp(name, linkname) < 0)
        memcpy(linkname, name, strlen(name) + 1);
}

const char *ByIdPath(dev_t number)
{
    linkname[0] = '\0';
    int directory = open(ByIdDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory == -1)
        return nullptr;
    long got;
    while ((got = syscall(SYS_getdents64, directory, dirents, sizeof dirents)) > 0) {
        uint16_t length;
        for (long at = 0; at < got; at += length) {
            memcpy(&length, dirents + at + DirentRecordLengthAt, sizeof length);
            TakeLink(directory, dirents + at + DirentNameAt, number);
        }
    }
    close(directory);
    if (linkname[0] == '\0')
        return nullptr;
    Sink path = TextSink(linkpath, sizeof linkpath);
    Put(&path, ByIdDirectory);
    Put(&path, "/");
    Put(&path, linkname);
    return SinkText(&path);
}
