// SPDX-License-Identifier: MIT
#include "diskserial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sink.h"

namespace {

constexpr char ByIdDirectory[] = "/dev/disk/by-id";
// Where Debian and others install it, whatever PATH says.
constexpr const char *UdevadmPaths[] = {"/usr/bin/udevadm", "/bin/udevadm", "/sbin/udevadm"};
constexpr char SerialKey[] = "ID_SERIAL=";
// udev names these links after the bus and ID_SERIAL; its other links (wwn-,
// dm-name-, md-uuid- and so on) hold other properties.
constexpr const char *SerialBuses[] = {"ata-",  "usb-", "scsi-",     "nvme-",
                                       "virtio-", "mmc-", "ieee1394-", "memstick-"};
constexpr size_t SerialBusCount = sizeof SerialBuses / sizeof SerialBuses[0];

// The records of getdents64, as the kernel lays them out.
constexpr size_t DirentRecordLengthAt = 16;
constexpr size_t DirentNameAt = 19;
constexpr size_t DirentBytes = 4096;

constexpr size_t LinkNameBytes = 256;  // a file name and its terminator
constexpr size_t SerialChars = 127;
constexpr size_t NameOptionBytes = 64;  // "--name=" and the device
constexpr size_t PropertiesBytes = 8192;

}  // namespace

// The kernel's records of a directory, read without the allocation that
// opendir makes.
alignas(8) static char dirents[DirentBytes];
static char linkname[LinkNameBytes];  // the first by-id link by name with a serial in it
static char serial[SerialChars + 1];
static char properties[PropertiesBytes];
static char nameoption[NameOptionBytes];

static bool StartsWith(const char *text, const char *start)
{
    return strncmp(text, start, strlen(start)) == 0;
}

static const char *SerialBus(const char *name)
{
    size_t bus = 0;
    while (bus < SerialBusCount && !StartsWith(name, SerialBuses[bus]))
        bus++;
    return bus < SerialBusCount ? SerialBuses[bus] : nullptr;
}

// Whether the link name points at the disk; the first by name of those
// with a serial is kept, so that the answer does not depend on the order
// of the directory.
static bool TakeLink(int directory, const char *name, dev_t number)
{
    struct stat status;
    if (fstatat(directory, name, &status, 0) != 0 || !S_ISBLK(status.st_mode) ||
        status.st_rdev != number)
        return false;
    bool first = linkname[0] == '\0' || strcmp(name, linkname) < 0;
    if (SerialBus(name) != nullptr && first && strlen(name) < sizeof linkname)
        memcpy(linkname, name, strlen(name) + 1);
    return true;
}

static bool FindByIdLink(dev_t number)
{
    linkname[0] = '\0';
    int directory = open(ByIdDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory == -1)
        return false;
    bool linked = false;
    long got;
    while ((got = syscall(SYS_getdents64, directory, dirents, sizeof dirents)) > 0) {
        uint16_t length;
        for (long at = 0; at < got; at += length) {
            memcpy(&length, dirents + at + DirentRecordLengthAt, sizeof length);
            linked = TakeLink(directory, dirents + at + DirentNameAt, number) || linked;
        }
    }
    close(directory);
    return linked;
}

static const char *KeptSerial(const char *from, size_t length)
{
    if (length == 0 || length > SerialChars)
        return nullptr;
    memcpy(serial, from, length);
    serial[length] = '\0';
    return serial;
}

// Reads what the child writes to its end, so that it never waits on a full
// pipe; what does not fit is dropped.
static void ReadToEnd(int pipe)
{
    size_t used = 0;
    char spill[512] = {};
    for (;;) {
        bool full = used == sizeof properties - 1;
        ssize_t got = read(pipe, full ? spill : properties + used,
                           full ? sizeof spill : sizeof properties - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += full ? 0 : size_t(got);
    }
    properties[used] = '\0';
}

// udevadm's properties of device, with an argument list and no shell; false
// where it cannot be run or fails.
static bool RunUdevadm(const char *program, const char *device)
{
    Sink option = TextSink(nameoption, sizeof nameoption);
    Put(&option, "--name=");
    Put(&option, device);
    const char *name = SinkText(&option);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        char *argv[] = {const_cast<char *>("udevadm"), const_cast<char *>("info"),
                        const_cast<char *>("--query=property"), const_cast<char *>(name), nullptr};
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execv(program, argv);
        _exit(127);
    }
    close(ends[1]);
    if (child != -1)
        ReadToEnd(ends[0]);
    close(ends[0]);
    int status = 0;
    while (child != -1 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return child != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of ID_SERIAL among udevadm's properties, one KEY=value a line.
static const char *SerialProperty()
{
    for (const char *line = properties; *line != '\0';) {
        size_t length = strcspn(line, "\n");
        if (StartsWith(line, SerialKey))
            return KeptSerial(line + strlen(SerialKey), length - strlen(SerialKey));
        line += length + (line[length] == '\n' ? 1 : 0);
    }
    return nullptr;
}

static const char *UdevadmSerial(const char *device)
{
    for (const char *program : UdevadmPaths)
        if (access(program, X_OK) == 0)
            return RunUdevadm(program, device) ? SerialProperty() : nullptr;
    return nullptr;
}

const char *DiskSerial(const char *device, dev_t number)
{
    if (!FindByIdLink(number))
        return nullptr;
    const char *told = UdevadmSerial(device);
    if (told != nullptr || linkname[0] == '\0')
        return told;
    const char *after = linkname + strlen(SerialBus(linkname));
    return KeptSerial(after, strlen(after));
}
