// SPDX-License-Identifier: MIT
#include "loop_devices.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"

// Finds system tools in fixed directories, runs them in a child process and collects what they
// print, and builds loop devices on top of that. LoopDevice goes through Command to attach and to
// detach, and leaves its result in path and error for the caller to look at. LoopImage ties a
// backing file, its device and drvmap.inf together, so that a run of pelmora reaches the device
// through drive 80.
std::string Tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

Result Command(std::vector<std::string> args)
{
    Result result;
    std::string path = Tool(args[0]);
    int ends[2];
    // A missing tool ends the condition before pipe2, so no descriptor is left open, and status
    // keeps its -1.
    if (path.empty() || pipe2(ends, O_CLOEXEC) != 0) {
        result.output = args[0] + " cannot be run";
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        // Both pipe ends are close-on-exec, but the copies that dup2 makes are not, so the tool
        // keeps just these.
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        ExecWords(path, args, 127);
    }
    // The read ends when the last write end closes, so the parent must give up its own copy first.
    close(ends[1]);
    int status = 0;
    result.output = ReadUntilEnded(child, ends[0], &status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

LoopDevice::LoopDevice(const std::string &file, std::vector<std::string> options)
{
    std::vector<std::string> args = {"losetup"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "--show", file});
    Result made = Command(args);
    std::string shown = made.output.substr(0, made.output.find('\n'));
    if (made.status == 0 && shown.starts_with("/dev/loop"))
        path = shown;
    else if (made.output.empty())
        error = "losetup failed with exit code " + std::to_string(made.status);
    else
        error = made.output.substr(0, made.output.find_last_not_of('\n') + 1);
}

bool LoopDevice::Detach()
{
    if (path.empty())
        return true;
    Result detached = Command({"losetup", "-d", path});
    // Cleared even when losetup fails, so the destructor makes no second attempt.
    path.clear();
    return detached.status == 0;
}

std::string LoopDevicesUnavailable(const std::vector<std::string> &tools)
{
    // Worked out once per process by attaching a real device; loop is declared after probe, so it
    // is detached before its directory goes.
    static const std::string why = [] {
        if (geteuid() != 0)
            return std::string("loop devices need root");
        if (Tool("losetup").empty())
            return std::string("losetup is not installed");
        Scratch probe;
        probe.Write("probe.img", Bytes(64 * embr::SectorBytes));
        LoopDevice loop(probe.Path("probe.img"));
        return loop.error;
    }();
    for (const std::string &tool : tools)
        if (why.empty() && Tool(tool).empty())
            return tool + " is not installed";
    return why;
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned LogicalSectorSize(const LoopDevice &loop)
{
    std::string size = ReadText("/sys/block/" + loop.Name() + "/queue/logical_block_size");
    // std::stoul stops at the line end after the digits; it throws on empty text, which ReadText
    // gives for a file it cannot open.
    return unsigned(std::stoul(size));
}

void MapDriveTo(const Scratch &scratch, const LoopDevice &loop)
{
    // A failed assertion returns from this function alone: the caller goes on, without a
    // drvmap.inf.
    ASSERT_LE(loop.path.size(), 39u);
    scratch.Write("drvmap.inf", "80=" + loop.path + "\n");
}

static std::string WriteBacking(const Scratch &scratch, const Bytes &image)
{
    scratch.Write("backing.img", image);
    return scratch.Path("backing.img");
}

// scratch is declared before loop, so its directory exists when WriteBacking runs here.
LoopImage::LoopImage(const Bytes &image, std::vector<std::string> options)
    : loop(WriteBacking(scratch, image), std::move(options))
{
    if (loop.error.empty())
        MapDriveTo(scratch, loop);
}

Outcome LoopImage::Run() const
{
    Shutdowns fakes;
    return RunPelmora(scratch, {"Linux"}, {.sandbox = &fakes});
}
