// SPDX-License-Identifier: MIT
// pelmora-show needs no write access: on a read-only mount, which only the
// sandbox makes, it shows the stored state and says what pelmora would do.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness.h"
#include "show_output.h"

namespace {

// A read-write open fails on a read-only mount, so a run there shows that
// the device is opened without write access. pelmora would fail there, and
// the preview says so.
TEST(ShowReadOnly, WorksWhereTheDeviceCannotBeWritten)
{
    REQUIRE_SANDBOX();
    Image image = BuildImage();
    Scratch writable, forState, forPreview, forPelmora;  // one sandbox each
    for (const Scratch *scratch : {&writable, &forState, &forPreview, &forPelmora})
        scratch->Disk(image.bytes);
    Shutdowns fakes;
    RunOptions readOnly{.sandbox = &fakes, .readOnly = {"disk.img"}};

    Outcome state = RunShow(forState, {}, readOnly);
    Outcome preview = RunShow(forPreview, {"--json", "Linux"}, readOnly);
    Outcome pelmora = RunPelmora(forPelmora, {"Linux"}, readOnly);

    EXPECT_EQ(state.out, RunShow(writable, {}).out);
    EXPECT_EQ(state.err, "");
    EXPECT_EQ(state.exitCode, 0);
    EXPECT_EQ(Reasons(preview.err),
              Reasons("pelmora-show: pelmora would open \"disk.img\" for writing, which this "
                      "process cannot: " + Reason(EROFS) + "\n"));
    EXPECT_EQ(preview.exitCode, 2);
    Json parsed = MustParse(preview.out);
    const Json &said = parsed["preview"];
    EXPECT_EQ(said["exit_code"].number, pelmora.exitCode);
    EXPECT_EQ("\n" + said["message"].text, pelmora.out);
    EXPECT_FALSE(said["restart"].flag);
    EXPECT_TRUE(said["changes"].items.empty());
    EXPECT_FALSE(pelmora.primary.ran || preview.primary.ran || state.primary.ran);
    for (const Scratch *scratch : {&forState, &forPreview, &forPelmora})
        EXPECT_EQ(scratch->Disk(), image.bytes);
}

// A command line that is no request never reaches the open for writing, so
// the preview has nothing to say about it.
TEST(ShowReadOnly, NoWriteDetailWithoutARequest)
{
    REQUIRE_SANDBOX();
    Shutdowns fakes;
    RunOptions readOnly{.sandbox = &fakes, .readOnly = {"disk.img"}};
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"--json", "--", "-h"},
          std::vector<std::string>{"--json", "--", "3", std::string(32768, 'x')}}) {
        Scratch scratch;
        scratch.Disk(BuildImage().bytes);
        Outcome run = RunShow(scratch, words, readOnly);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(MustParse(run.out)["preview"]["detail"].text, "");
        EXPECT_EQ(run.exitCode, words[2] == "-h" ? 0 : 1);
    }
}

}  // namespace
