// SPDX-License-Identifier: MIT
// A disk that stops answering: a read-only loop device over a file that a
// FUSE server of the test's own serves from memory. Until Stall() every
// read is answered; after it none is, until the disk goes. The server runs
// in a child process with a mount namespace of its own, so the mount goes
// with it, and the loop device is detached however the test ends: the
// kernel clears it once the server, its only holder, has ended.
#pragma once

#include <sys/types.h>

#include <string>

#include "images.h"

class StalledDisk {
public:
    // dir: an empty directory to mount the server's file system on.
    StalledDisk(const Bytes &bytes, const std::string &dir);
    ~StalledDisk();
    StalledDisk(const StalledDisk &) = delete;
    StalledDisk &operator=(const StalledDisk &) = delete;

    // From now on no read reaches the file; what the loop device has in
    // its page cache is dropped first, so the next read waits.
    bool Stall();

    std::string path;   // the loop device, empty when there is none
    std::string error;  // why there is none

private:
    pid_t server = -1;
    int control = -1;  // the server ends once this closes
    int answers = -1;
};

// The loop device opened and set to be cleared by the kernel once its last
// holder closes it, which the process's end does too; the descriptor, or
// -1. Once it is closed, nobody detaches the device by its name, which may
// then be another's.
int HoldUntilClosed(const std::string &device);

// Why a stalled disk cannot be had here, or empty when it can.
std::string StalledDisksUnavailable();
