// mendrix-make --list and --json as processes: what a patch holds, read by the applier's container
// code, and the applier's message for a damaged one.
#include <gtest/gtest.h>

#include "maker/patch_maker.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

// Every field the listing shows, with values that can be checked by hand.
PatchDescription SmallPatch() {
    PatchDescription patch;
    patch.Settings.InfoText = std::string("Line one\0Line two#%hidden", 25);
    patch.Settings.BackupDirName = "Saved";
    patch.Settings.HasRegistryLocation = true;
    patch.Settings.RegistryKeyPath = "SOFTWARE\\Maker";
    patch.Settings.RegistryValueName = "Dir";
    PatchEntry same = PatchedFile("same.txt", {}, "same", 0x26E1A605);
    same.Optional = true;
    patch.Entries = {EmbeddedFile("docs/a.txt", "abc", 0x26E1A605), same};
    return patch;
}

TEST(PatchListing, ShowsEveryRecordAsTheApplierReadsIt) {
    ScratchDirectory scratch;
    const std::vector<std::uint8_t> patch = MakePatch(SmallPatch());
    WriteFileBytes(scratch / "p.pat", patch);
    const std::string size = std::to_string(patch.size());
    const ProcessResult result = RunMaker({"--list", "p.pat"}, scratch.Path);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out,
              "patch \"p.pat\": " + size + " bytes, the container " + size +
                  "\n"
                  "format version 190, directory patch, header flags 0x02\n"
                  "integrity record holds, version 1\n"
                  "body stored as is, 100 bytes\n"
                  "release manifest none\n"
                  "info text, as shown:\n"
                  "  | Line one\n"
                  "  | Line two\n"
                  "backup directory \"Saved\"\n"
                  "registry location \"SOFTWARE\\Maker\", value \"Dir\"\n"
                  "embedded \"docs/a.txt\"  size 3  time 1999-07-01 20:48:10\n"
                  "patched  \"same.txt\"  size 4  checksum 0x03AF0EBB  time 1999-07-01 20:48:10  "
                  "flags 0x0002\n"
                  "totals: 2 entries (1 patched, 1 embedded), 0 old versions, 7 bytes of new "
                  "files, 0 bytes of delta streams\n");
    EXPECT_TRUE(result.TempLeftovers.empty());
}

// A self-applying patch is listed from its end; the JSON form says the same.
TEST(PatchListing, JsonOfASelfApplyingPatch) {
    ScratchDirectory scratch;
    const PatchDescription patch = SmallPatch();
    const std::string program = MakeSelfApplyingCopy(patch, scratch / "up.exe");
    const std::size_t containerLength = MakePatch(patch).size();
    const ProcessResult result = RunMaker({"--json", "up.exe"}, scratch.Path);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(
        result.Out,
        "{\"patch\":\"up.exe\",\"fileSize\":" + std::to_string(ReadFileBytes(program).size()) +
            ",\"containerLength\":" + std::to_string(containerLength) +
            ",\"formatVersion\":190,\"mode\":\"directory\",\"headerFlags\":2,"
            "\"integrityRecord\":\"holds\",\"recordVersion\":1,"
            "\"body\":{\"method\":\"stored\",\"windowLog\":0,\"storedLength\":100,\"length\":100},"
            "\"manifest\":null,"
            "\"infoText\":\"Line one\\u000ALine two\",\"backupDirectory\":\"Saved\","
            "\"registry\":{\"key\":\"SOFTWARE\\\\Maker\",\"value\":\"Dir\"},\"entries\":["
            "{\"kind\":\"embedded\",\"name\":\"docs/a.txt\",\"size\":3,"
            "\"timestamp\":\"1999-07-01 20:48:10\"},"
            "{\"kind\":\"patched\",\"name\":\"same.txt\",\"size\":4,\"checksum\":61804219,"
            "\"timestamp\":\"1999-07-01 20:48:10\",\"flags\":2,"
            "\"window\":{\"offset\":0,\"length\":0},\"versions\":[]}],"
            "\"totals\":{\"patched\":1,\"embedded\":1,\"versions\":0,\"newBytes\":7,"
            "\"streamBytes\":0}}\n");
}

// A damaged patch gives the applier's own message, and nothing is listed. A file too short to be a
// patch and a missing one are command-line cases in tests/cli.
TEST(PatchListing, DamagedPatchGivesTheAppliersMessage) {
    ScratchDirectory scratch;
    std::vector<std::uint8_t> damaged = MakePatch(SmallPatch());
    damaged[PatchHeaderSize + 3] ^= 1;
    WriteFileBytes(scratch / "damaged.pat", damaged);
    const ProcessResult result = RunMaker({"--list", "damaged.pat"}, scratch.Path);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "Error, patch is corrupted!\n");
    EXPECT_TRUE(result.TempLeftovers.empty());
}

}  // namespace
