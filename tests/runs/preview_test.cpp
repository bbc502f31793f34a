// SPDX-License-Identifier: MIT
// The preview is true: pelmora runs on one copy of an image and
// pelmora-show --json on another with the same command line, and exactly
// the bytes that the preview names change, to the values it names, with
// pelmora's exit code and message. (Without /noreboot: root/restart_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "command_lines.h"
#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

class PreviewOfASelection : public testing::TestWithParam<Selection> {};

TEST_P(PreviewOfASelection, IsWhatPelmoraDoes)
{
    ExpectPreviewIsTrue(BuildImage().bytes, GetParam().args, {.sectorsWritten = 63});
}

INSTANTIATE_TEST_SUITE_P(Numbers, PreviewOfASelection, testing::ValuesIn(NumberSelections));
INSTANTIATE_TEST_SUITE_P(Identities, PreviewOfASelection, testing::ValuesIn(IdentitySelections));
INSTANTIATE_TEST_SUITE_P(FileNames, PreviewOfASelection, testing::ValuesIn(FileNameSelections));

// A file name of 63 characters is one that fits the command line but not
// the sample's parm string: pelmora writes nothing.
TEST(PreviewOfAFileName, TooLongForTheParmString)
{
    ExpectPreviewIsTrue(BuildImage().bytes, {"3/ims=" + std::string(63, 'x') + "/noreboot"});
}

class PreviewOfARefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PreviewOfARefusal, IsWhatPelmoraDoes)
{
    ExpectPreviewIsTrue(BuildImage().bytes, GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Switches, PreviewOfARefusal, testing::ValuesIn(SwitchRefusals));

// The fields as they read before and after, beside the bytes.
TEST(PreviewFields, NameEachFieldThatChanges)
{
    Scratch scratch;
    Image image = BuildImage();
    image.bytes[image.embrl + embr::EntrySelectionAt] = 4;
    scratch.Disk(image.bytes);

    Outcome text = RunShow(scratch, {"Linux", "/run=a.b/noreboot"});
    Json json = MustParse(RunShow(scratch, {"--json", "Linux/run=a.b/noreboot"}).out);

    const Json &fields = json["preview"]["fields"];
    EXPECT_EQ(fields.Keys(), (std::vector<std::string>{"code", "meaning", "identity", "file_name"}));
    EXPECT_EQ(fields["code"]["old"].number, 4);
    EXPECT_EQ(fields["code"]["new"].number, 255);
    EXPECT_EQ(fields["meaning"]["old"].text, "entry");
    EXPECT_EQ(fields["meaning"]["new"].text, "identity");
    EXPECT_EQ(fields["identity"]["new"].text, "Linux");
    EXPECT_EQ(fields["file_name"]["new"].text, "a.b");
    std::string changes = text.out.substr(text.out.find("preview exit code"));
    EXPECT_EQ(changes.substr(0, changes.find("preview byte")),
              "preview exit code: 0\n"
              "preview message: none\n"
              "preview restart: no\n"
              "preview sectors written: 0 to 62\n"
              "preview code: 4 -> 255\n"
              "preview meaning: entry number 4 -> the boot item identity (entry number 255 "
              "stores the same code)\n"
              "preview identity: " + Quoted(json["identity"].text) + " -> \"Linux \"\n"
              "preview file name: " + Quoted(json["file_name"].text) + " -> \"a.b\"\n");
    EXPECT_EQ(text.exitCode, 0);
}

TEST(PreviewFields, ListEveryChangedByteInTheText)
{
    Scratch scratch;
    Image image = BuildImage();
    image.bytes[image.embrl + embr::EntrySelectionAt] = 4;
    std::memcpy(&image.bytes[image.embrl + embr::EntryFileNameAt], "old", 4);
    scratch.Disk(image.bytes);

    Outcome run = RunShow(scratch, {"7/noreboot"});

    EXPECT_EQ(run.out.substr(run.out.find("preview code")),
              "preview code: 4 -> 7\n"
              "preview meaning: entry number 4 -> entry number 7\n"
              "preview file name: \"old\" -> \"\"\n"
              "preview byte 862: 0x04 -> 0x07\n"
              "preview byte 863: 0x6f -> 0x00\n");
}

// Seeded, so that a failing case can be run again by its number.
struct Generator {
    std::mt19937 random;
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool OneIn(int n) { return Pick(1, n) == 1; }
    std::string Text(int low, int high, const std::string &extra = "")
    {
        static const std::string plain = "abcXYZ019 .-_/=";
        std::string letters = plain + extra, text;
        for (int length = Pick(low, high); length > 0; length--)
            text += letters[size_t(Pick(0, int(letters.size()) - 1))];
        return text;
    }
};

Records RandomRecords(Generator &g)
{
    static const int sectorCounts[] = {0, 1, 2, 3, 62, 63, 64, 255};
    Records records;
    records.header = g.OneIn(6) ? embr::SecondHeaderAt : embr::FirstHeaderAt;
    records.sectorsToWrite = uint8_t(g.OneIn(3) ? g.Pick(0, 255) : sectorCounts[g.Pick(0, 7)]);
    records.mptCount = uint8_t(g.OneIn(8) ? g.Pick(0, 255) : g.Pick(0, 4));
    records.mbftTails.clear();
    for (int count = g.OneIn(8) ? g.Pick(100, 115) : g.Pick(0, 4); count > 0; count--)
        records.mbftTails.push_back(uint8_t(g.OneIn(2) ? g.Pick(0, 255) : g.Pick(0, 10)));
    records.mdt.clear();
    for (int count = g.OneIn(10) ? 0 : g.Pick(1, 5); count > 0; count--) {
        static const int lengths[] = {39, 40, 41, 42, 43, 47, 48, 80, 104, 105};
        int length = g.OneIn(3) ? g.Pick(0, 255) : lengths[g.Pick(0, 9)];
        records.mdt.push_back({g.OneIn(2), uint8_t(length)});
    }
    if (g.OneIn(5))
        records.mdtCount = g.Pick(0, int(records.mdt.size()) + 1);
    return records;
}

std::string RandomCommandLine(Generator &g)
{
    static const char *const keywords[] = {"/Next", "/none", "/SHUTDOWN", "/shut"};
    std::string text;
    switch (g.Pick(0, 3)) {
    case 0: text = std::to_string(g.Pick(-300, 300)); break;
    case 1: text = keywords[g.Pick(0, 3)]; break;
    case 2: text = g.Text(0, 30); break;
    default: text = g.Text(0, 8, "\x1b\x7f\x80\xff\t\"\\"); break;
    }
    if (g.OneIn(2))
        text += std::string(g.OneIn(2) ? "/ims=" : "/run=") + g.Text(0, 70, ".");
    if (g.OneIn(12))
        text += "/run=" + g.Text(0, 5);
    return text + (g.OneIn(3) ? " " : "") + "/noreboot";
}

// The command line, cut into words at some of its blanks.
std::vector<std::string> Words(Generator &g, const std::string &text)
{
    std::vector<std::string> words = {""};
    for (char c : text) {
        if (c == ' ' && g.OneIn(2))
            words.emplace_back();
        else
            words.back() += c;
    }
    return words;
}

class RandomLayout : public testing::TestWithParam<int> {};

TEST_P(RandomLayout, PreviewIsWhatPelmoraDoes)
{
    Generator g{std::mt19937(0x5EED0000u + unsigned(GetParam()))};
    Records records = RandomRecords(g);
    uint32_t sectors = g.OneIn(6) ? embr::SectorsRead : ImageSectors;
    std::vector<std::string> args = Words(g, RandomCommandLine(g));
    int stored = records.sectorsToWrite;
    int all = int(embr::SectorsRead);
    int written = stored == 0 || stored > all ? all : stored;
    SCOPED_TRACE(testing::PrintToString(args));

    ExpectPreviewIsTrue(BuildImage(records, sectors).bytes, args, {.sectorsWritten = written});
}

INSTANTIATE_TEST_SUITE_P(Seeded, RandomLayout, testing::Range(0, 200));

}  // namespace
