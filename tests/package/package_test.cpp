// SPDX-License-Identifier: MIT
// What a user's build installs where, what the Debian package holds, and
// that every place that names the version names the project's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

std::string Capture(const std::string &command)
{
    std::string text;
    FILE *pipe = popen(command.c_str(), "r");
    char chunk[4096];
    for (size_t got; pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, got);
    if (pipe != nullptr)
        pclose(pipe);
    return text;
}

int Shell(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Lines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// Every regular file under root, by its path below it.
std::string FilesUnder(const std::string &root)
{
    std::vector<std::string> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), root).string());
    return Lines(files);
}

// CMake folds its messages to fit the terminal: one blank for every run of
// white space.
std::string Unfolded(const std::string &text)
{
    std::string flat;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            flat += c;
        else if (flat.empty() || flat.back() != ' ')
            flat += ' ';
    return flat;
}

bool Executable(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111);
}

// A file as `cmake --install` puts it below the prefix, and as the Debian
// package holds it (dh compresses the manual pages and the long README).
struct Shipped {
    std::string installed, packaged;
};

std::vector<Shipped> ShippedFiles()
{
    return {
        {"sbin/pelmora", "usr/sbin/pelmora"},
        {"sbin/pelmora-show", "usr/sbin/pelmora-show"},
        {"bin/pelmora-sample-disk", "usr/bin/pelmora-sample-disk"},
        {"share/man/man8/pelmora.8", "usr/share/man/man8/pelmora.8.gz"},
        {"share/man/man8/pelmora-show.8", "usr/share/man/man8/pelmora-show.8.gz"},
        {"share/man/man1/pelmora-sample-disk.1", "usr/share/man/man1/pelmora-sample-disk.1.gz"},
        {"share/doc/pelmora/README.md", "usr/share/doc/pelmora/README.md.gz"},
    };
}

std::string InstalledList()
{
    std::vector<std::string> paths;
    for (const Shipped &file : ShippedFiles())
        paths.push_back("usr/" + file.installed);
    return Lines(paths);
}

std::string PackagedList()
{
    std::vector<std::string> paths = {"usr/share/doc/pelmora/changelog.gz",
                                      "usr/share/doc/pelmora/copyright"};
    for (const Shipped &file : ShippedFiles())
        paths.push_back(file.packaged);
    return Lines(paths);
}

// A user's build: a fresh tree without GoogleTest, configured, built and
// installed into a root of its own, so the test build's install manifest
// stays as its user left it.
TEST(UsersBuild, NeedsNoGoogleTestAndInstallsTheToolsManPagesAndReadme)
{
    Scratch scratch;
    std::string build = scratch.Path("build"), root = scratch.Path("root");
    std::string log = Capture(std::string(CMAKE_COMMAND) + " -S " SOURCE_DIR " -B " + build +
                              " -DGOOGLETEST_SOURCE=" + scratch.Path("no-googletest") +
                              " 2>&1 && echo configured");
    log = Unfolded(log);
    ASSERT_TRUE(log.ends_with("configured ")) << log;
    EXPECT_NE(log.find("the tests are turned off. To build them, install Debian's package googletest"),
              std::string::npos)
        << log;
    // A make of its own, not a sub-make of the one that may run the tests.
    ASSERT_EQ(Shell("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " CMAKE_COMMAND " --build " + build +
                    " -j 4 >/dev/null"),
              0);
    EXPECT_FALSE(fs::exists(build + "/tests")) << "the tests were configured";

    ASSERT_EQ(Shell("DESTDIR=" + root + " " CMAKE_COMMAND " --install " + build +
                    " --prefix /usr >/dev/null"),
              0);
    EXPECT_EQ(FilesUnder(root), InstalledList());
    EXPECT_TRUE(Executable(root + "/usr/sbin/pelmora"));
    EXPECT_TRUE(Executable(root + "/usr/sbin/pelmora-show"));
    EXPECT_TRUE(Executable(root + "/usr/bin/pelmora-sample-disk"));
}

// Tests asked for without GoogleTest are an error when configuring, not a
// build that runs no test and passes.
TEST(UsersBuild, TestsAskedForNeedGoogleTest)
{
    Scratch scratch;
    std::string log = Capture(std::string(CMAKE_COMMAND) + " -S " SOURCE_DIR " -B " +
                              scratch.Path("build") + " -DBUILD_TESTING=ON -DGOOGLETEST_SOURCE=" +
                              scratch.Path("no-googletest") + " 2>&1 || echo refused");
    log = Unfolded(log);
    EXPECT_TRUE(log.ends_with("refused ")) << log;
    EXPECT_NE(log.find("BUILD_TESTING is ON, but GoogleTest's sources are not in"),
              std::string::npos)
        << log;
}

// The sample disk is one that pelmora accepts, and the writer never writes
// over a file that exists.
TEST(SampleDisk, TakesASelection)
{
    Scratch work;
    ASSERT_EQ(Shell(SAMPLE_DISK " write " + work.Path("disk.img")), 0);
    Bytes before = work.Read("disk.img");
    ASSERT_EQ(before.size(), size_t(ImageSectors) * embr::SectorBytes);
    work.Write("before.img", before);
    work.Write("drvmap.inf", std::string("80=disk.img\n"));

    Outcome run = RunPelmora(work, {"Linux/noreboot"});
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(Capture(SAMPLE_DISK " show " + work.Path("before.img") + " " + work.Path("disk.img"))
                  .find("identity        parm bytes 14-38: \"Windows 98 SE\" -> \"Linux\""),
              std::string::npos);

    EXPECT_EQ(Shell(SAMPLE_DISK " write " + work.Path("disk.img") + " 2>/dev/null"), 1)
        << "wrote over an existing file";
    // The sample's layout, as demo/sample.cpp builds it.
    Image sample = BuildImage({.mbftTails = {0, 0},
                               .mdt = {{false, 41}, {false, 41}, {false, 41}, {true, 80}}},
                              ImageSectors, 0);
    EXPECT_EQ(work.Read("disk.img"), Selected(before, sample.embrl, 255, "Linux", ""));
}

// The sample disk's standard output, standard error and exit code.
struct SampleRun {
    std::string out, err;
    int exitCode;
};

SampleRun RunSampleDisk(const Scratch &scratch, const std::string &words)
{
    int exitCode = Shell(SAMPLE_DISK " " + words + " >" + scratch.Path("out") + " 2>" +
                         scratch.Path("err"));
    Bytes out = scratch.Read("out"), err = scratch.Read("err");
    return {std::string(out.begin(), out.end()), std::string(err.begin(), err.end()), exitCode};
}

// Its help on standard output; a wrong command line gets the usage, which
// the help begins with, on standard error.
TEST(SampleDisk, AnswersHelpAndRefusesOtherWords)
{
    Scratch scratch;
    SampleRun help = RunSampleDisk(scratch, "--help");
    SampleRun wrong = RunSampleDisk(scratch, "--bogus");

    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.exitCode, 0);
    for (const char *words : {"write IMAGE", "show BEFORE AFTER", "--help", "--version"})
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.starts_with("usage: pelmora-sample-disk write IMAGE\n")) << wrong.err;
    EXPECT_TRUE(help.out.starts_with(wrong.err)) << help.out;
}

std::vector<std::string> ManPages()
{
    std::vector<std::string> pages;
    for (const fs::directory_entry &entry : fs::directory_iterator(SOURCE_DIR "/man"))
        pages.push_back(entry.path().filename().string());
    std::sort(pages.begin(), pages.end());
    return pages;
}

class ManPage : public testing::TestWithParam<std::string> {};

TEST_P(ManPage, RendersWithoutWarnings)
{
    EXPECT_EQ(Capture("groff -man -ww -z " SOURCE_DIR "/man/" + GetParam() + " 2>&1"), "");
}

TEST_P(ManPage, FooterNamesTheProjectVersion)
{
    std::ifstream page(SOURCE_DIR "/man/" + GetParam());
    std::string line;
    while (std::getline(page, line) && !line.starts_with(".TH "))
        ;
    // .TH title section date "source" "manual": the source names the version.
    size_t open = line.find('"'), close = line.find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << line;
    std::string source = line.substr(open + 1, close - open - 1);
    EXPECT_TRUE(source.starts_with("pelmora")) << line;
    EXPECT_EQ(source.substr(source.rfind(' ') + 1), PROJECT_VERSION) << line;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, testing::ValuesIn(ManPages()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(Version, DebianChangelogNamesTheProjectVersion)
{
    std::ifstream changelog(SOURCE_DIR "/debian/changelog");
    std::string first;
    std::getline(changelog, first);
    EXPECT_EQ(first.substr(0, first.find(')') + 1), "pelmora (" PROJECT_VERSION ")") << first;
}

TEST(Version, PelmoraPrintsTheProjectVersion)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    Shutdowns fakes;
    Outcome run = RunPelmora(scratch, {"--version"}, {.sandbox = &fakes});
    EXPECT_EQ(run.out, "\npelmora " PROJECT_VERSION "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.primary.ran || run.fallback.ran);
}

TEST(Version, PelmoraShowPrintsTheProjectVersion)
{
    Scratch scratch;
    Outcome run = RunShow(scratch, {"--version"});
    EXPECT_EQ(run.out, "pelmora-show " PROJECT_VERSION "\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Version, SampleDiskPrintsTheProjectVersion)
{
    Scratch scratch;
    SampleRun run = RunSampleDisk(scratch, "--version");
    EXPECT_EQ(run.out, "pelmora-sample-disk " PROJECT_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

// The .deb that .ci/run builds, named by PELMORA_DEB: its fields, its files,
// and its programs run.
TEST(DebianPackage, HoldsTheToolsForItsArchitecture)
{
    const char *named = std::getenv("PELMORA_DEB");
    if (named == nullptr)
        GTEST_SKIP() << "no package to look at: .ci/run names the .deb it built in PELMORA_DEB";
    std::string deb = named;
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;

    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Package"), "pelmora\n");
    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Version"), PROJECT_VERSION "\n");
    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Architecture"), DEB_ARCHITECTURE "\n");
    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Section"), "admin\n");
    EXPECT_NE(Capture("dpkg-deb -f " + deb + " Depends").find("libc6 (>= "), std::string::npos);

    Scratch scratch;
    std::string root = scratch.Path("root");
    ASSERT_EQ(Shell("dpkg-deb -x " + deb + " " + root), 0);
    EXPECT_EQ(FilesUnder(root), PackagedList());
    EXPECT_EQ(Capture("dpkg-deb -c " + deb + " | awk '$1 !~ /^[d-]rw[x-]r-[x-]r-[x-]$/ || $2 != \"root/root\"'"),
              "")
        << "files not owned by root or with unusual modes";
    EXPECT_TRUE(Executable(root + "/usr/sbin/pelmora"));
    EXPECT_TRUE(Executable(root + "/usr/sbin/pelmora-show"));

    if (Capture("dpkg --print-architecture") == DEB_ARCHITECTURE "\n") {
        EXPECT_EQ(Shell("dpkg --no-act -i " + deb + " >/dev/null"), 0) << "dpkg would not install it";
    }

    Outcome run = RunPelmora(scratch, {"/noreboot"}, {.binary = root + "/usr/sbin/pelmora"});
    EXPECT_EQ(run.out, "\nUnable to open device.\n");
    EXPECT_EQ(run.exitCode, 2);
    Outcome show = RunShow(scratch, {"--version"}, {}, root + "/usr/sbin/pelmora-show");
    EXPECT_EQ(show.out, "pelmora-show " PROJECT_VERSION "\n");
    EXPECT_EQ(show.exitCode, 0);
}

}  // namespace
