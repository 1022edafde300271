// Every damage of two patches that the maker wrote, the demo's compressed one and a plain one, run
// through the whole program: each byte
// changed in turn, the file cut at every length, and the body cut at every length with a fitting
// trailer; and every damage of the extension area of a third, which carries a release manifest. A
// test run must leave the tree as it was; an applying run must be refused with the tree as it was,
// or give exactly the new tree; no run may leave a file in the temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "filesupport/checksum.h"
#include "maker/patch_maker.h"
#include "support/test_support.h"

namespace {

// Every file and directory below a root by relative name ("/" at the end of a directory), with
// the contents of each file.
using Tree = std::map<std::string, std::string>;

Tree ReadTree(const std::string& root) {
    Tree tree;
    for (const std::string& name : ListTree(root)) {
        tree[name] = name.back() == '/' ? "" : ReadFileBytes(root + "/" + name);
    }
    return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
    MakeDirectories(root);
    for (const auto& [name, bytes] : tree) {
        if (name.back() == '/') {
            MakeDirectories(root + "/" + name);
        } else {
            WriteFileBytes(root + "/" + name, bytes);
        }
    }
}

// Adds a file and the directories it lies in.
void AddFile(Tree& tree, const std::string& name, const std::string& bytes) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        tree[name.substr(0, slash + 1)] = "";
    }
    tree[name] = bytes;
}

// A patch, the tree it applies to, the tree it must give, and the target argument of a run
// (relative to the tree's root: the file itself in a single-file patch).
struct SweptPatch {
    std::string name;
    std::string bytes;
    Tree oldTree;
    Tree newTree;
    std::string target;
};

// The demo's patch over a copy of 1.0: the new tree is 2.0, with every file of 1.0 that 2.0
// replaces kept in the backup directory.
SweptPatch DemoPatch() {
    const std::string demo = std::string(MENDRIX_SOURCE_DIR) + "/examples/demo";
    SweptPatch patch{"demo.pat", ReadFileBytes(demo + "/demo.pat"), ReadTree(demo + "/1.0"),
                     ReadTree(demo + "/2.0"), ""};
    for (const auto& [name, bytes] : patch.oldTree) {
        const auto kept = patch.newTree.find(name);
        if (name.back() != '/' && (kept == patch.newTree.end() || kept->second != bytes)) {
            AddFile(patch.newTree, "Backup/" + name, bytes);
        }
    }
    return patch;
}

// A single-file patch with two old versions, made by the maker.
SweptPatch SingleFilePatch() {
    const std::string v1 = Pattern(3000, 21);
    const std::string v2 = v1.substr(0, 1000) + Pattern(200, 22) + v1.substr(1000);
    const std::string v3 = v2.substr(0, 2500) + "new end";
    PatchSettings settings;
    settings.DirectoryPatch = false;
    settings.InfoText = "One file";
    PatchEntry entry;
    entry.NewBytes = v3;
    entry.Timestamp = 0x5A2F6000;
    entry.Versions = {{"", v1, {}}, {"", v2, {}}};
    const std::vector<std::uint8_t> bytes = MakePatch({settings, {entry}});
    return {"single.pat",
            std::string(bytes.begin(), bytes.end()),
            {{"data.bin", v1}},
            {{"data.bin", v3}},
            "data.bin"};
}

// A patch with a release manifest: a patched and an embedded file, an empty directory and a gone
// file in its extension area, which stands first in the file.
struct ManifestPatch {
    SweptPatch patch;
    std::size_t areaLength = 0;
};

ManifestPatch SmallManifestPatch() {
    const std::string v1 = Pattern(600, 31);
    const std::string v2 = v1.substr(0, 300) + "changed" + v1.substr(300);
    PatchSettings settings;
    settings.InfoText = "With a manifest";
    PatchEntry patched;
    patched.Name = "a.txt";
    patched.NewBytes = v2;
    patched.Timestamp = 0x5A2F6000;
    patched.Versions = {{"", v1, {}}};
    PatchEntry embedded;
    embedded.Kind = EmbeddedFileKind;
    embedded.Name = "b\\c.txt";
    embedded.NewBytes = "embedded";
    embedded.Timestamp = 0x5A2F6000;
    ContainerRecords records = MakePatchRecords({settings, {patched, embedded}});
    const auto checksum = [](const std::string& bytes) {
        return BufferChecksum(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0, 0);
    };
    records.CarriesManifest = true;
    records.Manifest.Files = {{"a.txt", static_cast<std::int64_t>(v2.size()), checksum(v2), true},
                              {"b\\c.txt", 8, checksum("embedded"), false}};
    records.Manifest.EmptyDirectories = {"cache"};
    records.Manifest.OldReleases = {{{{"gone.txt", 4, checksum("gone")}}}};
    const std::vector<std::uint8_t> bytes = EndPatch(records, ContainerStorage{});
    Tree oldTree;
    AddFile(oldTree, "a.txt", v1);
    AddFile(oldTree, "gone.txt", "gone");
    return {{"manifest.pat", std::string(bytes.begin(), bytes.end()), oldTree, {}, ""},
            EncodeReleaseManifest(records.Manifest).size()};
}

enum class DamageKind { ChangedByte, CutFile, CutBody };

struct Damage {
    DamageKind kind;
    std::size_t at;  // the changed byte, or the length the file or the body is cut to
};

std::string Describe(const Damage& damage) {
    const char* names[] = {"byte changed at", "file cut to", "body cut to"};
    return std::string(names[static_cast<int>(damage.kind)]) + " " + std::to_string(damage.at);
}

// Every damage of a patch of this size, in a fixed order.
std::vector<Damage> EveryDamage(std::size_t size) {
    std::vector<Damage> damages;
    for (std::size_t at = 0; at < size; ++at) {
        damages.push_back({DamageKind::ChangedByte, at});
    }
    for (std::size_t at = 0; at < size; ++at) {
        damages.push_back({DamageKind::CutFile, at});
    }
    // The header stays whole; the body loses its end, and a new trailer gives the shorter length.
    for (std::size_t at = 76; at + 8 < size; ++at) {
        damages.push_back({DamageKind::CutBody, at});
    }
    return damages;
}

std::string Damaged(std::string bytes, const Damage& damage) {
    switch (damage.kind) {
        case DamageKind::ChangedByte:
            bytes[damage.at] = static_cast<char>(bytes[damage.at] ^ 0xFF);
            return bytes;
        case DamageKind::CutFile:
            return bytes.substr(0, damage.at);
        case DamageKind::CutBody: {
            std::string trailer = bytes.substr(bytes.size() - 8);
            const std::uint32_t length = static_cast<std::uint32_t>(damage.at + 8);
            for (int i = 0; i < 4; ++i) {
                trailer[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
            }
            return bytes.substr(0, damage.at) + trailer;
        }
    }
    return bytes;
}

// What the runs of one damaged patch gave.
struct SweepCounts {
    int testRefused = 0;   // -t: status 1, tree unchanged
    int testAccepted = 0;  // -t: status 0, tree unchanged
    int refused = 0;       // applying: status 1, tree unchanged
    int stillNew = 0;      // applying: status 0, exactly the new tree
    int wrong = 0;         // any other end of either run
};

// A clean end: status 0 or 1, no sanitizer report, nothing left in the temporary directory.
bool EndedCleanly(const ProcessResult& result) {
    return (result.Status == 0 || result.Status == 1) &&
           result.Err.find("Sanitizer") == std::string::npos &&
           result.Err.find("runtime error") == std::string::npos && result.TempLeftovers.empty();
}

// Both runs of one damaged copy, each over a fresh copy of the old tree; false when either went
// wrong.
bool RunDamaged(const SweptPatch& patch, const Damage& damage, SweepCounts& counts) {
    ScratchDirectory dir;
    const std::string patchPath = dir / patch.name;
    WriteFileBytes(patchPath, Damaged(patch.bytes, damage));
    const std::string tree = dir / "app";
    const std::string target = patch.target.empty() ? tree : tree + "/" + patch.target;

    WriteTree(tree, patch.oldTree);
    const ProcessResult test = RunProgram({"-t", patchPath, target});
    const bool testUnchanged = ReadTree(tree) == patch.oldTree;
    const bool testRight = EndedCleanly(test) && testUnchanged;
    if (testRight) {
        ++(test.Status == 0 ? counts.testAccepted : counts.testRefused);
    }

    std::filesystem::remove_all(tree);
    WriteTree(tree, patch.oldTree);
    const ProcessResult apply = RunProgram({patchPath, target});
    const Tree after = ReadTree(tree);
    const bool refused = apply.Status == 1 && after == patch.oldTree;
    const bool stillNew = apply.Status == 0 && after == patch.newTree;
    const bool applyRight = EndedCleanly(apply) && (refused || stillNew);
    if (applyRight) {
        ++(refused ? counts.refused : counts.stillNew);
    }
    if (!testRight || !applyRight) {
        ++counts.wrong;
    }
    return testRight && applyRight;
}

constexpr int ShardCount = 12;
// Through Wine, where each run costs several times more, the shards take every 7th damage of
// their share: a prime, so that every offset modulo small numbers is still met.
constexpr std::size_t WineStride = 7;

// One shard takes every ShardCount-th damage (see WineStride), so that ctest runs the shards side
// by side. It prints its counts for each kind of damage.
void SweepShard(const SweptPatch& patch, int shard) {
    const std::vector<Damage> damages = EveryDamage(patch.bytes.size());
    const char* kindNames[] = {"byte changed", "file cut", "body cut"};
    SweepCounts counts[3];
    int reported = 0;
    const std::size_t step = ShardCount * (RunsUnderWine() ? WineStride : 1);
    for (std::size_t i = static_cast<std::size_t>(shard); i < damages.size(); i += step) {
        if (!RunDamaged(patch, damages[i], counts[static_cast<int>(damages[i].kind)]) &&
            ++reported <= 20) {
            ADD_FAILURE() << patch.name << ", " << Describe(damages[i]);
        }
    }
    for (int kind = 0; kind < 3; ++kind) {
        const SweepCounts& c = counts[kind];
        std::printf(
            "sweep %s, %s, shard %d: -t refused %d, -t accepted %d; refused %d, still the "
            "new tree %d, wrong %d\n",
            patch.name.c_str(), kindNames[kind], shard, c.testRefused, c.testAccepted, c.refused,
            c.stillNew, c.wrong);
        EXPECT_EQ(c.wrong, 0) << patch.name << ", " << kindNames[kind] << ", shard " << shard;
    }
}

// The demo's patch is compressed: a program without zstd refuses it whole.
bool SkipsTheDemo() {
    return !MENDRIX_TESTED_ZSTD;
}

TEST(DamageSweep, UndamagedPatchesGiveTheNewTree) {
    for (const SweptPatch& patch : {DemoPatch(), SingleFilePatch()}) {
        SCOPED_TRACE(patch.name);
        if (patch.name == "demo.pat" && SkipsTheDemo()) {
            continue;
        }
        SweepCounts counts;
        // A "cut" to the whole length is the patch itself.
        EXPECT_TRUE(RunDamaged(patch, {DamageKind::CutFile, patch.bytes.size()}, counts));
        EXPECT_EQ(counts.stillNew, 1);
        EXPECT_EQ(counts.testAccepted, 1);
    }
}

// Every byte of the extension area changed in turn, and the file cut at its front by every length
// up to the whole area, so that the record claims bytes the file does not hold: each is refused,
// test run and applying run, with the tree as it was. The whole patch passes its test run.
TEST(DamageSweep, EveryDamageOfTheExtensionAreaIsRefused) {
    const ManifestPatch manifest = SmallManifestPatch();
    const SweptPatch& patch = manifest.patch;
    {
        ScratchDirectory dir;
        WriteFileBytes(dir / patch.name, patch.bytes);
        WriteTree(dir / "app", patch.oldTree);
        EXPECT_EQ(RunProgram({"-t", dir / patch.name, dir / "app"}).Status, 0);
    }
    int reported = 0;
    for (std::size_t at = 0; at < 2 * manifest.areaLength; ++at) {
        SweptPatch damaged = patch;
        const bool changedByte = at < manifest.areaLength;
        if (changedByte) {
            damaged.bytes[at] = static_cast<char>(damaged.bytes[at] ^ 0xFF);
        } else {
            damaged.bytes.erase(0, at - manifest.areaLength + 1);
        }
        SweepCounts counts;
        // The damage is in the bytes already: a cut to their whole length leaves them as they are.
        RunDamaged(damaged, {DamageKind::CutFile, damaged.bytes.size()}, counts);
        if ((counts.testRefused != 1 || counts.refused != 1) && ++reported <= 20) {
            ADD_FAILURE() << (changedByte ? "area byte changed at " : "front cut by ")
                          << (changedByte ? at : at - manifest.areaLength + 1);
        }
    }
}

class DemoPatchDamage : public testing::TestWithParam<int> {};
class SingleFilePatchDamage : public testing::TestWithParam<int> {};

TEST_P(DemoPatchDamage, IsRefusedOrGivesTheNewTree) {
    if (SkipsTheDemo()) {
        GTEST_SKIP() << "the demo's patch is compressed";
    }
    SweepShard(DemoPatch(), GetParam());
}

TEST_P(SingleFilePatchDamage, IsRefusedOrGivesTheNewTree) {
    SweepShard(SingleFilePatch(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shard, DemoPatchDamage, testing::Range(0, ShardCount));
INSTANTIATE_TEST_SUITE_P(Shard, SingleFilePatchDamage, testing::Range(0, ShardCount));

}  // namespace
