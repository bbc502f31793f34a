// SPDX-License-Identifier: MIT
// Run as root, every name on the way to drvmap.inf and to the device must be
// root's to change: drvmap.inf no link, its directory root's alone (or
// sticky), each directory on the way to the device the same, and each link
// followed root's. Otherwise the run opens nothing it would write, ends
// with "Unable to open device." and exit code 2, and pelmora-show says
// which name on the way it refused. Each refused way below, followed, would
// reach a disk image with the records, so a run that took it would store
// the selection.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

#include "edges.h"
#include "fixtures.h"
#include "harness.h"
#include "show_output.h"

namespace {

namespace fs = std::filesystem;

const std::string WayRefusal =
    "; run as root, pelmora and pelmora-show follow no symbolic link to drvmap.inf, and take it "
    "and the device only through directories that root owns and nobody else can write (or "
    "sticky ones, as /tmp) and through links that root owns";

std::string Octal(mode_t mode)
{
    std::ostringstream text;
    text << std::oct << '0' << (mode < 0100 ? "0" : "") << mode;
    return text.str();
}

void Directory(const Scratch &scratch, const std::string &name, unsigned owner, unsigned group,
               mode_t mode)
{
    fs::create_directory(scratch.Path(name));
    ASSERT_EQ(chown(scratch.Path(name).c_str(), owner, group), 0);
    ASSERT_EQ(chmod(scratch.Path(name).c_str(), mode), 0);
}

void Link(const Scratch &scratch, const std::string &name, const std::string &target,
          unsigned owner)
{
    fs::create_symlink(target, scratch.Path(name));
    ASSERT_EQ(lchown(scratch.Path(name).c_str(), owner, owner), 0);
}

// The run and pelmora-show's account of it: refused with why, the device
// told where the path was found, or the selection stored on the image.
void ExpectRefused(const Scratch &scratch, const std::string &image, const Bytes &before,
                   const std::string &why, const std::string &device = "")
{
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});
    Outcome show = RunShow(scratch, {"Linux/noreboot"});

    ExpectNoRestart(run, "Unable to open device.\n", 2);
    std::string told = device.empty() ? "" : "drvmap.inf entry offset: 0\ndevice: \"" + device + "\"\n";
    EXPECT_EQ(show.out, told + "error exit code: 2\nerror message: \"Unable to open device.\"\n");
    EXPECT_EQ(show.err, "pelmora-show: " + Escaped(why + WayRefusal) + "\n");
    EXPECT_EQ(show.exitCode, 2);
    EXPECT_EQ(scratch.Read(image), before);
}

void ExpectTaken(const Scratch &scratch, const std::string &image, const Image &before)
{
    Outcome run = RunPelmora(scratch, {"Linux/noreboot"});
    Outcome show = RunShow(scratch, {});

    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(show.err, "");
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(scratch.Read(image), Selected(before.bytes, before.embrl, 255, "Linux", ""));
}

#define REQUIRE_ROOT() \
    REQUIRE_AVAILABLE("root", geteuid() == 0 ? "" : "the rules hold for root only")

// A process of root's whose environment holds a drive map: what a user gets
// from a set-user-ID program it starts with an environment of its choice.
// /proc/PID/environ is then root's, mode 0400.
struct MapInEnvironment {
    pid_t pid = -1;
    ~MapInEnvironment()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DriveMapWay, NoLinkToRootsProcessEnvironment)
{
    REQUIRE_ROOT();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    fs::remove(scratch.Path("drvmap.inf"));
    MapInEnvironment holder;
    holder.pid = fork();
    ASSERT_NE(holder.pid, -1);
    if (holder.pid == 0) {
        char entry[] = "A=\n80=disk.img\nX";
        char *const environment[] = {entry, nullptr};
        char *const words[] = {const_cast<char *>("/bin/sleep"), const_cast<char *>("60"),
                               nullptr};
        execve("/bin/sleep", words, environment);
        _exit(127);
    }
    std::string environ = "/proc/" + std::to_string(holder.pid) + "/environ";
    for (int tries = 0; FileText(environ).find("80=disk.img") == std::string::npos; tries++) {
        ASSERT_LT(tries, 200) << "sleep did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Link(scratch, "drvmap.inf", environ, Nobody);

    ExpectRefused(scratch, "disk.img", image.bytes,
                  "drvmap.inf in " + scratch.dir + " is a symbolic link");
}

// Where drvmap.inf is: the current directory of the run, as mode and owner
// make it. The recipe's directory is what "mkdir" makes under root's usual
// umask.
struct MapPlace {
    std::string name;
    unsigned owner, group;
    mode_t mode;
    bool taken;
};

void PrintTo(const MapPlace &place, std::ostream *out)
{
    *out << place.name;
}

class DriveMapDirectory : public testing::TestWithParam<MapPlace> {};

TEST_P(DriveMapDirectory, IsRootsAloneOrSticky)
{
    REQUIRE_ROOT();
    const MapPlace &place = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    scratch.Disk(image.bytes);
    ASSERT_EQ(chown(scratch.dir.c_str(), place.owner, place.group), 0);
    ASSERT_EQ(chmod(scratch.dir.c_str(), place.mode), 0);

    if (place.taken)
        ExpectTaken(scratch, "disk.img", image);
    else
        ExpectRefused(scratch, "disk.img", image.bytes,
                      "drvmap.inf is in " + scratch.dir + ", a directory owned by uid " +
                          std::to_string(place.owner) + " with mode " + Octal(place.mode));
}

INSTANTIATE_TEST_SUITE_P(Places, DriveMapDirectory, testing::Values(
    MapPlace{"RecipesDirectory", 0, 0, 0755, true},
    MapPlace{"RootAlone", 0, 0, 0700, true},
    MapPlace{"StickyAsTmp", 0, 0, 01777, true},
    MapPlace{"AnotherUsers", Nobody, Nobody, 0755, false},
    MapPlace{"AnotherUsersReadOnly", Nobody, Nobody, 0555, false},
    MapPlace{"AnotherUsersSticky", Nobody, Nobody, 01777, false},
    MapPlace{"WritableByItsGroup", 0, Nobody, 0775, false},
    MapPlace{"WritableByOthers", 0, 0, 0757, false}));

// The scratch directory, root's alone, holds drvmap.inf with path; lay
// makes the way there, and the image at image.
struct DeviceWay {
    std::string name;
    std::string path;
    std::function<void(const Scratch &)> lay;
    std::string image;
    std::string refused;  // what pelmora-show says it went through, "" where taken
};

void PrintTo(const DeviceWay &way, std::ostream *out)
{
    *out << way.name;
}

class DevicePathWay : public testing::TestWithParam<DeviceWay> {};

TEST_P(DevicePathWay, IsRootsAlone)
{
    REQUIRE_ROOT();
    const DeviceWay &way = GetParam();
    Scratch scratch;
    Image image = BuildImage();
    way.lay(scratch);
    scratch.Write(way.image, image.bytes);
    scratch.Write("drvmap.inf", "80=" + way.path + "\n");

    if (way.refused.empty())
        ExpectTaken(scratch, way.image, image);
    else
        ExpectRefused(scratch, way.image, image.bytes,
                      "the path \"" + way.path + "\" goes through " + way.refused, way.path);
}

const std::string OfNobody = "owned by uid " + std::to_string(Nobody);

INSTANTIATE_TEST_SUITE_P(Ways, DevicePathWay, testing::Values(
    DeviceWay{"AnotherUsersDirectory", "u/disk.img",
              [](const Scratch &s) { Directory(s, "u", Nobody, Nobody, 0755); }, "u/disk.img",
              "\"u\", a directory " + OfNobody + " with mode 0755"},
    DeviceWay{"DirectoryWritableByItsGroup", "g/disk.img",
              [](const Scratch &s) { Directory(s, "g", 0, Nobody, 0775); }, "g/disk.img",
              "\"g\", a directory owned by uid 0 with mode 0775"},
    DeviceWay{"DeeperDirectoryWritableByOthers", "d/w/disk.img",
              [](const Scratch &s) {
                  Directory(s, "d", 0, 0, 0755);
                  Directory(s, "d/w", 0, 0, 0707);
              },
              "d/w/disk.img", "\"d/w\", a directory owned by uid 0 with mode 0707"},
    // A name planted in a sticky directory, as /tmp/x, where links there
    // are followed.
    DeviceWay{"AnotherUsersLinkInASticky", "s/x",
              [](const Scratch &s) {
                  Directory(s, "s", 0, 0, 01777);
                  Link(s, "s/x", "../disk.img", Nobody);
              },
              "disk.img", "\"s/x\", a symbolic link " + OfNobody},
    DeviceWay{"AnotherUsersLinkToADirectory", "l/disk.img",
              [](const Scratch &s) {
                  Directory(s, "d", 0, 0, 0755);
                  Link(s, "l", "d", Nobody);
              },
              "d/disk.img", "\"l\", a symbolic link " + OfNobody},
    // The way a root's link leads on is judged as well.
    DeviceWay{"RootsLinkThroughAnotherUsersDirectory", "s/r",
              [](const Scratch &s) {
                  Directory(s, "s", 0, 0, 01777);
                  Directory(s, "u", Nobody, Nobody, 0755);
                  Link(s, "s/r", "../u/disk.img", 0);
              },
              "u/disk.img", "\"u\", a directory " + OfNobody + " with mode 0755"},
    DeviceWay{"RootsLinkToAnotherUsersLink", "r",
              [](const Scratch &s) {
                  Directory(s, "s", 0, 0, 01777);
                  Link(s, "r", "s/x", 0);
                  Link(s, "s/x", "../disk.img", Nobody);
              },
              "disk.img", "\"s/x\", a symbolic link " + OfNobody},
    // Root's own image in a sticky directory, as under /tmp, and root's
    // links, as in /dev/disk/by-id.
    DeviceWay{"RootsImageInASticky", "s/disk.img",
              [](const Scratch &s) { Directory(s, "s", 0, 0, 01777); }, "s/disk.img", ""},
    DeviceWay{"RootsLinkInASticky", "s/r",
              [](const Scratch &s) {
                  Directory(s, "s", 0, 0, 01777);
                  Link(s, "s/r", "../d/../disk.img", 0);
                  Directory(s, "d", 0, 0, 0755);
              },
              "disk.img", ""},
    DeviceWay{"RootsLinksAsByID", "d/by-id/x",
              [](const Scratch &s) {
                  Directory(s, "d", 0, 0, 0755);
                  Directory(s, "d/by-id", 0, 0, 0755);
                  Link(s, "d/by-id/x", "../../s/disk", 0);
                  Link(s, "s", "d", 0);
              },
              "d/disk", ""}));

}  // namespace
