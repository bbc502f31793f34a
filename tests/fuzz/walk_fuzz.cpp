// SPDX-License-Identifier: MIT
// Arbitrary sectors and selections for the walk and the update; what they
// may change is worked out here from the record layout (records.h), not
// from them.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "bootrecords.h"
#include "request.h"
#include "show_fuzz.h"

namespace {

struct Request {
    uint8_t number;
    char identity[IdentityChars + 1];
    char fileName[FileNameChars + 1];
};

Request RequestFrom(const uint8_t *sectors)
{
    Request request{};
    request.number = sectors[RequestNumberAt];
    memcpy(request.identity, sectors + RequestIdentityAt, IdentityChars);
    memcpy(request.fileName, sectors + RequestFileNameAt, FileNameChars);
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
        return embr::NextCode;
    if (strncasecmp(request.identity, "/SHUTDOWN", 9) == 0)
        return embr::ShutdownCode;
    if (strncasecmp(request.identity, "/NONE", 5) == 0)
        return embr::NoneCode;
    return embr::IdentityCode;
}

// After a successful update: only the entry's identity, selection byte and
// file name may differ, and they hold what the request asked for.
void CheckUpdate(const uint8_t *before, const uint8_t *after, uint32_t entry,
                 const Request &request)
{
    uint8_t parmLength = before[entry + embr::EntryParmLengthAt];
    size_t nameLength = strlen(request.fileName);
    bool nameStored = parmLength >= nameLength + embr::ParmLengthForFileName;
    uint32_t end = entry + embr::EntryFileNameAt + (nameStored ? uint32_t(nameLength + 1) : 0);
    Check(end <= entry + embr::EntryParmAt + parmLength);
    uint32_t selectionEnd = nameStored ? end : entry + embr::EntrySelectionAt + 1;
    Check(SelectionEnd(after, entry, request.fileName) == selectionEnd);
    for (uint32_t i = 0; i < RecordBytes; i++)
        Check(before[i] == after[i] || (i >= entry + embr::EntryIdentityAt && i < end));
    uint8_t code = ExpectedCode(request);
    Check(after[entry + embr::EntrySelectionAt] == code);
    if (request.number == 0 && code == embr::IdentityCode)
        Check(strncmp(reinterpret_cast<const char *>(after + entry + embr::EntryIdentityAt),
                      request.identity, embr::IdentityChars) == 0);
    if (nameStored)
        Check(strcmp(reinterpret_cast<const char *>(after + entry + embr::EntryFileNameAt),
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
    uint8_t parmLength = before[entry + embr::EntryParmLengthAt];
    size_t nameLength = strlen(request.fileName);
    if (parmLength <= embr::ParmFileNameAt ||
        (nameLength > 0 && parmLength < nameLength + embr::ParmLengthForFileName))
        return ParmStringTooSmall;
    bool nameStored = parmLength >= nameLength + embr::ParmLengthForFileName;
    uint32_t end = entry + embr::EntryFileNameAt + (nameStored ? uint32_t(nameLength + 1) : 0);
    uint32_t count = stored == 0 || stored > embr::SectorsRead ? embr::SectorsRead : stored;
    return end > count * embr::SectorBytes ? EntryOutsideWrite : RecordsOK;
}

// The walk and the update as pelmora's run takes them, step by step.
RecordsResult Run(uint8_t *sectors, const uint8_t *before, const Request &request)
{
    uint32_t entry = 0;
    uint8_t stored = 0;
    RecordsResult found = FindEMBRLEntry(sectors, &entry, &stored);
    if (found != RecordsOK)
        return Check(memcmp(sectors, before, RecordBytes) == 0), found;
    Check(entry + embr::EntryParmAt + before[entry + embr::EntryParmLengthAt] <= RecordBytes);
    Check((sectors[entry + embr::EntryFlagsAt] & embr::EMBRLFlag) != 0);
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
    FuzzShow(before, copy, BootRequestOf(request), (before[RequestNumberAt] & 1) != 0);
    delete[] copy;
    delete[] before;
    delete[] sectors;
    return 0;
}
