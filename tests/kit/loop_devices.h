// SPDX-License-Identifier: MIT
// Loop devices made from image files, as root, for the tests that run the
// programs on real block devices; and the tools that make them, run without
// a shell. Every device a test attaches is detached however the test ends.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

// Where Debian puts the tools, whatever PATH says; empty when missing.
std::string Tool(const std::string &name);

struct Result {
    int status = -1;     // the exit code, or -1
    std::string output;  // standard output and errors together
};

// Runs a tool without a shell.
Result Command(std::vector<std::string> args);

// A loop device on a file, detached however the test ends.
class LoopDevice {
public:
    explicit LoopDevice(const std::string &file, std::vector<std::string> options = {});
    ~LoopDevice() { Detach(); }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    // After this, all that was written through the device is in the file.
    bool Detach();
    std::string Name() const { return path.substr(std::string("/dev/").size()); }

    std::string path;  // empty when there is no device
    std::string error;
};

// Why loop devices cannot be had here, or empty when they can; tools are
// what the test needs besides losetup.
std::string LoopDevicesUnavailable(const std::vector<std::string> &tools = {});

#define REQUIRE_LOOP_DEVICES() REQUIRE_AVAILABLE("loop devices", LoopDevicesUnavailable())

// drvmap.inf mapping drive 80 to the loop device; it takes a path of 39
// characters at most, which /dev/loopN fits.
void MapDriveTo(const Scratch &scratch, const LoopDevice &loop);

// An image in backing.img behind a loop device that drive 80 maps to. The
// device is detached before its directory is removed.
struct LoopImage {
    explicit LoopImage(const Bytes &image, std::vector<std::string> options = {});
    // pelmora's "Linux" on it in the sandbox.
    Outcome Run() const;
    // After the device is detached: what was written through it.
    Bytes Backing() const { return scratch.Read("backing.img"); }

    Scratch scratch;
    LoopDevice loop;
};

std::string ReadText(const std::string &path);
unsigned LogicalSectorSize(const LoopDevice &loop);
