// SPDX-License-Identifier: MIT
// The build under test, run by an emulator of an older processor, does what
// the native build does. PELMORA_EMULATOR names the emulator's command, such
// as "qemu-i386 -cpu 486"; without it these tests skip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace {

std::string Emulator()
{
    const char *emulator = getenv("PELMORA_EMULATOR");
    return emulator != nullptr ? emulator : "";
}

// Under a shell that waits for it: as the first process of the sandbox's
// pid namespace, the emulator would hang on a SIGILL of the program it runs.
// The shell passes the environment on in its own order, with PWD added.
Outcome RunEmulated(const Scratch &scratch, const std::vector<std::string> &args,
                    const Shutdowns &fakes)
{
    std::string command = Emulator() + " '" + BinaryUnderTest() + "' \"$@\"; exit $?";
    std::vector<std::string> shell = {"-c", command, "pelmora"};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunPelmora(scratch, shell, {.sandbox = &fakes, .binary = "/bin/sh"});
}

struct Job {
    std::string name;
    std::vector<std::string> args;
    Records records;
    Shutdowns fakes;
    int exitCode;  // of both builds
};

void PrintTo(const Job &job, std::ostream *out)
{
    *out << job.name;
}

class Emulated : public testing::TestWithParam<Job> {};

TEST_P(Emulated, DoesWhatTheNativeBuildDoes)
{
    if (Emulator().empty())
        GTEST_SKIP() << "PELMORA_EMULATOR names no emulator";
    REQUIRE_SANDBOX();
    const Job &job = GetParam();
    Image image = BuildImage(job.records);
    Scratch native, emulated;
    native.Disk(image.bytes);
    emulated.Disk(image.bytes);

    Outcome expected = RunPelmora(native, job.args, {.sandbox = &job.fakes, .binary = PELMORA_BINARY});
    Outcome run = RunEmulated(emulated, job.args, job.fakes);

    ASSERT_TRUE(expected.ran && run.ran);
    EXPECT_EQ(expected.exitCode, job.exitCode);
    EXPECT_EQ(run.exitCode, expected.exitCode);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(emulated.Disk(), native.Disk());
    EXPECT_EQ(run.primary.ran, expected.primary.ran);
    EXPECT_EQ(run.primary.args, expected.primary.args);
    EXPECT_EQ(run.fallback.ran, expected.fallback.ran);
}

INSTANTIATE_TEST_SUITE_P(Runs, Emulated, testing::Values(
    Job{"Job", {"Linux/ims=backup.cfg/noreboot"}, {}, {}, 0},
    Job{"Usage", {}, {}, {}, 1},
    Job{"ParmStringTooSmall", {"Linux"}, {.mdt = {{true, 40}}}, {}, 4},
    Job{"RestartThroughTheShell", {"Linux"}, {}, {Fake::NoShebang, Fake::Script}, 42}));

}  // namespace
