// SPDX-License-Identifier: MIT
// The walk from the EMBR header to the EMBRL entry, on whole images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fixtures.h"
#include "harness.h"

namespace {

// Runs pelmora over built disk images and checks how it follows the records from the header to the
// EMBRL entry. Each case pairs an image builder with the message expected, and an empty message
// means the entry must be found. Found and Missing make such cases from a set of records and an
// optional edit, and one shared test body builds the image, runs the program and compares output,
// exit code and the whole disk with what the image's own offsets predict.
struct Walk {
    std::string name;
    std::function<Image()> build;
    std::string message;  // empty: the walk reaches image.embrl
};

void PrintTo(const Walk &walk, std::ostream *out)
{
    *out << walk.name;
}

class WalkCase : public testing::TestWithParam<Walk> {};

TEST_P(WalkCase, FindsTheEMBRLEntryOrSaysWhatIsMissing)
{
    const Walk &walk = GetParam();
    Scratch scratch;
    Image image = walk.build();
    scratch.Disk(image.bytes);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});

    // A failed walk is told on standard output, so standard error stays empty in both branches.
    EXPECT_EQ(run.err, "");
    if (walk.message.empty()) {
        EXPECT_EQ(run.out, "\n");
        EXPECT_EQ(run.exitCode, 0);
        // The whole disk is compared, so a selection written to the wrong entry or a stray changed
        // byte fails the case too.
        EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
    } else {
        EXPECT_EQ(run.out, "\n" + walk.message);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(scratch.Disk(), image.bytes);
    }
}

// The edit runs after the build because it needs the offsets the build fills in, such as i.mpt. It
// may also set image.embrl, which moves the entry the test expects to be selected.
Image Edited(Records records, const std::function<void(Image &)> &edit)
{
    Image image = BuildImage(records);
    edit(image);
    return image;
}

// Overwrites in place without the terminating NUL and without a bounds check, so the text must fit
// between offset and the end of the image.
void Put(Image &image, uint32_t offset, const char *text)
{
    std::memcpy(&image.bytes[offset], text, std::strlen(text));
}

Walk Found(const std::string &name, Records records,
           const std::function<void(Image &)> &edit = [](Image &) {})
{
    // The lambda captures by value because it is called only when the test runs, long after these
    // parameters are gone.
    return {name, [=] { return Edited(records, edit); }, ""};
}

Walk Missing(const std::string &name, const std::string &message, Records records,
             const std::function<void(Image &)> &edit = [](Image &) {})
{
    return {name, [=] { return Edited(records, edit); }, message};
}

// A complete set of records in sector 1 and another in sector 2.
Image BothSectors()
{
    using embr::FirstHeaderAt, embr::SecondHeaderAt;
    Image second = BuildImage({.header = SecondHeaderAt});
    Image first = BuildImage();
    std::copy(first.bytes.begin() + FirstHeaderAt, first.bytes.begin() + SecondHeaderAt,
              second.bytes.begin() + FirstHeaderAt);
    // Only the bytes are replaced: first keeps its own offsets, so embrl still points into sector
    // 1, and a walk that chose sector 2 would fail the disk comparison.
    first.bytes = second.bytes;
    return first;
}

const char *const NoEMBRL = "EMBRL entry not Found!\n";
const std::vector<MDTEntrySpec> ThreeUnflagged = {{false, 44}, {false, 50}, {false, 60}};

INSTANTIATE_TEST_SUITE_P(Header, WalkCase, testing::Values(
    Found("InSectorOne", {}),
    Found("InSectorTwo", {.header = embr::SecondHeaderAt}),
    Walk{"SectorOneWins", BothSectors, ""},
    Missing("SectorOneTakenEvenWhenItsWalkFails", "MPT not Found!\n",
            {.header = embr::SecondHeaderAt},
            [](Image &i) { Put(i, embr::FirstHeaderAt, embr::HeaderSignature); }),
    Missing("NoHeader", "EMBR not found!\n", {},
            [](Image &i) { Put(i, embr::FirstHeaderAt, "EMBX"); })));

// The fourth byte after MPT and MDT may be anything, while in MBFT it belongs to the signature, so
// the same edit at offset 3 breaks only that table.
INSTANTIATE_TEST_SUITE_P(Tables, WalkCase, testing::Values(
    Found("AnyByteAfterMPT", {}, [](Image &i) { Put(i, i.mpt + 3, "X"); }),
    Missing("NoMPT", "MPT not Found!\n", {}, [](Image &i) { Put(i, i.mpt + 2, "X"); }),
    Found("MPTWithoutEntries", {.mptCount = 0}),
    Found("MPTFull", {.mptCount = 255}),
    Missing("NoMBFT", "MBFT not Found!\n", {}, [](Image &i) { Put(i, i.mbft + 3, "X"); }),
    Found("MBFTWithoutEntries", {.mbftTails = {}}),
    Found("MBFTTailsOfTheirOwnLength", {.mbftTails = {0, 255, 1, 17}}),
    Found("AnyByteAfterMDT", {}, [](Image &i) { Put(i, i.mdt + 3, "X"); }),
    Missing("NoMDT", "MDT not Found!\n", {}, [](Image &i) { Put(i, i.mdt + 1, "X"); })));

// The count bounds the search: with mdtCount 3, a flagged fourth entry is not found. Edits that
// flag an entry by hand also set i.embrl, as the builder saw none flagged.
INSTANTIATE_TEST_SUITE_P(Entries, WalkCase, testing::Values(
    Found("LastOfTheCount", {.mdt = {{false, 44}, {false, 50}, {true, 60}}}),
    Missing("FlaggedBeyondTheCount", NoEMBRL,
            {.mdt = {{false, 44}, {false, 50}, {false, 60}, {true, 80}}, .mdtCount = 3}),
    Missing("NoEntries", NoEMBRL, {.mdt = {}}),
    Missing("NoneFlagged", NoEMBRL, {.mdt = ThreeUnflagged}),
    Found("FirstFlaggedWins", {.mdt = {{false, 44}, {true, 60}, {true, 80}}}),
    Missing("EveryBitButTheFlag", NoEMBRL, {.mdt = ThreeUnflagged},
            [](Image &i) { i.bytes[i.entries[1]] = uint8_t(~embr::EMBRLFlag); }),
    Found("TheFlagAlone", {.mdt = ThreeUnflagged},
          [](Image &i) { i.bytes[i.embrl = i.entries[1]] = embr::EMBRLFlag; }),
    Found("EveryBit", {.mdt = ThreeUnflagged},
          [](Image &i) { i.bytes[i.embrl = i.entries[2]] = 0xFF; })));

// The first two cases differ by one, 189 against 190, which pins the limit to the exact byte. An
// unflagged entry that runs past the end also stops the walk, so the flagged one after it is not
// reached.
INSTANTIATE_TEST_SUITE_P(Bounds, WalkCase, testing::Values(
    Found("EntryEndingWithTheLastSector", NearTheEnd(110, {{false, 255}, {true, 189}})),
    Missing("EntryRunningPastTheLastSector", NoEMBRL,
            NearTheEnd(110, {{false, 255}, {true, 190}})),
    Missing("UnflaggedEntryRunningPast", NoEMBRL,
            NearTheEnd(110, {{false, 255}, {false, 255}, {true, 0}})),
    Missing("MDTHeaderAcrossTheEnd", "MDT not Found!\n",
            NearTheEnd(111, {{true, 41}}, 207)),
    Missing("MDTPastTheEnd", "MDT not Found!\n", NearTheEnd(112, {{true, 41}})),
    Missing("MBFTEntriesFarPastTheEnd", "MDT not Found!\n", NearTheEnd(255, {{true, 41}}))));

}  // namespace
