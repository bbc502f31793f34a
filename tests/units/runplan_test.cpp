// SPDX-License-Identifier: MIT
// The plan on its own: from a command line, the sectors as read and what the
// device allows, the outcome, the sectors to write and their count, and
// whether to restart; and what it keeps to put the sectors as read back.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "images.h"
#include "runplan.h"

namespace {

const DeviceAccess Writable = {.openError = 0, .readOnly = false};
const DeviceAccess NoWriteAccess = {.openError = EACCES, .readOnly = false};
const DeviceAccess ReadOnly = {.openError = 0, .readOnly = true};

// What the sectors to write must hold.
enum class Change { None, Linux, LinuxBackup, Entry3 };

struct PlanCase {
    std::string name;
    std::vector<std::string> words;  // after the program name
    Records records;
    DeviceAccess access;
    RunEnd end;
    RecordsResult records_;  // the checks' result as the plan keeps it
    uint8_t sectorsToWrite;
    bool restart;
    Change change;
};

void PrintTo(const PlanCase &row, std::ostream *out)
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

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, DecidesTheRunFromWhatPelmoraKnowsBeforeItWrites)
{
    const PlanCase &row = GetParam();
    Image image = BuildImage(row.records);
    Bytes sectors(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    std::vector<std::string> words = {"pelmora"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    static char text[BufferBytes];
    BootRequest request{};
    CommandLine parsed = ParseCommandLine(int(words.size()), argv.data(), text, &request);

    RunPlan plan;
    PlanRun(parsed, request, row.access, sectors.data(), &plan);

    EXPECT_EQ(plan.end, row.end);
    EXPECT_EQ(plan.records, row.records_);
    EXPECT_EQ(plan.sectorsToWrite, row.sectorsToWrite);
    EXPECT_EQ(plan.restart, row.restart);
    EXPECT_EQ(sectors, Expected(image, row.change));
    bool walked = row.end == EndDone || row.end == EndWriteError ||
                  row.end == EndParmStringTooSmall || row.end == EndEntryOutsideWrite;
    EXPECT_EQ(plan.walk.entryAt, walked ? image.embrl : NoRecord);
    RestoreSectors(sectors.data(), plan);
    EXPECT_EQ(sectors, Expected(image, Change::None)) << "not the sectors as read again";
}

const Records Default = {};

INSTANTIATE_TEST_SUITE_P(Runs, Plan, testing::Values(
    PlanCase{"Identity", {"Linux"}, Default, Writable, EndDone, RecordsOK, 63, true,
             Change::Linux},
    PlanCase{"NoReboot", {"Linux/noreboot"}, Default, Writable, EndDone, RecordsOK, 63, false,
             Change::Linux},
    PlanCase{"FileName", {"Linux/ims=backup.cfg/noreboot"}, Default, Writable, EndDone,
             RecordsOK, 63, false, Change::LinuxBackup},
    PlanCase{"EntryNumber", {"3"}, Default, Writable, EndDone, RecordsOK, 63, true,
             Change::Entry3},
    // The header's count decides how many sectors go back.
    PlanCase{"SectorsFromTheHeader", {"Linux"}, {.sectorsToWrite = 2}, Writable, EndDone,
             RecordsOK, 2, true, Change::Linux},
    PlanCase{"SectorsClampedToTheRead", {"Linux"}, {.sectorsToWrite = 64}, Writable, EndDone,
             RecordsOK, 63, true, Change::Linux},
    // The command line comes first: neither the device nor the records count.
    PlanCase{"NoArguments", {}, {.header = 2048}, NoWriteAccess, EndNoArguments, RecordsOK, 0,
             false, Change::None},
    PlanCase{"SwitchConflict", {"Linux/ims=a", "/run=b"}, Default, ReadOnly, EndSwitchConflict,
             RecordsOK, 0, false, Change::None},
    PlanCase{"Help", {"--help"}, Default, Writable, EndHelp, RecordsOK, 0, false, Change::None},
    // Then the read-write open, before the records are looked at.
    PlanCase{"OpenRefused", {"Linux"}, {.header = 2048}, NoWriteAccess, EndNoDevice, RecordsOK,
             0, false, Change::None},
    // Then the records, in the order of their checks.
    PlanCase{"NoHeader", {"Linux"}, {.header = 2048}, ReadOnly, EndEMBRNotFound, EMBRNotFound, 0,
             false, Change::None},
    PlanCase{"NoEMBRL", {"Linux"}, {.mdt = {{false, 44}}}, Writable, EndEMBRLNotFound,
             EMBRLNotFound, 0, false, Change::None},
    PlanCase{"ParmStringTooSmall", {"Linux/ims=backup"}, {.mdt = {{true, 47}}}, ReadOnly,
             EndParmStringTooSmall, ParmStringTooSmall, 0, false, Change::None},
    PlanCase{"EntryOutsideTheWrite", {"Linux"}, {.sectorsToWrite = 1}, Writable,
             EndEntryOutsideWrite, EntryOutsideWrite, 0, false, Change::None},
    // Last the write: a read-only device takes the records' checks, then
    // refuses the write, so nothing is written and nothing restarts.
    PlanCase{"ReadOnlyDevice", {"Linux"}, Default, ReadOnly, EndWriteError, RecordsOK, 0, false,
             Change::None}));

// An entry that ends with the sectors read: of the bytes a change may touch
// only those in the sectors are kept, and put back.
TEST(PlanNearTheEnd, KeepsWhatLiesInTheSectors)
{
    Image image = BuildImage(NearTheEnd(111, {{true, 80}}, 85));
    ASSERT_EQ(image.embrl + embr::EntryParmAt + 80, embr::ReadBytes);
    Bytes sectors(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes);
    BootRequest request{.SelectionNumber = 0, .ActiveDesc = "Linux", .AutoFileName = "backup",
                        .NoReboot = true};

    RunPlan plan;
    PlanRun(CommandRequest, request, Writable, sectors.data(), &plan);

    EXPECT_EQ(plan.end, EndDone);
    EXPECT_EQ(sectors, Selected(Bytes(image.bytes.begin(), image.bytes.begin() + embr::ReadBytes),
                                image.embrl, 255, "Linux", "backup"));
    RestoreSectors(sectors.data(), plan);
    EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), image.bytes.begin()));
}

}  // namespace
