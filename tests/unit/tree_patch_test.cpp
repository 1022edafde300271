// Making a patch from trees on disk: which files become entries, which old versions they get,
// which are left out, and the warnings for what the format cannot carry.
#include "maker/tree_patch.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "filesupport/checksum.h"
#include "maker/body_compression.h"
#include "support/test_support.h"

namespace {

// Release 1 and 2 of a tree and the new one: "same.txt" never changes, "changed.txt" changes in
// every release, "docs/guide.txt" was "docs/manual.txt" before, "added.txt" is new.
struct Releases {
    ScratchDirectory scratch;
    MakeRequest request;

    Releases() {
        for (const std::string release : {"r1", "r2", "new"}) {
            MakeDirectories(scratch / release + "/docs");
            WriteFileBytes(scratch / release + "/same.txt", "the same in every release");
            WriteFileBytes(scratch / release + "/changed.txt",
                           Pattern(3000, 1) + "release " + release);
        }
        WriteFileBytes(scratch / "r1/docs/manual.txt", "the manual");
        WriteFileBytes(scratch / "r2/docs/manual.txt", "the manual");
        WriteFileBytes(scratch / "new/docs/guide.txt", "the manual, now a guide");
        WriteFileBytes(scratch / "new/added.txt", "new in this release");
        request.NewPath = scratch / "new";
        request.OldPaths = {scratch / "r1", scratch / "r2"};
        request.Renames = {{"docs/guide.txt", "docs/manual.txt"}};
        request.FixedTimestamp = true;
        request.Timestamp = 0x26E1A605;
    }
};

std::vector<std::string> EntryNames(const ContainerRecords& records) {
    std::vector<std::string> names;
    for (const EntryRecords& entry : records.Entries) {
        names.push_back(entry.Name);
    }
    return names;
}

TEST(TreePatch, UnchangedFilesAreLeftOutUnlessKept) {
    Releases releases;
    MakeReport report;
    const ContainerRecords records = MakeTreePatch(releases.request, report);
    // The entry that reads an old file of another name comes first.
    EXPECT_EQ(EntryNames(records),
              (std::vector<std::string>{"docs\\guide.txt", "added.txt", "changed.txt"}));
    ASSERT_EQ(records.Entries[0].Versions.size(), 1u);  // the second release repeats the first
    EXPECT_EQ(records.Entries[0].Versions[0].Name, "docs\\manual.txt");
    EXPECT_EQ(records.Entries[1].Kind, EmbeddedFileKind);
    ASSERT_EQ(records.Entries[2].Versions.size(), 2u);
    EXPECT_EQ(report.Patched, 2);
    EXPECT_EQ(report.Embedded, 1);
    EXPECT_EQ(report.LeftOut, 1);
    EXPECT_EQ(report.NewTreeBytes, 19 + 3011 + 23 + 25);  // same.txt counts, though left out
    EXPECT_EQ(report.FileLines, (std::vector<std::string>{
                                    "patched   docs/guide.txt: 1 old version, from docs/manual.txt",
                                    "embedded  added.txt",
                                    "patched   changed.txt: 2 old versions",
                                    "unchanged same.txt: left out",
                                }));
    EXPECT_EQ(report.Warnings, std::vector<std::string>{});

    releases.request.KeepUnchanged = true;
    MakeReport kept;
    const ContainerRecords all = MakeTreePatch(releases.request, kept);
    ASSERT_EQ(all.Entries.size(), 4u);
    EXPECT_EQ(all.Entries[3].Name, "same.txt");
    EXPECT_EQ(all.Entries[3].Header.VersionCount, 0);
    EXPECT_EQ(kept.LeftOut, 0);
    EXPECT_EQ(kept.FileLines[3], "patched   same.txt: no old version differs from it");
}

// A new file that resembles a file of every old release is made from it, version by version, when
// that takes fewer bytes than embedding it; one asked to be embedded, or too small to gain, is not.
TEST(TreePatch, NewFileIsMadeFromASimilarOldFile) {
    Releases releases;
    WriteFileBytes(releases.scratch / "new/docs/tutorial.txt", Pattern(3000, 1) + "a tutorial");
    MakeReport report;
    const ContainerRecords records = MakeTreePatch(releases.request, report);
    ASSERT_EQ(EntryNames(records),
              (std::vector<std::string>{"docs\\guide.txt", "docs\\tutorial.txt", "added.txt",
                                        "changed.txt"}));
    const EntryRecords& tutorial = records.Entries[1];
    EXPECT_EQ(tutorial.Kind, PatchedFileKind);
    ASSERT_EQ(tutorial.Versions.size(), 2u);
    EXPECT_EQ(tutorial.Versions[0].Name, "changed.txt");
    EXPECT_EQ(tutorial.Versions[1].Name, "changed.txt");
    EXPECT_LT(EntryBytes(tutorial), 200);
    EXPECT_EQ(report.FileLines[1], "patched   docs/tutorial.txt: 2 old versions, from changed.txt");
    EXPECT_EQ(report.Patched, 3);
    EXPECT_EQ(report.Embedded, 1);

    releases.request.Embedded = {"docs/tutorial.txt"};
    MakeReport embedded;
    const ContainerRecords asked = MakeTreePatch(releases.request, embedded);
    ASSERT_EQ(asked.Entries.size(), 4u);
    EXPECT_EQ(asked.Entries[3].Name, "docs\\tutorial.txt");
    EXPECT_EQ(asked.Entries[3].Kind, EmbeddedFileKind);
}

// Lines of a few words in a random order: much of it is found again elsewhere in short runs, and
// it compresses to a small part of itself.
std::string WordsOf(std::size_t lines, std::uint32_t seed) {
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "return", "value"};
    std::mt19937 generator(seed);
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        for (int w = 0; w < 1 + static_cast<int>(generator() % 6); ++w) {
            text += std::string(words[generator() % std::size(words)]) + " ";
        }
        text += "\n";
    }
    return text;
}

// Entries are weighed as the body stores them: a new text that another text of the old releases
// resembles in short runs is made from it in a plain patch, where the copies leave fewer bytes than
// the text, and embedded in a compressed one, where the text compresses to less than the copies.
TEST(TreePatch, NewFileIsWeighedAsTheBodyStoresIt) {
    struct Case {
        BodyStorage Body;
        std::uint8_t Kind;
    };
    for (const Case c : {Case{BodyStorage::Plain, PatchedFileKind},
                         Case{BodyStorage::Compressed, EmbeddedFileKind}}) {
        if (c.Body == BodyStorage::Compressed && !BodyCompressionBuilt) {
            continue;
        }
        SCOPED_TRACE(c.Body == BodyStorage::Plain ? "plain" : "compressed");
        Releases releases;
        for (const std::string release : {"r1", "r2", "new"}) {
            WriteFileBytes(releases.scratch / release + "/words.txt", WordsOf(100, 1));
        }
        WriteFileBytes(releases.scratch / "new/notes.txt", WordsOf(100, 2));
        releases.request.Settings.Storage.Body = c.Body;
        MakeReport report;
        const ContainerRecords records = MakeTreePatch(releases.request, report);
        const auto notes =
            std::find_if(records.Entries.begin(), records.Entries.end(),
                         [](const EntryRecords& entry) { return entry.Name == "notes.txt"; });
        ASSERT_NE(notes, records.Entries.end());
        EXPECT_EQ(notes->Kind, c.Kind);
    }
}

#if !defined(_WIN32)
// Symbolic links, the executable bit and names that differ only in case are a POSIX tree's; a
// Windows file system has no such files.

// Each thing the format has no entry for is named once, and the patch is made all the same.
TEST(TreePatch, WarnsOfWhatThePatchCannotCarry) {
    Releases releases;
    const ScratchDirectory& scratch = releases.scratch;
    WriteFileBytes(scratch / "r2/obsolete.txt", "gone in the new release");
    MakeDirectories(scratch / "new/empty");
    ASSERT_EQ(symlink("same.txt", (scratch / "new/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("docs", (scratch / "new/docs-link").c_str()), 0);
    WriteFileBytes(scratch / "new/run.sh", "#!/bin/sh\n");
    chmod((scratch / "new/run.sh").c_str(), 0755);
    WriteFileBytes(scratch / "new/Added.txt", "differs from added.txt only in case");
    releases.request.AllowCaseCollisions = true;
    MakeReport report;
    MakeTreePatch(releases.request, report);
    EXPECT_EQ(report.Warnings,
              (std::vector<std::string>{
                  "warning: \"Added.txt\" and \"added.txt\" differ only in case: they are one "
                  "file on Windows.",
                  "warning: \"docs-link\" is a symbolic link: the patch leaves it out.",
                  "warning: the empty directory \"empty\" is not carried by the patch.",
                  "warning: \"link.txt\" is a symbolic link: the patch holds a copy of the file "
                  "it leads to.",
                  "warning: \"obsolete.txt\" is gone from the new version, but the patch leaves "
                  "it installed.",
                  "warning: \"run.sh\" is a new executable file: the patch does not carry its "
                  "executable bit.",
              }));
}

ManifestFile ExpectedFile(const ScratchDirectory& scratch, const std::string& name,
                          const std::string& containerName, bool executable) {
    const std::string bytes = ReadFileBytes(scratch / "new/" + name);
    const auto size = static_cast<std::int64_t>(bytes.size());
    return {containerName, size, BufferChecksum(bytes.data(), size, 0, 0), executable};
}

GoneFile ExpectedGone(const ScratchDirectory& scratch, const std::string& path,
                      const std::string& containerName) {
    const std::string bytes = ReadFileBytes(scratch / path);
    const auto size = static_cast<std::int64_t>(bytes.size());
    return {containerName, size, BufferChecksum(bytes.data(), size, 0, 0)};
}

// The manifest lists every file of the new tree, left out or not, with its executable bit, in the
// byte order of container names ("docs0.txt" before "docs\guide.txt", unlike "/"); its empty
// directories; and for each old tree, in order, the files it has that the new one does not, a
// renamed file's old name included. What it carries is no longer warned about.
TEST(TreePatch, ManifestListsTheNewReleaseAndWhatEachOldOneLost) {
    Releases releases;
    const ScratchDirectory& scratch = releases.scratch;
    WriteFileBytes(scratch / "r1/old-only.txt", "only in release 1");
    MakeDirectories(scratch / "r2/lib");
    WriteFileBytes(scratch / "r2/lib/x.js", "only in release 2");
    WriteFileBytes(scratch / "new/docs0.txt", "sorts before docs\\ but after docs/");
    WriteFileBytes(scratch / "new/run.sh", "#!/bin/sh\n");
    chmod((scratch / "new/run.sh").c_str(), 0755);
    MakeDirectories(scratch / "new/empty");
    MakeDirectories(scratch / "new/docs/deeper/empty too");
    releases.request.WithManifest = true;
    MakeReport report;
    const ContainerRecords records = MakeTreePatch(releases.request, report);
    ASSERT_TRUE(records.CarriesManifest);
    const ReleaseManifest& manifest = records.Manifest;
    EXPECT_EQ(manifest.Files, (std::vector<ManifestFile>{
                                  ExpectedFile(scratch, "added.txt", "added.txt", false),
                                  ExpectedFile(scratch, "changed.txt", "changed.txt", false),
                                  ExpectedFile(scratch, "docs0.txt", "docs0.txt", false),
                                  ExpectedFile(scratch, "docs/guide.txt", "docs\\guide.txt", false),
                                  ExpectedFile(scratch, "run.sh", "run.sh", true),
                                  ExpectedFile(scratch, "same.txt", "same.txt", false),
                              }));
    EXPECT_EQ(manifest.EmptyDirectories,
              (std::vector<std::string>{"docs\\deeper\\empty too", "empty"}));
    ASSERT_EQ(manifest.OldReleases.size(), 2u);
    EXPECT_EQ(manifest.OldReleases[0].Gone,
              (std::vector<GoneFile>{
                  ExpectedGone(scratch, "r1/docs/manual.txt", "docs\\manual.txt"),
                  ExpectedGone(scratch, "r1/old-only.txt", "old-only.txt"),
              }));
    EXPECT_EQ(manifest.OldReleases[1].Gone,
              (std::vector<GoneFile>{
                  ExpectedGone(scratch, "r2/docs/manual.txt", "docs\\manual.txt"),
                  ExpectedGone(scratch, "r2/lib/x.js", "lib\\x.js"),
              }));
    EXPECT_EQ(report.Warnings,
              (std::vector<std::string>{
                  "warning: \"lib/x.js\" is gone from the new version: the patch removes it "
                  "where it is unchanged.",
                  "warning: \"old-only.txt\" is gone from the new version: the patch removes it "
                  "where it is unchanged.",
              }));
    ReleaseManifest decoded;
    const std::string area = EncodeReleaseManifest(manifest);
    EXPECT_TRUE(DecodeReleaseManifest(reinterpret_cast<const std::uint8_t*>(area.data()),
                                      static_cast<std::int64_t>(area.size()), decoded));

    // A single-file patch lists its one file by its own name; no old file is ever gone.
    MakeRequest single;
    single.Single = true;
    single.Settings.DirectoryPatch = false;
    single.WithManifest = true;
    single.NewPath = scratch / "new/run.sh";
    single.OldPaths = {scratch / "new/same.txt", scratch / "new/added.txt"};
    MakeReport singleReport;
    const ContainerRecords one = MakeTreePatch(single, singleReport);
    ASSERT_TRUE(one.CarriesManifest);
    EXPECT_EQ(one.Manifest.Files,
              std::vector<ManifestFile>{ExpectedFile(scratch, "run.sh", "run.sh", true)});
    EXPECT_EQ(one.Manifest.OldReleases, std::vector<OldReleaseRecord>(2));
    EXPECT_TRUE(one.Manifest.EmptyDirectories.empty());
}

TEST(TreePatchDeathTest, NamesThatDifferOnlyInCaseAreRefused) {
    Releases releases;
    WriteFileBytes(releases.scratch / "new/Added.txt", "differs only in case");
    MakeReport report;
    EXPECT_EXIT(MakeTreePatch(releases.request, report), testing::ExitedWithCode(1),
                "mendrix-make: \"Added.txt\" and \"added.txt\" differ only in case: they are one "
                "file on Windows \\(--allow-case-collisions makes the patch anyway\\).");
}
#endif

}  // namespace
