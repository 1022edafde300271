// The program as a process over a whole run of an entry whose old versions are computed. The runs
// whose outputs and trees are compared whole (where the old files are taken from, the check pass,
// test mode, the apply pass, time stamps) are command-line cases in tests/cli.
#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

// Twenty old versions are as many as an entry holds: the maker writes them and the applier walks
// the whole chain from the oldest.
TEST(WholeRun, AnEntryOfTwentyVersionsAppliesFromTheOldest) {
    std::vector<std::string> versions;
    std::string bytes = Pattern(4000, 50);
    for (int k = 0; k < 20; ++k) {
        versions.push_back(bytes);
        bytes.insert(static_cast<std::size_t>(100 * k), "release " + std::to_string(k + 1));
    }
    PatchDescription fields;
    fields.Entries = {PatchedFile("a.dat", versions, bytes, 0x26E1A605)};
    ScratchDirectory scratch;
    PlaceOldTree(fields, scratch / "app");
    WriteRunPatch(fields, scratch / "update.pat");
    const ProcessResult result =
        RunInDirectory(scratch.Path, {"update.pat", "app"}, "", scratch / "disk");
    EXPECT_EQ(result.Status, 0) << result.Err;
    ExpectPatchedTree(fields, scratch / "app");
}

}  // namespace
