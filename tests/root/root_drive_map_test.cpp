// SPDX-License-Identifier: MIT
// Run as root, drvmap.inf chooses the device root rewrites: only a map that
// root owns and nobody else can write, and no link to one, is taken. A refused map opens nothing
// else, and pelmora-show says whose it is and its mode; the very same files
// are taken by a run as the user who could write them, on a disk of that
// user's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

struct MapFile {
    std::string name;
    unsigned owner, group;
    mode_t mode;
    bool linked = false;  // drvmap.inf a link, another user's, to the map
};

void PrintTo(const MapFile &map, std::ostream *out)
{
    *out << map.name;
}

const std::string RootsRule = "; run as root, pelmora and pelmora-show take only a drvmap.inf "
                            "that root owns and nobody else can write";

void Octal(std::ostream &out, mode_t mode)
{
    out << '0' << std::oct << (mode < 0100 ? "0" : "") << (mode < 010 ? "0" : "") << mode;
}

const std::string WayRefusal =
    "; run as root, pelmora and pelmora-show follow no symbolic link to drvmap.inf, and take it "
    "and the device only through directories that root owns and nobody else can write (or "
    "sticky ones, as /tmp) and through links that root owns";

std::string Why(const Scratch &scratch, const MapFile &map)
{
    if (map.linked)
        return "drvmap.inf in " + scratch.dir + " is a symbolic link" + WayRefusal;
    std::ostringstream text;
    text << "drvmap.inf in " << scratch.dir << " is owned by uid " << map.owner << " and has mode ";
    Octal(text, map.mode);
    return text.str() + RootsRule;
}

// disk.img and the map as the row has them; the map's text names disk.img.
void Lay(const Scratch &scratch, const Image &image, const MapFile &map)
{
    scratch.Disk(image.bytes);
    std::string file = scratch.Path(map.linked ? "map.txt" : "drvmap.inf");
    if (map.linked) {
        std::filesystem::rename(scratch.Path("drvmap.inf"), file);
        std::filesystem::create_symlink("map.txt", scratch.Path("drvmap.inf"));
        ASSERT_EQ(lchown(scratch.Path("drvmap.inf").c_str(), Nobody, Nobody), 0);
    }
    ASSERT_EQ(chown(file.c_str(), map.owner, map.group), 0);
    ASSERT_EQ(chmod(file.c_str(), map.mode), 0);
}

class RefusedAsRoot : public testing::TestWithParam<MapFile> {};

TEST_P(RefusedAsRoot, OpensNothingElseAndSaysWhose)
{
    REQUIRE_AVAILABLE("root", geteuid() == 0 ? "" : "the rule holds for root only");
    REQUIRE_AVAILABLE("strace", StraceUnavailable());
    const MapFile &map = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    Lay(scratch, image, map);
    std::string trace = scratch.Path("trace");

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"},
                             {.wrapper = TracedTo(trace, {"-e", "trace=%file,%desc"})});
    Outcome text = RunShow(scratch, {"Linux/noreboot"});
    Outcome json = RunShow(scratch, {"--json"});

    ExpectNoRestart(run, "Unable to open device.\n", 2);
    Bytes traceBytes = scratch.Read("trace");
    std::string traced(traceBytes.begin(), traceBytes.end());
    // One open of the map, no second lookup of its name, and no device.
    EXPECT_EQ(LinesNaming(traced, "drvmap.inf").size(), 1u) << traced;
    EXPECT_EQ(LinesNaming(traced, "disk.img").size(), 0u) << traced;
    EXPECT_EQ(text.out, "error exit code: 2\nerror message: \"Unable to open device.\"\n");
    EXPECT_EQ(text.err, "pelmora-show: " + Escaped(Why(scratch, map)) + "\n");
    EXPECT_EQ(text.exitCode, 2);
    Json parsed = MustParse(json.out);
    EXPECT_EQ(parsed["error"]["detail"].text, Why(scratch, map));
    EXPECT_EQ(parsed["error"]["exit_code"].number, 2);
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

// Each of these, read by another user, could steer a run of root's.
const MapFile Refused[] = {
    {"OwnedByAnotherUser", Nobody, Nobody, 0644},
    {"WritableByAll", 0, 0, 0666},
    {"AnotherUsersWritableByItsGroup", Nobody, Nobody, 0620},
    {"WritableByItsGroup", 0, Nobody, 0660},
    {"WritableByOthers", 0, 0, 0606},
    {"OwnedByAnotherUserReadOnly", Nobody, Nobody, 0444},
    // Told with every octal digit.
    {"SetUserIDWritableByAll", 0, 0, 04666},
    // Root follows no link to the map, whoever owns the map.
    {"LinkToAnotherUsersMap", Nobody, Nobody, 0644, true},
    {"LinkOfAnotherUsersToRootsMap", 0, 0, 0644, true},
};

INSTANTIATE_TEST_SUITE_P(Maps, RefusedAsRoot, testing::ValuesIn(Refused));

class TakenAsRoot : public testing::TestWithParam<MapFile> {};

TEST_P(TakenAsRoot, StoresTheSelection)
{
    REQUIRE_AVAILABLE("root", geteuid() == 0 ? "" : "only root gives a file to root");
    const MapFile &map = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    Lay(scratch, image, map);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});
    Outcome show = RunShow(scratch, {});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(show.err, "");
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

INSTANTIATE_TEST_SUITE_P(Maps, TakenAsRoot, testing::Values(
    MapFile{"RootsOwn", 0, 0, 0644},
    MapFile{"ReadableByItsGroupOnly", 0, Nobody, 0640},
    MapFile{"RootAloneReads", 0, 0, 0400},
    MapFile{"SetGroupIDBitButNoWriters", 0, 0, 02644}));

class TakenAsThatUser : public testing::TestWithParam<MapFile> {};

// Such a user can open only what it may write anyway, so the rule is not
// for it: the same maps steer its runs on its own disk.
TEST_P(TakenAsThatUser, StoresTheSelection)
{
    REQUIRE_AVAILABLE("another user", OtherUsersUnavailable());
    const MapFile &map = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    Lay(scratch, image, map);
    ASSERT_EQ(chmod(scratch.dir.c_str(), 0755), 0);
    ASSERT_EQ(chown(scratch.Path("disk.img").c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(scratch.Path("disk.img").c_str(), 0600), 0);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"}, {.wrapper = AsUser(Nobody, Nobody)});
    Outcome show = RunShow(scratch, {"Linux/noreboot"}, {.wrapper = AsUser(Nobody, Nobody)});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(show.err, "");
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(scratch.Disk(), Selected(image.bytes, image.embrl, 255, "Linux", ""));
}

INSTANTIATE_TEST_SUITE_P(Maps, TakenAsThatUser, testing::ValuesIn(Refused));

// A set-user-ID-root copy run by another user acts as root: the rules are
// the effective user's, not the real one's, for the map and for its
// directory alike.
struct SetUserIDRun {
    std::string name;
    unsigned mapOwner;
    unsigned directoryOwner;
};

void PrintTo(const SetUserIDRun &row, std::ostream *out)
{
    *out << row.name;
}

class SetUserIDRoot : public testing::TestWithParam<SetUserIDRun> {};

TEST_P(SetUserIDRoot, TakesNoMapThatTheUserCouldChange)
{
    REQUIRE_AVAILABLE("another user", OtherUsersUnavailable());
    const SetUserIDRun &row = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    std::string copy = scratch.Path("pelmora");
    std::filesystem::copy_file(BinaryUnderTest(), copy);
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    ASSERT_EQ(chown(scratch.Path("drvmap.inf").c_str(), row.mapOwner, row.mapOwner), 0);
    ASSERT_EQ(chown(scratch.dir.c_str(), row.directoryOwner, row.directoryOwner), 0);
    ASSERT_EQ(chmod(scratch.dir.c_str(), 0755), 0);

    Outcome run = RunPelmora(scratch, {"Linux/noreboot"},
                             {.binary = copy, .wrapper = AsUser(Nobody, Nobody)});

    ExpectNoRestart(run, "Unable to open device.\n", 2);
    EXPECT_EQ(scratch.Disk(), image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Maps, SetUserIDRoot, testing::Values(
    SetUserIDRun{"TheUsersMap", Nobody, 0},
    SetUserIDRun{"RootsMapInTheUsersDirectory", 0, Nobody}));

}  // namespace
