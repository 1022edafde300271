// The release manifest's bytes: what the encoder writes decodes to the same manifest, and every
// malformed area is refused.
#include <gtest/gtest.h>

#include <functional>

#include "container/body_decompression.h"
#include "container/release_manifest.h"
#include "maker/body_compression.h"
#include "maker/container_writer.h"

namespace {

// Files, an empty directory and two old releases, one of which lost nothing; the names sort in
// byte order, where "\" (0x5C) comes after the digits and "-".
ReleaseManifest SmallManifest() {
    ReleaseManifest manifest;
    manifest.Files = {{"bin\\tool", 7, 0x01020304, true},
                      {"lib-2\\a.js", 0, 0xFFFFFFFF, false},
                      {"lib0", 0x7FFFFFFF, 0, false}};
    manifest.EmptyDirectories = {"cache", "var\\log"};
    manifest.OldReleases = {{{{"bin\\old", 3, 0xAABBCCDD}, {"lib-2\\b.js", 9, 1}}}, {}};
    return manifest;
}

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

    // The least a manifest can be: a tag, a version, a method, a length and three zero counts.
    ASSERT_TRUE(Decodes(EncodeReleaseManifest(ReleaseManifest{}), read));
    EXPECT_EQ(EncodeReleaseManifest(ReleaseManifest{}).size(), 8u + 1 + 1 + 4 + 3);
    EXPECT_TRUE(read == ReleaseManifest{});

    // Names of 255 bytes, sizes that take every length of number, a name that shares all of the
    // one before it and one that shares nothing.
    ReleaseManifest wide;
    const std::string longName(255, 'n');
    wide.Files = {{"a", 0, 1, false},          {"a0", 127, 2, true},
                  {"a00", 128, 3, false},      {"a01", 16384, 4, false},
                  {"a1", 0x7FFFFFFF, 5, true}, {longName, 2097152, 6, false}};
    wide.OldReleases = {{{{"z", 268435456, 7}}}};
    ASSERT_TRUE(Decodes(EncodeReleaseManifest(wide), read));
    EXPECT_TRUE(read == wide);
}

// A payload as one zstd frame, as the maker writes it for a compressed patch, gives the same
// manifest; a build without zstd refuses it.
TEST(ReleaseManifest, DecodesACompressedPayload) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "a build without zstd writes no frame";
    }
    const std::string payload = EncodeManifestPayload(SmallManifest());
    const std::vector<std::uint8_t> frame = CompressBody(BytesOf(payload), 10);
    const std::string area =
        WrapManifestPayload(std::string(frame.begin(), frame.end()), ManifestPayloadZstd,
                            static_cast<std::uint32_t>(payload.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(area.data());
    EXPECT_TRUE(ManifestAreaIsCompressed(bytes, static_cast<std::int64_t>(area.size())));
    ReleaseManifest read;
    ASSERT_TRUE(Decodes(area, read));
    EXPECT_TRUE(read == SmallManifest());
    const std::string stored = EncodeReleaseManifest(SmallManifest());
    EXPECT_FALSE(ManifestAreaIsCompressed(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                          static_cast<std::int64_t>(stored.size())));
}

// Every proper beginning of a manifest is refused, and so is the whole one with a byte more.
TEST(ReleaseManifest, RefusesEveryCutAndTrailingBytes) {
    const std::string area = EncodeReleaseManifest(SmallManifest());
    for (std::size_t length = 0; length < area.size(); ++length) {
        EXPECT_FALSE(Decodes(area.substr(0, length))) << "cut at " << length;
    }
    EXPECT_FALSE(Decodes(area + '\0'));
    ReleaseManifest manifest;
    EXPECT_FALSE(Decodes(area + "x", manifest));
    EXPECT_TRUE(manifest == ReleaseManifest{}) << "a refused area leaves no manifest behind";
}

// Offsets into the encoded small manifest: the preamble's fields, and in the payload the file
// count (one byte), then the files' shared lengths and rests.
constexpr std::size_t VersionAt = 8;
constexpr std::size_t FileCountAt = 0;
constexpr std::size_t FirstSharedAt = 1;
constexpr std::size_t FirstRestAt = 4;

void SetU32(std::string& area, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        area[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// Where the first file's flags stand in the payload: after the names and the sizes, which end
// where the flags, the checksums and everything after the files leave off.
std::size_t FirstFlagsAt(const ReleaseManifest& manifest) {
    ReleaseManifest filesOnly;
    filesOnly.Files = manifest.Files;
    const std::size_t afterFiles = 2;  // the two zero counts that follow
    return EncodeManifestPayload(filesOnly).size() - afterFiles - 5 * manifest.Files.size();
}

struct MalformedCase {
    const char* What;
    std::function<void(ReleaseManifest&)> ChangeManifest;
    // The payload's bytes, before the area declares their length.
    std::function<void(std::string&)> ChangePayload;
    // The whole area's bytes, after.
    std::function<void(std::string&)> ChangeArea;
};

// Each case changes the small manifest, its payload or its area in one way that makes it
// malformed; the area always declares the payload's length unless the case changes that.
TEST(ReleaseManifest, RefusesMalformedAreas) {
    const auto none = [](ReleaseManifest&) {};
    const auto name = [](const char* text) {
        return [text](ReleaseManifest& m) { m.Files[1].Name = text; };
    };
    const std::size_t flagsAt = FirstFlagsAt(SmallManifest());
    const MalformedCase cases[] = {
        {"another tag", none, {}, [](std::string& a) { a[0] = 'm'; }},
        {"another layout version",
         none,
         {},
         [](std::string& a) { a[VersionAt] = ManifestLayoutVersion + 1; }},
        {"an unknown method", none, {}, [](std::string& a) { a[ManifestMethodAt] = 2; }},
        {"a declared length above the stored payload",
         none,
         {},
         [](std::string& a) {
             SetU32(a, ManifestDecodedLengthAt, static_cast<std::uint32_t>(a.size()));
         }},
        {"a declared length above the bound",
         none,
         {},
         [](std::string& a) {
             SetU32(a, ManifestDecodedLengthAt,
                    static_cast<std::uint32_t>(LargestManifestLength + 1));
         }},
        {"a preamble cut short",
         none,
         {},
         [](std::string& a) { a.resize(ManifestDecodedLengthAt + 3); }},
        {"a file count past the payload", none, [](std::string& p) { p[FileCountAt] = 40; }, {}},
        {"a file count of 2^32 - 1",
         none,
         [](std::string& p) { p.replace(FileCountAt, 1, "\xFF\xFF\xFF\xFF\x0F"); },
         {}},
        {"a count above 32 bits",
         none,
         [](std::string& p) { p.replace(FileCountAt, 1, "\x83\x80\x80\x80\x10"); },
         {}},
        {"a count with a needless zero byte",
         none,
         [](std::string& p) { p.replace(FileCountAt, 1, std::string("\x83\x00", 2)); },
         {}},
        {"a number of six bytes",
         none,
         [](std::string& p) { p.replace(FileCountAt, 1, "\x83\x80\x80\x80\x80\x00"); },
         {}},
        {"a first name that shares with none before it",
         none,
         [](std::string& p) { p[FirstSharedAt] = 1; },
         {}},
        {"a name that shares more than the one before it holds",
         none,
         [](std::string& p) { p[FirstSharedAt + 1] = 9; },
         {}},
        {"a name length past the payload",
         none,
         [](std::string& p) { p[FirstRestAt] = static_cast<char>(255); },
         {}},
        {"a size of 2^31", [](ReleaseManifest& m) { m.Files[2].Size = 0x80000000; }, {}, {}},
        {"a stray flag bit", none, [flagsAt](std::string& p) { p[flagsAt] |= 0x02; }, {}},
        {"an empty name", name(""), {}, {}},
        {"an absolute name", name("\\etc"), {}, {}},
        {"a drive", name("c:x"), {}, {}},
        {"a \"..\" component", name("lib-2\\..\\..\\x"), {}, {}},
        {"a \".\" component", name("lib-2\\.\\a.js"), {}, {}},
        {"an empty component", name("lib-2\\\\a.js"), {}, {}},
        {"a trailing separator", name("lib-2\\"), {}, {}},
        {"a \"/\"", name("lib-2/a.js"), {}, {}},
        {"a control character", name("lib-2\\a\n.js"), {}, {}},
        {"unsorted files", [](ReleaseManifest& m) { std::swap(m.Files[0], m.Files[1]); }, {}, {}},
        {"a file twice", [](ReleaseManifest& m) { m.Files[1].Name = m.Files[0].Name; }, {}, {}},
        {"a file below a file",
         [](ReleaseManifest& m) {
             m.Files[0].Name = "bin";
             m.Files[1].Name = "bin\\x";
         },
         {},
         {}},
        {"unsorted empty directories",
         [](ReleaseManifest& m) { std::swap(m.EmptyDirectories[0], m.EmptyDirectories[1]); },
         {},
         {}},
        {"an empty directory twice",
         [](ReleaseManifest& m) { m.EmptyDirectories[1] = m.EmptyDirectories[0]; },
         {},
         {}},
        {"a file that is an empty directory",
         [](ReleaseManifest& m) { m.EmptyDirectories[0] = "bin\\tool"; },
         {},
         {}},
        {"a file in an empty directory",
         [](ReleaseManifest& m) { m.EmptyDirectories[0] = "bin"; },
         {},
         {}},
        {"an empty directory below another",
         [](ReleaseManifest& m) {
             m.EmptyDirectories = {"var", "var\\log"};
         },
         {},
         {}},
        {"unsorted gone files",
         [](ReleaseManifest& m) { std::swap(m.OldReleases[0].Gone[0], m.OldReleases[0].Gone[1]); },
         {},
         {}},
        {"a gone file twice",
         [](ReleaseManifest& m) { m.OldReleases[0].Gone[1] = m.OldReleases[0].Gone[0]; },
         {},
         {}},
        {"a gone file that is a new file",
         [](ReleaseManifest& m) { m.OldReleases[0].Gone[0].Name = "bin\\tool"; },
         {},
         {}},
        {"a bad gone name",
         [](ReleaseManifest& m) { m.OldReleases[0].Gone[0].Name = ".."; },
         {},
         {}},
        {"an old release count past the payload",
         [](ReleaseManifest& m) { m.OldReleases.clear(); },
         [](std::string& p) { p.back() = 1; },
         {}},
    };
    for (const MalformedCase& c : cases) {
        ReleaseManifest manifest = SmallManifest();
        c.ChangeManifest(manifest);
        std::string payload = EncodeManifestPayload(manifest);
        if (c.ChangePayload) {
            c.ChangePayload(payload);
        }
        std::string area = WrapManifestPayload(payload, ManifestPayloadStored,
                                               static_cast<std::uint32_t>(payload.size()));
        if (c.ChangeArea) {
            c.ChangeArea(area);
        }
        EXPECT_FALSE(Decodes(area)) << c.What;
    }
    EXPECT_TRUE(Decodes(EncodeReleaseManifest(SmallManifest()))) << "the cases' starting point";
    // The count of 2^32 - 1 above, written as its five bytes, reads as a number.
    ReleaseManifest one;
    one.Files = {{"a", 0xFFFFF, 0, false}};
    EXPECT_TRUE(Decodes(EncodeReleaseManifest(one)));
}

// A zstd frame written by hand, so that its window and its block can be anything: magic, a
// descriptor with a 4-byte content size and no single segment, the window byte (exponent above
// 2^10 in its top five bits), the content size, then one raw block, the last, holding the bytes.
std::string HandFrame(int windowLog, std::uint32_t contentSize, const std::string& bytes) {
    std::string frame("\x28\xB5\x2F\xFD\x80", 5);
    frame += static_cast<char>((windowLog - 10) << 3);
    for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>(contentSize >> (8 * i));
    }
    const std::uint32_t blockHeader = static_cast<std::uint32_t>(bytes.size()) << 3 | 1;
    for (int i = 0; i < 3; ++i) {
        frame += static_cast<char>(blockHeader >> (8 * i));
    }
    return frame + bytes;
}

std::string CompressedArea(const std::string& frame, std::size_t declared) {
    return WrapManifestPayload(frame, ManifestPayloadZstd, static_cast<std::uint32_t>(declared));
}

// A compressed payload is held to its declared length and the applier's window, and must be one
// whole frame: every other frame is refused.
TEST(ReleaseManifest, RefusesMalformedFrames) {
    const std::string payload = EncodeManifestPayload(SmallManifest());
    const std::size_t length = payload.size();
    const std::string good = HandFrame(LargestManifestWindowLog, length, payload);
    if (!BodyDecompressionBuilt) {
        EXPECT_FALSE(Decodes(CompressedArea(good, length)));
        GTEST_SKIP() << "a build without zstd refuses every frame";
    }
    ASSERT_TRUE(Decodes(CompressedArea(good, length))) << "the cases' starting point";
    const struct {
        const char* What;
        std::string Area;
    } cases[] = {
        {"a block that inflates past the declared length",
         CompressedArea(HandFrame(LargestManifestWindowLog, length, payload + 'x'), length)},
        {"a frame that gives less than it declares",
         CompressedArea(HandFrame(LargestManifestWindowLog, length, payload.substr(1)), length)},
        {"a declared length below the frame's", CompressedArea(good, length - 1)},
        {"a declared length above the frame's", CompressedArea(good, length + 1)},
        {"a declared length above the bound",
         CompressedArea(HandFrame(LargestManifestWindowLog, LargestManifestLength + 1, payload),
                        LargestManifestLength + 1)},
        {"a window above the applier's",
         CompressedArea(HandFrame(LargestManifestWindowLog + 1, length, payload), length)},
        {"a byte after the frame", CompressedArea(good + '\0', length)},
        {"a second frame", CompressedArea(good + good, length)},
        {"a damaged magic", CompressedArea("\x29" + good.substr(1), length)},
        {"no frame", CompressedArea("", length)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Decodes(c.Area)) << c.What;
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(Decodes(CompressedArea(good.substr(0, cut), length)))
            << "frame cut at " << cut;
    }
}

// An area above the bound is refused by its length alone, before a byte of it is read.
TEST(ReleaseManifest, RefusesAnAreaAboveItsBound) {
    ReleaseManifest manifest;
    EXPECT_FALSE(DecodeReleaseManifest(nullptr, LargestManifestLength + 1, manifest));
    EXPECT_FALSE(DecodeReleaseManifest(nullptr, -1, manifest));
}

}  // namespace
