// SPDX-License-Identifier: MIT
#include "stalled_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/fuse.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "harness.h"
#include "loop_devices.h"

namespace {

constexpr uint64_t FileNode = 2;
constexpr int MostDescriptors = 1024;
constexpr int HighDescriptor = 512;
constexpr char FileName[] = "disk";
constexpr uint32_t MostWrite = 4096;
// The kernel wants room for a write of MostWrite and its headers, and at
// least FUSE_MIN_READ_BUFFER.
constexpr size_t RequestBytes = FUSE_MIN_READ_BUFFER + MostWrite;

// The file system the server process serves: one file in its root.
struct Served {
    int device = -1;  // /dev/fuse
    const Bytes *bytes = nullptr;
    std::atomic<bool> stalled{false};
};

fuse_attr Attributes(const Served &served, uint64_t node)
{
    fuse_attr attr = {};
    attr.ino = node;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0555 : S_IFREG | 0444;
    attr.size = node == FUSE_ROOT_ID ? 0 : served.bytes->size();
    attr.blocks = (attr.size + 511) / 512;
    attr.blksize = 4096;
    return attr;
}

void Reply(const Served &served, uint64_t unique, int error, const void *data, size_t length)
{
    fuse_out_header header = {};
    header.len = uint32_t(sizeof header + length);
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void *>(data), length}};
    (void)!writev(served.device, parts, length > 0 ? 2 : 1);
}

template <typename T>
void ReplyWith(const Served &served, uint64_t unique, const T &answer)
{
    Reply(served, unique, 0, &answer, sizeof answer);
}

void Init(const Served &served, uint64_t unique, const fuse_init_in &in)
{
    fuse_init_out out = {};
    out.major = FUSE_KERNEL_VERSION;
    out.minor = FUSE_KERNEL_MINOR_VERSION;
    out.max_readahead = in.max_readahead;
    out.max_background = 16;
    out.congestion_threshold = 12;
    out.max_write = MostWrite;
    out.time_gran = 1;
    ReplyWith(served, unique, out);
}

void Lookup(const Served &served, const fuse_in_header &header, const char *name)
{
    if (header.nodeid != FUSE_ROOT_ID || strcmp(name, FileName) != 0) {
        Reply(served, header.unique, ENOENT, nullptr, 0);
        return;
    }
    fuse_entry_out entry = {};
    entry.nodeid = FileNode;
    entry.generation = 1;
    entry.entry_valid = entry.attr_valid = 3600;
    entry.attr = Attributes(served, FileNode);
    ReplyWith(served, header.unique, entry);
}

// Past the stall a read is never answered: the kernel waits until the
// connection goes.
void Read(const Served &served, uint64_t unique, const fuse_read_in &in)
{
    if (served.stalled)
        return;
    size_t size = served.bytes->size();
    size_t from = in.offset < size ? size_t(in.offset) : size;
    size_t length = std::min<size_t>(in.size, size - from);
    Reply(served, unique, 0, served.bytes->data() + from, length);
}

void Answer(const Served &served, const fuse_in_header &header, const char *body)
{
    switch (header.opcode) {
    case FUSE_INIT: Init(served, header.unique, *reinterpret_cast<const fuse_init_in *>(body)); return;
    case FUSE_LOOKUP: Lookup(served, header, body); return;
    case FUSE_GETATTR: {
        fuse_attr_out out = {};
        out.attr_valid = 3600;
        out.attr = Attributes(served, header.nodeid);
        ReplyWith(served, header.unique, out);
        return;
    }
    case FUSE_OPEN: {
        fuse_open_out out = {};
        out.fh = 1;
        out.open_flags = FOPEN_DIRECT_IO;  // every read of the loop device comes here
        ReplyWith(served, header.unique, out);
        return;
    }
    case FUSE_READ: Read(served, header.unique, *reinterpret_cast<const fuse_read_in *>(body)); return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT: return;
    case FUSE_RELEASE:
    case FUSE_FLUSH:
    case FUSE_RELEASEDIR:
    case FUSE_DESTROY: Reply(served, header.unique, 0, nullptr, 0); return;
    default: Reply(served, header.unique, ENOSYS, nullptr, 0); return;
    }
}

void Serve(Served *served)
{
    alignas(8) static char request[RequestBytes];
    for (;;) {
        ssize_t got = read(served->device, request, sizeof request);
        if (got < 0 && (errno == EINTR || errno == ENOENT))
            continue;  // ENOENT: a request that was taken back
        if (got < ssize_t(sizeof(fuse_in_header)))
            return;
        const auto *header = reinterpret_cast<const fuse_in_header *>(request);
        Answer(*served, *header, request + sizeof *header);
    }
}

std::string Mounted(Served *served, const std::string &dir)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace: ") + strerror(errno);
    served->device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (served->device == -1)
        return std::string("/dev/fuse: ") + strerror(errno);
    std::string options = "fd=" + std::to_string(served->device) +
                          ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("pelmora-test", dir.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_RDONLY,
              options.c_str()) != 0)
        return std::string("a FUSE mount: ") + strerror(errno);
    // Above the loop device's descriptor: the process's end releases its
    // files from the highest down, and the connection must go first, as
    // the loop device's last close waits for the reads it still has.
    int high = fcntl(served->device, F_DUPFD_CLOEXEC, HighDescriptor);
    if (high == -1)
        return std::string("/dev/fuse: ") + strerror(errno);
    close(served->device);
    served->device = high;
    return "";
}

void Tell(int fd, const std::string &text)
{
    (void)!write(fd, text.data(), text.size());
}

// The server's process: the mount, the loop device, then the stall when
// the test asks for it, until the test closes its end.
[[noreturn]] void RunServer(const Bytes &bytes, const std::string &dir, int control, int answers)
{
    static Served served;
    served.bytes = &bytes;
    std::string why = Mounted(&served, dir);
    if (!why.empty()) {
        Tell(answers, "!" + why);
        _exit(0);
    }
    std::thread(Serve, &served).detach();
    LoopDevice loop(dir + "/" + FileName, {"-r"});
    // The server alone holds the device: the kernel clears it once the
    // server has gone, however the test ends.
    int held = loop.error.empty() ? HoldUntilClosed(loop.path) : -1;
    Tell(answers, held != -1 ? loop.path : "!" + (loop.error.empty() ? "no autoclear" : loop.error));
    if (held == -1)
        _exit(0);
    loop.path.clear();
    char asked;
    while (read(control, &asked, 1) == 1) {
        served.stalled = true;
        Tell(answers, "s");
    }
    _exit(0);  // closes /dev/fuse: whatever waits on the server fails
}

std::string Received(int fd)
{
    char text[256];
    ssize_t got = read(fd, text, sizeof text);
    return got > 0 ? std::string(text, size_t(got)) : "";
}

}  // namespace

StalledDisk::StalledDisk(const Bytes &bytes, const std::string &dir)
{
    int toServer[2], fromServer[2];
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) {
        error = strerror(errno);
        return;
    }
    server = fork();
    if (server == 0) {
        // Nothing of the test's but its own pipes: another disk's server
        // holding this one's control would keep it from ever ending.
        for (int fd = STDERR_FILENO + 1; fd < MostDescriptors; fd++)
            if (fd != toServer[0] && fd != fromServer[1])
                close(fd);
        RunServer(bytes, dir, toServer[0], fromServer[1]);
    }
    close(toServer[0]);
    close(fromServer[1]);
    control = toServer[1];
    answers = fromServer[0];
    std::string told = Received(answers);
    if (told.starts_with("/dev/loop"))
        path = told;
    else
        error = told.empty() ? "the FUSE server ended" : told.substr(1);
}

bool StalledDisk::Stall()
{
    if (path.empty() || write(control, "s", 1) != 1 || Received(answers) != "s")
        return false;
    int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool dropped = device != -1 && ioctl(device, BLKFLSBUF, 0) == 0;
    if (device != -1)
        close(device);
    return dropped;
}

// The server's end fails whatever still waits on the disk, and its last
// close clears the loop device.
StalledDisk::~StalledDisk()
{
    if (control != -1)
        close(control);
    if (server > 0)
        waitpid(server, nullptr, 0);
    if (answers != -1)
        close(answers);
}

int HoldUntilClosed(const std::string &device)
{
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info = {};
    if (fd == -1 || ioctl(fd, LOOP_GET_STATUS64, &info) != 0)
        return fd == -1 ? -1 : (close(fd), -1);
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    if (ioctl(fd, LOOP_SET_STATUS64, &info) == 0)
        return fd;
    close(fd);
    return -1;
}

std::string StalledDisksUnavailable()
{
    std::string why = LoopDevicesUnavailable();
    if (!why.empty())
        return why;
    struct stat status;
    if (stat("/dev/fuse", &status) != 0 || !S_ISCHR(status.st_mode))
        return "no /dev/fuse";
    return "";
}
