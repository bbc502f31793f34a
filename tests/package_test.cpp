// SPDX-License-Identifier: MIT
// What `cmake --install` and the Debian package put where, and that the
// packaged binary runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

// Checks what the build delivers, in three steps: installing into a scratch prefix, rendering the
// manual pages, and building, inspecting and unpacking a Debian package. Tests that need only
// success look at the status from std::system, while tests that need a command's text go through
// Capture, which returns its standard output and drops its exit status. Files go into a Scratch
// directory, so nothing is installed on the host.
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

bool Executable(const std::string &path)
{
    struct stat status;
    // stat follows symbolic links, so a link to a regular file counts too. One execute bit out of
    // user, group and other is enough.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111);
}

TEST(Install, PutsBinaryManPageAndReadme)
{
    Scratch scratch;
    std::string prefix = scratch.Path("prefix");
    ASSERT_EQ(std::system((std::string(CMAKE_COMMAND) + " --install " BUILD_DIR " --prefix " +
                           prefix + " >/dev/null").c_str()),
              0);

    EXPECT_TRUE(Executable(prefix + "/sbin/pelmora"));
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/share/man/man8/pelmora.8"));
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/share/doc/pelmora/README.md"));
}

TEST(ManPage, RendersWithoutWarnings)
{
    // -z suppresses the formatted page and 2>&1 brings in the diagnostics, so the captured text is
    // empty only if groff had nothing to report.
    for (const char *page : {MAN_PAGE, SHOW_MAN_PAGE})
        EXPECT_EQ(Capture(std::string("groff -man -ww -z ") + page + " 2>&1"), "") << page;
}

TEST(DebianPackage, HoldsTheToolForItsArchitecture)
{
    REQUIRE_SANDBOX();
    Scratch scratch;
    ASSERT_EQ(std::system(("cd " BUILD_DIR " && " CPACK_COMMAND " -G DEB -B " + scratch.dir +
                           " >/dev/null").c_str()),
              0);
    // The newline is stripped because the path is spliced into the middle of later shell commands.
    std::string deb = Capture("ls " + scratch.dir + "/*.deb | tr -d '\\n'");
    ASSERT_FALSE(deb.empty());

    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Architecture"), DEB_ARCHITECTURE "\n");
    EXPECT_EQ(Capture("dpkg-deb -f " + deb + " Package"), "pelmora\n");
    EXPECT_NE(Capture("dpkg-deb -f " + deb + " Description"), "");
    // Field 6 of the listing is the path, and grep drops directories, which end in a slash. The
    // whole list is compared, so an extra file fails as well as a missing one.
    EXPECT_EQ(Capture("dpkg-deb -c " + deb + " | awk '{print $6}' | grep -v '/$'"),
              "./usr/sbin/pelmora\n"
              "./usr/share/doc/pelmora/README.md\n"
              "./usr/share/man/man8/pelmora.8\n");

    // dpkg refuses a package for a foreign architecture, so this runs only where the two match.
    // --no-act leaves the host unchanged.
    if (Capture("dpkg --print-architecture") == DEB_ARCHITECTURE "\n") {
        EXPECT_EQ(std::system(("dpkg --no-act -i " + deb + " >/dev/null").c_str()), 0)
            << "dpkg would not install it";
    }

    std::string root = scratch.Path("root");
    ASSERT_EQ(std::system(("dpkg-deb -x " + deb + " " + root).c_str()), 0);
    Shutdowns fakes;
    Outcome run = RunPelmora(scratch, {},
                             {.sandbox = &fakes, .binary = root + "/usr/sbin/pelmora"});
    EXPECT_EQ(run.out, Usage);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.primary.ran || run.fallback.ran);
}

}  // namespace
