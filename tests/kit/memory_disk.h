// SPDX-License-Identifier: MIT
// A disk in memory for the run's own tests: it logs every call of the run's
// device and fails the one it is told to, and a command line carried out on
// it in process, as pelmora would carry it out on a disk.
#pragma once

#include <string>
#include <vector>

#include "images.h"
#include "run.h"

// Which of the device's operations fails.
enum class Fault { None, Open, Lock, Read, Write, Flush, ReadBack, WriteAndPutBack };

struct MemoryDisk {
    Bytes bytes;  // sectors 0 to 62
    Fault fault;
    std::string calls;  // the operations called, in order, between blanks
};

// The device over disk. A failed write leaves its first sector written:
// half a change.
RunDevice MemoryDevice(MemoryDisk *disk);

struct MemoryRun {
    RunRecord run;
    std::string out;  // what pelmora prints: the empty line and its message
    int exitCode;
    Bytes disk;       // sectors 0 to 62 afterwards
    std::string calls;
};

// pelmora with args (after the program name) on sectors 0 to 62 of image.
MemoryRun RunInMemory(const Bytes &image, const std::vector<std::string> &args,
                      Fault fault = Fault::None);
