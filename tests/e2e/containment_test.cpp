// Odd places in the target tree: the check pass fails, with the apply pass's message and nothing
// changed, wherever the apply pass could not put a file. The links planted in the tree, which no
// run may follow outside it, are command-line cases in tests/cli.
#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

PatchDescription PatchOf(std::vector<PatchEntry> files) {
    PatchDescription fields;
    fields.Settings.InfoText = "Containment";
    fields.Entries = std::move(files);
    return fields;
}

PatchEntry Patched(const std::string& name, unsigned seed) {
    const std::string old = Pattern(3000, seed);
    return PatchedFile(name, {old}, old.substr(0, 1000) + "changed" + old.substr(1200), 0x26E1A605);
}

PatchEntry Embedded(const std::string& name, const std::string& contents) {
    return EmbeddedFile(name, contents, 0x26E1A605);
}

// Embedded files whose place the apply pass cannot write: the check pass, in test mode and
// before applying, ends with the message the apply pass would give, and nothing changes.
TEST(Containment, CheckPassFailsWhereTheApplyPassCouldNotWriteAnEmbeddedFile) {
    struct PlaceCase {
        const char* name;
        const char* shown;
    };
    const PlaceCase cases[] = {
        {"docs", "docs"},                 // an existing directory
        {".", "current directory"},       // the target directory itself
        {"", ""},                         // no name at all
        {"docs\\", "docs/"},              // ends with a separator
        {"a.txt\\inner", "a.txt/inner"},  // runs through a file as if it were a directory
    };
    for (const PlaceCase& c : cases) {
        for (const bool testMode : {true, false}) {
            SCOPED_TRACE(std::string("\"") + c.name + "\"" + (testMode ? ", -t" : ""));
            ScratchDirectory scratch;
            const PatchDescription fields = PatchOf({Patched("a.txt", 1), Embedded("b", "x")});
            PlaceOldTree(fields, scratch / "app");
            MakeDirectories(scratch / "app/docs");
            // The maker refuses such names: the records are written as they stand.
            ContainerRecords records = MakePatchRecords(fields);
            records.Entries[1].Name = c.name;
            WriteFileBytes(scratch / "p.pat", WriteContainer(records));
            const TreeSnapshot tree = SnapshotTree(scratch / "app");
            std::vector<std::string> arguments = {scratch / "p.pat", scratch / "app"};
            if (testMode) {
                arguments.insert(arguments.begin(), "-t");
            }
            const ProcessResult result = RunProgram(arguments);
            EXPECT_EQ(result.Status, 1);
            EXPECT_NE(result.Err.find("Error, writing file \"" + ShownPath(c.shown) + "\" failed!"),
                      std::string::npos)
                << result.Err;
            EXPECT_EQ(result.Out.find("Tests Ok"), std::string::npos);
            EXPECT_TRUE(result.TempLeftovers.empty());
            ExpectTree(tree, scratch / "app");
        }
    }
}

}  // namespace
