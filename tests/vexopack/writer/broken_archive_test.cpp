// The test-side breaker of archives: taking a sound archive apart and
// putting it back changes nothing, so each defect is the only fault a
// reader test sees.

#include <gtest/gtest.h>

#include "tests/support/archive_defects.h"
#include "tests/vexopack/writer/writer_fixture.h"

namespace {

TEST(BrokenArchive, WithoutADefectTheBytesStayTheWritersOwn)
{
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        TestTree tree;
        int32_t top = tree.Folder("top");
        int32_t inner = tree.Folder("inner", top);
        tree.Folder("second");
        tree.File("a.txt", NoParent, TextContent(70000));
        tree.File("b.bin", inner, NoiseContent(40000), EntryRaw);
        tree.File("c.txt", top, TextContent(5), EntryFramedStored);
        tree.File("empty", inner, {});
        if (variant & 1) tree.Key("key");
        if (variant & 2) tree.Password("pw"), tree.description.nameBlockLimit = 12;
        Bytes program = ProgramImage(), sound, rebuilt;
        ASSERT_EQ(WriterOk, WriteArchiveToMemory(tree.Describe(), program.data(), uint32_t(program.size()),
                                                 &sound, nullptr));
        // Names written as placeholders and put back land where the writer put them.
        ArchiveWriteReport report = {};
        ASSERT_EQ(WriterOk, WriteBrokenArchive(tree.Describe(), {DefectUncheckedNames, 0, 0}, program.data(),
                                               uint32_t(program.size()), &rebuilt, &report));
        EXPECT_EQ(sound, rebuilt);
        EXPECT_EQ(sound.size(), report.totalSize);
        rebuilt = sound;
        ASSERT_TRUE(BreakArchive(&rebuilt, {DefectNone, 0, 0}, tree.key));
        EXPECT_EQ(sound, rebuilt);
    }
}

}  // namespace
