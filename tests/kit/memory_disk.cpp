// SPDX-License-Identifier: MIT
#include "memory_disk.h"

#include <algorithm>

#include "commandline.h"
#include "messages.h"

namespace {

// Stands in for a disk by working on a byte vector: the functions here become the operations of a
// RunDevice and get the MemoryDisk back from its untyped state pointer. Each logs its name through
// Call, and the disk's fault decides which of them report failure. RunInMemory copies the start of
// an image into such a disk, lets CarryOutRun work on it and gathers the record, message, exit
// code, bytes and log.
MemoryDisk &Disk(void *state)
{
    return *static_cast<MemoryDisk *>(state);
}

// With Fault::None as failing, the result is false on a disk without a fault, so Write and Close
// discard it.
bool Call(void *state, const char *name, Fault failing)
{
    Disk(state).calls += Disk(state).calls.empty() ? name : std::string(" ") + name;
    return Disk(state).fault != failing;
}

void Store(void *state, const uint8_t *sectors, int count)
{
    // Sectors land at the start of the disk, whatever their number: a count of 2 replaces sectors
    // 0 and 1.
    std::copy(sectors, sectors + count * embr::SectorBytes, Disk(state).bytes.begin());
}

bool Open(void *state)
{
    return Call(state, "open", Fault::Open);
}

bool Lock(void *state)
{
    return Call(state, "lock", Fault::Lock);
}

bool Read(void *state, uint8_t *sectors)
{
    std::copy_n(Disk(state).bytes.begin(), embr::ReadBytes, sectors);
    return Call(state, "read", Fault::Read);
}

bool Write(void *state, const uint8_t *sectors, int count)
{
    Fault fault = Disk(state).fault;
    // WriteAndPutBack has to fail here as well as in PutBack.
    bool fails = fault == Fault::Write || fault == Fault::WriteAndPutBack;
    Store(state, sectors, fails ? 1 : count);
    (void)Call(state, "write", Fault::None);
    return !fails;
}

bool Flush(void *state)
{
    return Call(state, "flush", Fault::Flush);
}

// Compares nothing: the fault alone decides the result.
bool ReadBack(void *state, const uint8_t *, int)
{
    return Call(state, "readBack", Fault::ReadBack);
}

bool PutBack(void *state, const uint8_t *sectors, int count)
{
    // When putting back fails, the bytes stay as the failed write left them.
    if (Disk(state).fault != Fault::WriteAndPutBack)
        Store(state, sectors, count);
    return Call(state, "putBack", Fault::WriteAndPutBack);
}

void Close(void *state)
{
    (void)Call(state, "close", Fault::None);
}

}  // namespace

RunDevice MemoryDevice(MemoryDisk *disk)
{
    return RunDevice{disk, Open, Lock, Read, Write, Flush, ReadBack, PutBack, Close};
}

MemoryRun RunInMemory(const Bytes &image, const std::vector<std::string> &args, Fault fault)
{
    // The image must hold at least ReadBytes bytes; what follows them is left out.
    MemoryDisk disk = {Bytes(image.begin(), image.begin() + embr::ReadBytes), fault, ""};
    std::vector<std::string> words = {"pelmora"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change from here on.
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    static uint8_t buffer[BufferBytes];
    MemoryRun result;
    CarryOutRun(int(words.size()), argv.data(), buffer, MemoryDevice(&disk), &result.run);
    result.out = std::string("\n") + EndMessage(result.run.end, FirstWord(int(words.size()), argv.data()));
    result.exitCode = EndExitCode(result.run.end);
    result.disk = disk.bytes;
    result.calls = disk.calls;
    return result;
}
