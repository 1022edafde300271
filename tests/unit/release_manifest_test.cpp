// The release manifest's bytes: what the encoder writes decodes to the same manifest, and every
// malformed area is refused.
#include <gtest/gtest.h>

#include <functional>

#include "container/release_manifest.h"

namespace {

// Files, an empty directory and two old releases, one of which lost nothing; the names sort in
// byte order, where "\" (0x5C) comes after the digits and "-".
ReleaseManifest SmallManifest() {
    ReleaseManifest manifest;
    // The last size, 0x7FFFFFFF, is the largest that still decodes: one more, 2^31, is among the
    // refused cases below. The first name must stay eight characters long, because the offsets
    // into the encoded bytes are counted from it.
    manifest.Files = {{"bin\\tool", 7, 0x01020304, true},
                      {"lib-2\\a.js", 0, 0xFFFFFFFF, false},
                      {"lib0", 0x7FFFFFFF, 0, false}};
    // Replacing "cache" with "bin" or "bin\tool", as two cases below do, keeps this list sorted
    // before "var\log", so only the clash with the file "bin\tool" is left to refuse.
    manifest.EmptyDirectories = {"cache", "var\\log"};
    // The first release needs two gone files for the cases that swap or repeat them; the second is
    // empty, so a count of zero is decoded too.
    manifest.OldReleases = {{{{"bin\\old", 3, 0xAABBCCDD}, {"lib-2\\b.js", 9, 1}}}, {}};
    return manifest;
}

// The length is passed on explicitly, so zero bytes inside the area count as content and do not
// end it.
bool Decodes(const std::string& area, ReleaseManifest& manifest) {
    return DecodeReleaseManifest(reinterpret_cast<const std::uint8_t*>(area.data()),
                                 static_cast<std::int64_t>(area.size()), manifest);
}

bool Decodes(const std::string& area) {
    ReleaseManifest ignored;
    return Decodes(area, ignored);
}

TEST(ReleaseManifest, DecodesWhatWasEncoded) {
    const ReleaseManifest written = SmallManifest();
    ReleaseManifest read;
    ASSERT_TRUE(Decodes(EncodeReleaseManifest(written), read));
    EXPECT_TRUE(read == written);

    // The least a manifest can be: a tag, a version and three zero counts.
    ASSERT_TRUE(Decodes(EncodeReleaseManifest(ReleaseManifest{}), read));
    EXPECT_EQ(EncodeReleaseManifest(ReleaseManifest{}).size(), 8u + 1 + 12);
    // The manifest passed in still held the small one from the first decoding, so equality here
    // also shows that decoding replaces earlier contents instead of adding to them.
    EXPECT_TRUE(read == ReleaseManifest{});
}

// Every proper beginning of a manifest is refused, and so is the whole one with a byte more.
TEST(ReleaseManifest, RefusesEveryCutAndTrailingBytes) {
    const std::string area = EncodeReleaseManifest(SmallManifest());
    for (std::size_t length = 0; length < area.size(); ++length) {
        EXPECT_FALSE(Decodes(area.substr(0, length))) << "cut at " << length;
    }
    // The character '\0' really lengthens the string by one byte; the literal "\0" would append
    // nothing.
    EXPECT_FALSE(Decodes(area + '\0'));
    ReleaseManifest manifest;
    EXPECT_FALSE(Decodes(area + "x", manifest));
    EXPECT_TRUE(manifest == ReleaseManifest{}) << "a refused area leaves no manifest behind";
}

// Offsets into the encoded small manifest.
constexpr std::size_t VersionAt = 8;
// Eight bytes of tag and one of version come first; the count itself takes four, which puts the
// first name at 13.
constexpr std::size_t FileCountAt = 9;
// This is the name's length byte; its text starts one further on.
constexpr std::size_t FirstNameAt = 13;
constexpr std::size_t FirstSizeAt = FirstNameAt + 1 + 8;  // "bin\tool"
// The size and the checksum take four bytes each: 22 + 8 = 30.
constexpr std::size_t FirstFlagsAt = FirstSizeAt + 8;

// Writes the lowest byte first: 0x80000000 becomes 00 00 00 80. The four bytes from the offset on
// must already exist, since the indexing does not extend the string.
void SetU32(std::string& area, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        area[at + i] = static_cast<char>(value >> (8 * i));
    }
}

struct MalformedCase {
    const char* What;
    // Called for every case, so it must never be empty; cases that change only bytes pass a
    // function that does nothing.
    std::function<void(ReleaseManifest&)> ChangeManifest;
    // May be left empty. It runs after encoding, so it can rely on what the manifest change did:
    // with the old releases cleared, the last four bytes are their count.
    std::function<void(std::string&)> ChangeArea;
};

// Each case changes the small manifest, or its bytes, in one way that makes it malformed.
TEST(ReleaseManifest, RefusesMalformedAreas) {
    const auto none = [](ReleaseManifest&) {};
    // Replaces the middle file's name. "c:x" and the names starting with "lib-2" still sort
    // between "bin\tool" and "lib0", so there the name alone is at fault.
    const auto name = [](const char* text) {
        return [text](ReleaseManifest& m) { m.Files[1].Name = text; };
    };
    const MalformedCase cases[] = {
        {"another tag", none, [](std::string& a) { a[0] = 'm'; }},
        {"another layout version", none, [](std::string& a) { a[VersionAt] = 2; }},
        {"a file count past the area", none, [](std::string& a) { SetU32(a, FileCountAt, 4); }},
        {"a file count of 2^32 - 1", none,
         [](std::string& a) { SetU32(a, FileCountAt, 0xFFFFFFFF); }},
        {"a name length past the area", none,
         [](std::string& a) { a[FirstNameAt] = static_cast<char>(255); }},
        {"a size of 2^31", none, [](std::string& a) { SetU32(a, FirstSizeAt, 0x80000000); }},
        {"a stray flag bit", none, [](std::string& a) { a[FirstFlagsAt] |= 0x02; }},
        {"an empty name", name(""), {}},
        {"an absolute name", name("\\etc"), {}},
        {"a drive", name("c:x"), {}},
        {"a \"..\" component", name("lib-2\\..\\..\\x"), {}},
        {"a \".\" component", name("lib-2\\.\\a.js"), {}},
        {"an empty component", name("lib-2\\\\a.js"), {}},
        {"a trailing separator", name("lib-2\\"), {}},
        {"a \"/\"", name("lib-2/a.js"), {}},
        {"a control character", name("lib-2\\a\n.js"), {}},
        {"unsorted files", [](ReleaseManifest& m) { std::swap(m.Files[0], m.Files[1]); }, {}},
        {"a file twice", [](ReleaseManifest& m) { m.Files[1].Name = m.Files[0].Name; }, {}},
        {"a file below a file",
         [](ReleaseManifest& m) {
             // "bin" sorts before "bin\x", so the order is right and only the nesting is wrong.
             m.Files[0].Name = "bin";
             m.Files[1].Name = "bin\\x";
         },
         {}},
        {"unsorted empty directories",
         [](ReleaseManifest& m) { std::swap(m.EmptyDirectories[0], m.EmptyDirectories[1]); },
         {}},
        {"an empty directory twice",
         [](ReleaseManifest& m) { m.EmptyDirectories[1] = m.EmptyDirectories[0]; },
         {}},
        {"a file that is an empty directory",
         [](ReleaseManifest& m) { m.EmptyDirectories[0] = "bin\\tool"; },
         {}},
        {"a file in an empty directory",
         [](ReleaseManifest& m) { m.EmptyDirectories[0] = "bin"; },
         {}},
        {"an empty directory below another",
         [](ReleaseManifest& m) {
             // Sorted and without duplicates, so the refusal has to come from the nesting.
             m.EmptyDirectories = {"var", "var\\log"};
         },
         {}},
        {"unsorted gone files",
         [](ReleaseManifest& m) { std::swap(m.OldReleases[0].Gone[0], m.OldReleases[0].Gone[1]); },
         {}},
        {"a gone file twice",
         [](ReleaseManifest& m) { m.OldReleases[0].Gone[1] = m.OldReleases[0].Gone[0]; },
         {}},
        {"a gone file that is a new file",
         [](ReleaseManifest& m) { m.OldReleases[0].Gone[0].Name = "bin\\tool"; },
         {}},
        {"a bad gone name", [](ReleaseManifest& m) { m.OldReleases[0].Gone[0].Name = ".."; }, {}},
        {"an old release count past the area", [](ReleaseManifest& m) { m.OldReleases.clear(); },
         [](std::string& a) { SetU32(a, a.size() - 4, 1); }},
    };
    for (const MalformedCase& c : cases) {
        ReleaseManifest manifest = SmallManifest();
        c.ChangeManifest(manifest);
        // The encoder has to write a malformed manifest as it stands, for the decoder to be what
        // refuses it.
        std::string area = EncodeReleaseManifest(manifest);
        if (c.ChangeArea) {
            c.ChangeArea(area);
        }
        EXPECT_FALSE(Decodes(area)) << c.What;
    }
    // Without this, an encoding that never decodes would let every refusal above pass.
    EXPECT_TRUE(Decodes(EncodeReleaseManifest(SmallManifest()))) << "the cases' starting point";
}

// An area above the bound is refused by its length alone, before a byte of it is read.
TEST(ReleaseManifest, RefusesAnAreaAboveItsBound) {
    ReleaseManifest manifest;
    // The null pointer makes any read of the area fail visibly.
    EXPECT_FALSE(DecodeReleaseManifest(nullptr, LargestManifestLength + 1, manifest));
    // The length is signed, and a negative one would slip past a check of the upper bound alone.
    EXPECT_FALSE(DecodeReleaseManifest(nullptr, -1, manifest));
}

}  // namespace
