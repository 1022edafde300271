// Compressed containers through the whole program: the applier decompresses the body as it
// buffers it, so a run over a compressed patch is the run over its plain form; a damaged frame is
// a corrupted patch, and a compression that no record names is the one the format refuses.
#include <gtest/gtest.h>

#include "maker/container_compression.h"
#include "maker/patch_maker.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

PatchDescription CompressedPatch() {
    PatchDescription patch = SmallDirectoryPatch();
    patch.Settings.Compressed = true;
    return patch;
}

// What a run in @ over the patch at p.pat and the old tree at app gives.
ProcessResult ApplyIn(const ScratchDirectory& scratch, const std::vector<std::uint8_t>& patch) {
    PlaceOldTree(SmallDirectoryPatch(), scratch / "app");
    WriteFileBytes(scratch / "p.pat", patch);
    return RunInDirectory(scratch.path, {"p.pat", "app"}, "", scratch / "disk");
}

TEST(CompressedPatch, AppliesAsItsPlainFormDoes) {
    const std::vector<std::uint8_t> compressed = MakePatch(CompressedPatch());
    const std::vector<std::uint8_t> plain = MakePatch(SmallDirectoryPatch());
    EXPECT_EQ(compressed[HeaderFlagsOffset] & HeaderFlagCompression, HeaderFlagCompression);
    EXPECT_LT(compressed.size(), plain.size());

    ScratchDirectory compressedRun, plainRun;
    const ProcessResult fromCompressed = ApplyIn(compressedRun, compressed);
    const ProcessResult fromPlain = ApplyIn(plainRun, plain);
    ExpectRun(fromCompressed, 0, fromPlain.out, fromPlain.err);
    EXPECT_EQ(fromCompressed.status, 0) << fromCompressed.err;
    ExpectPatchedTree(SmallDirectoryPatch(), compressedRun / "app");

    ScratchDirectory selfApplying;
    PlaceOldTree(SmallDirectoryPatch(), selfApplying / "app");
    const std::string program = MakeSelfApplyingCopy(CompressedPatch(), selfApplying / "up.exe");
    const ProcessResult fromProgram = RunInDirectory(selfApplying / "app", {}, "y", "", program);
    EXPECT_EQ(fromProgram.status, 0) << fromProgram.err;
    ExpectPatchedTree(SmallDirectoryPatch(), selfApplying / "app");
}

// The stored body between header and trailer, changed by edit, with the trailer and the integrity
// record made to fit again: damage that the record cannot see, only the decoder.
std::vector<std::uint8_t> WithStoredBody(const std::vector<std::uint8_t>& container,
                                         void (*edit)(std::vector<std::uint8_t>&)) {
    std::vector<std::uint8_t> stored(container.begin() + PatchHeaderSize,
                                     container.end() - PatchTrailerSize);
    edit(stored);
    ContainerWriter out;
    out.bytes.assign(container.begin(), container.begin() + PatchHeaderSize);
    WriteBytes(out, stored.data(), stored.size());
    WritePatchTrailer(out);
    SealContainer(out.bytes, ZstdBodyCompression);
    return out.bytes;
}

TEST(CompressedPatch, DamagedFramesAreCorruptedPatches) {
    const std::vector<std::uint8_t> compressed = MakePatch(CompressedPatch());
    const struct {
        const char* what;
        void (*edit)(std::vector<std::uint8_t>&);
    } cases[] = {
        {"cut short", [](std::vector<std::uint8_t>& body) { body.pop_back(); }},
        {"bytes after the frame", [](std::vector<std::uint8_t>& body) { body.push_back(0); }},
        {"a changed byte", [](std::vector<std::uint8_t>& body) { body[body.size() / 2] ^= 0x40; }},
        {"a changed content checksum", [](std::vector<std::uint8_t>& body) { body.back() ^= 1; }},
        {"no frame at all", [](std::vector<std::uint8_t>& body) { body.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        const ProcessResult result = ApplyIn(scratch, WithStoredBody(compressed, c.edit));
        ExpectRun(result, 1, "", ExpectedBanner() + "Error, patch is corrupted!\n");
        ExpectOldTree(SmallDirectoryPatch(), scratch / "app");
    }
}

// Bit 0 without a record that names the compression, or with an unknown one: the format's text.
TEST(CompressedPatch, CompressionNoRecordNamesIsRefused) {
    const std::vector<std::uint8_t> compressed = MakePatch(CompressedPatch());
    std::vector<std::uint8_t> unnamed = compressed;
    SealContainer(unnamed, NoBodyCompression);
    std::vector<std::uint8_t> unknown = compressed;
    unknown[OpaqueBlockOffset + IntegrityCompressionOffset] = 2;
    SealContainer(unknown, static_cast<BodyCompression>(2));
    std::vector<std::uint8_t> unrecorded = compressed;
    std::fill(unrecorded.begin() + OpaqueBlockOffset,
              unrecorded.begin() + OpaqueBlockOffset + OpaqueBlockSize, 0);
    for (const auto& patch : {unnamed, unknown, unrecorded}) {
        ScratchDirectory scratch;
        const ProcessResult result = ApplyIn(scratch, patch);
        ExpectRun(result, 1, "",
                  ExpectedBanner() + "Internal compression not supported in this version!\n");
        ExpectOldTree(SmallDirectoryPatch(), scratch / "app");
    }
}

}  // namespace
