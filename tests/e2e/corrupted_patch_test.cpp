// Damaged patches run through the whole program: every run ends with status 0 or 1 and a message,
// never a crash; a test run changes nothing; an applying run leaves every file old or new; and no
// file of ours stays in the temporary directory.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "maker/patch_maker.h"
#include "support/test_support.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

const std::string A1 = Pattern(5000, 1);
const std::string A2 = A1.substr(0, 2000) + Pattern(400, 2) + A1.substr(2500);
const std::string B1 = Pattern(3000, 3);
const std::string B2 = B1.substr(1000) + B1.substr(0, 1000) + "end";
const Tree OldTree = {{"a.dat", A1}, {"sub/b.txt", B1}};
const Tree NewTree = {{"a.dat", A2}, {"sub/b.txt", B2}, {"new.txt", "embedded"}};

std::vector<std::uint8_t> DirectoryPatch() {
    PatchSettings settings;
    settings.InfoText = "Damaged on purpose";
    std::vector<PatchEntry> entries(3);
    entries[0].Name = "a.dat";
    entries[0].NewBytes = Bytes(A2);
    entries[0].Versions = {{"", Bytes(A1)}};
    entries[1].Kind = EmbeddedFileKind;
    entries[1].Name = "new.txt";
    entries[1].NewBytes = Bytes("embedded");
    entries[2].Name = "sub\\b.txt";
    entries[2].NewBytes = Bytes(B2);
    entries[2].Versions = {{"", Bytes(B1)}};
    for (PatchEntry& entry : entries) {
        entry.Timestamp = 0x26E1A605;
    }
    return MakePatch(settings, entries);
}

// One way of damaging the container: bytes changed, or the body cut short with a fitting
// trailer, so that the damage reaches past the checks of the container's two ends.
std::vector<std::uint8_t> Damage(std::vector<std::uint8_t> bytes, unsigned seed) {
    std::mt19937 random(seed);
    const std::size_t body = bytes.size() - 8;
    if (seed % 4 == 0) {
        const std::size_t cut = 76 + random() % (body - 76);
        std::vector<std::uint8_t> trailer(bytes.end() - 8, bytes.end());
        const std::uint32_t length = static_cast<std::uint32_t>(cut + 8);
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        bytes.resize(cut);
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        return bytes;
    }
    for (int changes = 1 + random() % 4; changes > 0; --changes) {
        const std::size_t at = 76 + random() % (body - 76);
        bytes[at] = seed % 3 == 0 ? static_cast<std::uint8_t>(random()) : bytes[at] ^ 0x80;
    }
    return bytes;
}

void WriteTree(const std::string& root, const Tree& tree) {
    for (const auto& [name, bytes] : tree) {
        const std::string path = root + "/" + name;
        MakeDirectories(path.substr(0, path.rfind('/')));
        WriteFileBytes(path, bytes);
    }
}

// Every file outside the backup directory, by name.
Tree ReadTree(const std::string& root) {
    Tree tree;
    for (const std::string& name : ListTree(root)) {
        if (name.back() != '/' && name.rfind("Backup/", 0) != 0) {
            tree[name] = ReadFileBytes(root + "/" + name);
        }
    }
    return tree;
}

void ExpectCleanEnd(const ProcessResult& result, unsigned seed) {
    EXPECT_TRUE(result.status == 0 || result.status == 1) << "seed " << seed;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << "seed " << seed << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << "seed " << seed << result.err;
    EXPECT_TRUE(result.tempLeftovers.empty()) << "seed " << seed;
}

TEST(CorruptedPatch, TestRunsChangeNothing) {
    const std::vector<std::uint8_t> patch = DirectoryPatch();
    for (unsigned seed = 1; seed <= 120; ++seed) {
        ScratchDirectory dir;
        WriteFileBytes(dir / "p.pat", Damage(patch, seed));
        WriteTree(dir / "app", OldTree);
        const ProcessResult result = RunProgram({"-t", dir / "p.pat", dir / "app"});
        ExpectCleanEnd(result, seed);
        EXPECT_EQ(ReadTree(dir / "app"), OldTree) << "seed " << seed;
        EXPECT_EQ(ListTree(dir / "app").size(), 3u) << "seed " << seed;
    }
}

TEST(CorruptedPatch, ApplyingRunsLeaveEveryFileOldOrNew) {
    const std::vector<std::uint8_t> patch = DirectoryPatch();
    for (unsigned seed = 1; seed <= 120; ++seed) {
        ScratchDirectory dir;
        WriteFileBytes(dir / "p.pat", Damage(patch, seed));
        WriteTree(dir / "app", OldTree);
        const ProcessResult result = RunProgram({dir / "p.pat", dir / "app"});
        ExpectCleanEnd(result, seed);
        for (const auto& [name, bytes] : ReadTree(dir / "app")) {
            const bool isOld = OldTree.count(name) && OldTree.at(name) == bytes;
            const bool isNew = NewTree.count(name) && NewTree.at(name) == bytes;
            // An embedded file carries no checksum: damage inside its data is written as it is.
            EXPECT_TRUE(isOld || isNew || name == "new.txt") << "seed " << seed << ": " << name;
        }
        if (result.status == 0) {
            Tree installed = ReadTree(dir / "app");
            installed.erase("new.txt");
            Tree expected = NewTree;
            expected.erase("new.txt");
            EXPECT_EQ(installed, expected) << "seed " << seed;
        }
    }
}

}  // namespace
