// SPDX-License-Identifier: MIT
// The run on its own, on a device in memory: from a command line, in
// pelmora's order, the outcome, the device's calls, what the device holds
// afterwards, the count written, and whether to restart; and the sectors as
// read put back after a failed write.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "images.h"
#include "memory_disk.h"
#include "run.h"

namespace {

// What the sectors to write must hold.
enum class Change { None, Linux, LinuxBackup, Entry3 };

struct RunCase {
    std::string name;
    std::vector<std::string> words;  // after the program name
    Records records;
    Fault fault;
    RunEnd end;
    RecordsResult records_;  // the checks' result as the run keeps it
    uint8_t sectorsWritten;
    bool restart;
    Change change;  // what the disk holds afterwards
    std::string calls;
    bool restored = true;
};

void PrintTo(const RunCase &row, std::ostream *out)
{
    *out << row.name;
}

Bytes Expected(const Image &image, Change change)
{
    Bytes sectors(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    switch (change) {
    case Change::None: return sectors;
    case Change::Linux: return Selected(sectors, image.embrl, 255, "Linux", "");
    case Change::LinuxBackup: return Selected(sectors, image.embrl, 255, "Linux", "backup");
    case Change::Entry3: return Selected(sectors, image.embrl, 3, nullptr, "");
    }
    return sectors;
}

const char AllCalls[] = "open lock read write flush readBack close";
const char PutBack[] = "open lock read write putBack close";
const char ReadOnly[] = "open lock read close";

class CarriedOut : public testing::TestWithParam<RunCase> {};

TEST_P(CarriedOut, InPelmorasOrder)
{
    const RunCase &row = GetParam();
    Image image = BuildImage(row.records);

    MemoryRun carried = RunInMemory(image.bytes, row.words, row.fault);

    const RunRecord &run = carried.run;
    EXPECT_EQ(run.end, row.end);
    EXPECT_EQ(run.records, row.records_);
    EXPECT_EQ(run.sectorsWritten, row.sectorsWritten);
    EXPECT_EQ(run.restart, row.restart);
    EXPECT_EQ(run.restored, row.restored);
    EXPECT_EQ(carried.calls, row.calls);
    Bytes expected = Expected(image, row.change);
    if (row.fault == Fault::WriteAndPutBack)
        std::copy_n(Expected(image, Change::Linux).begin(), embr::SectorBytes, expected.begin());
    EXPECT_EQ(carried.disk, expected);
    bool walked = row.end == EndDone || row.end == EndWriteError ||
                  row.end == EndParmStringTooSmall || row.end == EndEntryOutsideWrite;
    EXPECT_EQ(run.walk.entryAt, walked ? image.embrl : NoRecord);
    if (row.end != EndDone)
        return;
    Bytes sectors = carried.disk;
    RestoreChangeable(sectors.data(), run.walk.entryAt, run.asRead);
    EXPECT_EQ(sectors, Expected(image, Change::None)) << "not the sectors as read again";
}

const Records Default = {};

INSTANTIATE_TEST_SUITE_P(Runs, CarriedOut, testing::Values(
    RunCase{"Identity", {"Linux"}, Default, Fault::None, EndDone, RecordsOK, 63, true,
            Change::Linux, AllCalls},
    RunCase{"NoReboot", {"Linux/noreboot"}, Default, Fault::None, EndDone, RecordsOK, 63, false,
            Change::Linux, AllCalls},
    RunCase{"FileName", {"Linux/ims=backup.cfg/noreboot"}, Default, Fault::None, EndDone,
            RecordsOK, 63, false, Change::LinuxBackup, AllCalls},
    RunCase{"EntryNumber", {"3"}, Default, Fault::None, EndDone, RecordsOK, 63, true,
            Change::Entry3, AllCalls},
    // The header's count decides how many sectors go back.
    RunCase{"SectorsFromTheHeader", {"Linux"}, {.sectorsToWrite = 2}, Fault::None, EndDone,
            RecordsOK, 2, true, Change::Linux, AllCalls},
    RunCase{"SectorsClampedToTheRead", {"Linux"}, {.sectorsToWrite = 64}, Fault::None, EndDone,
            RecordsOK, 63, true, Change::Linux, AllCalls},
    // The command line comes first: neither the device nor the records count.
    RunCase{"NoArguments", {}, {.header = 2048}, Fault::Open, EndNoArguments, RecordsOK, 0,
            false, Change::None, ""},
    RunCase{"SwitchConflict", {"Linux/ims=a", "/run=b"}, Default, Fault::Write,
            EndSwitchConflict, RecordsOK, 0, false, Change::None, ""},
    RunCase{"Help", {"--help"}, Default, Fault::None, EndHelp, RecordsOK, 0, false, Change::None,
            ""},
    // Then the read-write open and the lock, before the records are looked at.
    RunCase{"OpenRefused", {"Linux"}, {.header = 2048}, Fault::Open, EndNoDevice, RecordsOK, 0,
            false, Change::None, "open"},
    RunCase{"Locked", {"Linux"}, {.header = 2048}, Fault::Lock, EndDiskInUse, RecordsOK, 0,
            false, Change::None, "open lock close"},
    RunCase{"ReadFails", {"Linux"}, {.header = 2048}, Fault::Read, EndReadError, RecordsOK, 0,
            false, Change::None, "open lock read close"},
    // Then the records, in the order of their checks.
    RunCase{"NoHeader", {"Linux"}, {.header = 2048}, Fault::Write, EndEMBRNotFound, EMBRNotFound,
            0, false, Change::None, ReadOnly},
    RunCase{"NoEMBRL", {"Linux"}, {.mdt = {{false, 44}}}, Fault::None, EndEMBRLNotFound,
            EMBRLNotFound, 0, false, Change::None, ReadOnly},
    RunCase{"ParmStringTooSmall", {"Linux/ims=backup"}, {.mdt = {{true, 47}}}, Fault::Write,
            EndParmStringTooSmall, ParmStringTooSmall, 0, false, Change::None, ReadOnly},
    RunCase{"EntryOutsideTheWrite", {"Linux"}, {.sectorsToWrite = 1}, Fault::None,
            EndEntryOutsideWrite, EntryOutsideWrite, 0, false, Change::None, ReadOnly},
    // Last the write: any failure of it puts the sectors as read back, so
    // nothing is written and nothing restarts.
    RunCase{"WriteFails", {"Linux"}, Default, Fault::Write, EndWriteError, RecordsOK, 0, false,
            Change::None, PutBack},
    RunCase{"FlushFails", {"Linux"}, Default, Fault::Flush, EndWriteError, RecordsOK, 0, false,
            Change::None, "open lock read write flush putBack close"},
    RunCase{"ReadBackDiffers", {"Linux"}, Default, Fault::ReadBack, EndWriteError, RecordsOK, 0,
            false, Change::None, "open lock read write flush readBack putBack close"},
    // What the put back could not mend is told.
    RunCase{"NotPutBack", {"Linux"}, Default, Fault::WriteAndPutBack, EndWriteError, RecordsOK,
            0, false, Change::None, PutBack, false}));

// The values the reasons for a refusal need, kept by the run.
TEST(RunRefusal, KeepsWhatTheRequestNeeded)
{
    Image image = BuildImage({.mdt = {{true, 47}}});

    MemoryRun run = RunInMemory(image.bytes, {"Linux/ims=backup"});

    EXPECT_EQ(run.run.end, EndParmStringTooSmall);
    EXPECT_EQ(run.run.parmLength, 47);
    EXPECT_EQ(run.run.parmLengthNeeded, embr::ParmFileNameAt + 2 + 6);
    EXPECT_EQ(run.run.lastChanged, image.embrl + embr::EntryParmAt + embr::ParmSelectionAt)
        << "the file name does not fit, so the code is the last byte to change";
}

// An entry that ends with the sectors read: of the bytes a change may touch
// only those in the sectors are kept, and put back.
TEST(RunNearTheEnd, KeepsWhatLiesInTheSectors)
{
    Image image = BuildImage(NearTheEnd(111, {{true, 80}}, 85));
    ASSERT_EQ(image.embrl + embr::EntryParmAt + 80, embr::ReadBytes);
    Bytes asRead(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    std::vector<std::string> args = {"Linux/ims=backup/noreboot"};

    MemoryRun failed = RunInMemory(image.bytes, args, Fault::ReadBack);
    MemoryRun done = RunInMemory(image.bytes, args);

    EXPECT_EQ(failed.run.end, EndWriteError);
    EXPECT_EQ(failed.disk, asRead);
    EXPECT_EQ(done.run.end, EndDone);
    EXPECT_EQ(done.disk, Selected(asRead, image.embrl, 255, "Linux", "backup"));
}

}  // namespace
