// SPDX-License-Identifier: MIT
// Arbitrary sectors and selections for the walk and the update; what they
// may change is worked out here from the record layout, not from them.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "bootrecords.h"
#include "show_fuzz.h"

namespace {

// Sector 0 is never interpreted by the walk, so it carries the selection:
// the number, then the identity and the file name as fixed-size texts.
constexpr uint32_t RequestNumber = 0;
constexpr uint32_t RequestIdentity = 1;
constexpr uint32_t RequestFileName = RequestIdentity + IdentityChars;

constexpr uint32_t EntryParmLength = 30;
constexpr uint32_t EntryParm = 32;
constexpr uint32_t EntryIdentity = 46;
constexpr uint32_t EntrySelection = 71;
constexpr uint32_t EntryFileName = 72;

struct Request {
    uint8_t number;
    char identity[IdentityChars + 1];
    char fileName[FileNameChars + 1];
};

Request RequestFrom(const uint8_t *sectors)
{
    Request request{};
    request.number = sectors[RequestNumber];
    memcpy(request.identity, sectors + RequestIdentity, IdentityChars);
    memcpy(request.fileName, sectors + RequestFileName, FileNameChars);
    return request;
}

void Check(bool holds)
{
    if (!holds)
        abort();
}

uint8_t ExpectedCode(const Request &request)
{
    if (request.number != 0)
        return request.number;
    if (strncasecmp(request.identity, "/NEXT", 5) == 0)
        return 254;
    if (strncasecmp(request.identity, "/SHUTDOWN", 9) == 0)
        return 253;
    if (strncasecmp(request.identity, "/NONE", 5) == 0)
        return 252;
    return 255;
}

// After a successful update: only the entry's identity, selection byte and
// file name may differ, and they hold what the request asked for.
void CheckUpdate(const uint8_t *before, const uint8_t *after, uint32_t entry,
                 const Request &request)
{
    uint8_t parmLength = before[entry + EntryParmLength];
    size_t nameLength = strlen(request.fileName);
    bool nameStored = parmLength >= nameLength + 42;
    uint32_t end = entry + EntryFileName + (nameStored ? uint32_t(nameLength + 1) : 0);
    Check(end <= entry + EntryParm + parmLength);
    Check(SelectionEnd(after, entry, request.fileName) == (nameStored ? end : entry + EntrySelection + 1));
    for (uint32_t i = 0; i < RecordBytes; i++)
        Check(before[i] == after[i] || (i >= entry + EntryIdentity && i < end));
    uint8_t code = ExpectedCode(request);
    Check(after[entry + EntrySelection] == code);
    if (request.number == 0 && code == 255)
        Check(strncmp(reinterpret_cast<const char *>(after + entry + EntryIdentity),
                      request.identity, IdentityChars) == 0);
    if (nameStored)
        Check(strcmp(reinterpret_cast<const char *>(after + entry + EntryFileName),
                     request.fileName) == 0);
}

BootRequest BootRequestOf(const Request &request)
{
    BootRequest boot{};
    boot.SelectionNumber = request.number;
    memcpy(boot.ActiveDesc, request.identity, sizeof boot.ActiveDesc);
    memcpy(boot.AutoFileName, request.fileName, sizeof boot.AutoFileName);
    return boot;
}

// Whether the parm string holds what the request writes, and whether all of
// it lies in the sectors written back.
RecordsResult ExpectedCheck(const uint8_t *before, uint32_t entry, const Request &request,
                            uint8_t stored)
{
    uint8_t parmLength = before[entry + EntryParmLength];
    size_t nameLength = strlen(request.fileName);
    if (parmLength <= 40 || (nameLength > 0 && parmLength < nameLength + 42))
        return ParmStringTooSmall;
    bool nameStored = parmLength >= nameLength + 42;
    uint32_t end = entry + EntryFileName + (nameStored ? uint32_t(nameLength + 1) : 0);
    uint32_t written = (stored == 0 || stored > SectorsRead ? SectorsRead : stored) * 512u;
    return end > written ? EntryOutsideWrite : RecordsOK;
}

// The walk and the update as pelmora's run takes them, step by step.
RecordsResult Run(uint8_t *sectors, const uint8_t *before, const Request &request)
{
    uint32_t entry = 0;
    uint8_t stored = 0;
    RecordsResult found = FindEMBRLEntry(sectors, &entry, &stored);
    if (found != RecordsOK)
        return Check(memcmp(sectors, before, RecordBytes) == 0), found;
    Check(entry + EntryParm + before[entry + EntryParmLength] <= RecordBytes);
    Check((sectors[entry] & 0x20) != 0);
    RecordsResult applied = ApplyBootSelection(sectors, entry, BootRequestOf(request), stored);
    Check(applied == ExpectedCheck(before, entry, request, stored));
    if (applied != RecordsOK)
        return Check(memcmp(sectors, before, RecordBytes) == 0), applied;
    CheckUpdate(before, sectors, entry, request);
    return RecordsOK;
}

// StoreBootRequest must come to the same end, and change nothing unless
// it succeeds.
void CheckStore(uint8_t *copy, const uint8_t *before, const uint8_t *stepwise,
                RecordsResult expected, const Request &request)
{
    RecordsWalk walk;
    Check(StoreBootRequest(copy, BootRequestOf(request), &walk) == expected);
    Check(memcmp(copy, expected == RecordsOK ? stepwise : before, RecordBytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the sectors read, so that a sanitizer sees any access past them.
    auto *sectors = new uint8_t[RecordBytes]();
    auto *before = new uint8_t[RecordBytes];
    auto *copy = new uint8_t[RecordBytes];
    memcpy(sectors, data, size < RecordBytes ? size : RecordBytes);
    memcpy(before, sectors, RecordBytes);
    memcpy(copy, sectors, RecordBytes);
    Request request = RequestFrom(sectors);
    CheckStore(copy, before, sectors, Run(sectors, before, request), request);
    FuzzShow(before, copy, BootRequestOf(request), (before[RequestNumber] & 1) != 0);
    delete[] copy;
    delete[] before;
    delete[] sectors;
    return 0;
}
