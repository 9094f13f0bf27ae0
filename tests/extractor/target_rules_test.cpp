// The target rules both extracting programs follow, and the scratch names
// that replacing a target goes through.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/target_rules.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_test_host.h"

#include <set>
#include <string>

namespace {

// The largest signed 32-bit second count. The tests below take it as the last file time that can
// count as newer, and one second more as a time that cannot be compared.
constexpr int64_t Span2038 = 0x7FFFFFFF;

TEST(TargetRules, StepByWhatStandsThere)
{
    const int32_t entry = 1700000000;
    // The facts are the kind, whether the time could be read, and the time. The folder, link and
    // device rows set all to true to show that an earlier All lifts none of these refusals; the
    // times 9 s to either side of the entry's do not matter there either.
    struct Case {
        TargetFacts facts;
        // Whether All was answered before. It turns the question into a replacement, as in the row
        // one second older than the entry, but changes nothing for a newer file.
        bool all;
        TargetStep step;
    } cases[] = {
        {{TargetAbsent, false, 0}, false, StepCreate},
        {{TargetFolder, true, entry + 9}, true, StepRefuseFolder},
        {{TargetLink, true, entry - 9}, true, StepRefuseLink},
        {{TargetDevice, false, 0}, true, StepRefuseDevice},
        {{TargetFile, true, entry + 1}, false, StepKeepNewer},
        {{TargetFile, true, entry + 1}, true, StepKeepNewer},  // All never replaces a newer file
        {{TargetFile, true, entry}, false, StepAsk},           // equal is not newer
        {{TargetFile, true, entry - 1}, true, StepReplace},
        {{TargetFile, false, entry + 1}, false, StepAsk},     // time not readable
        {{TargetFile, true, -1}, false, StepAsk},             // before 1970
        {{TargetFile, true, Span2038 + 1}, false, StepAsk},   // after 2038-01-19 03:14:07
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTargetStep(c.facts, entry, c.all), c.step)
            << "kind " << int(c.facts.kind) << " time " << c.facts.writeSeconds;
}

// The comparison takes both a lower bound, the entry's time, and an upper one, Span2038, which
// itself still counts. Read as unsigned, -5 becomes 4294967291, above 2147483647, so no time
// within the span can exceed it.
TEST(TargetRules, NewerComparesUnsignedWithinTheSpan)
{
    EXPECT_TRUE(IsNewerThanEntry(Span2038, 0));
    EXPECT_FALSE(IsNewerThanEntry(Span2038 + 1, 0));
    EXPECT_FALSE(IsNewerThanEntry(0, 0));
    // A negative entry time reads as a time past 2038: nothing is newer.
    EXPECT_FALSE(IsNewerThanEntry(Span2038, -5));
    EXPECT_TRUE(IsNewerThanEntry(1, 0));
}

TEST(TargetRules, AnswersAndFolders)
{
    // Paired by position with expected, so both must keep the same nine items. A space or a bare
    // carriage return chooses nothing: the question is put again.
    const std::string typed = "yYnNaAx \r";
    const OverwriteAnswer expected[] = {AnswerYes, AnswerYes, AnswerNo, AnswerNo, AnswerAll,
                                        AnswerAll, AnswerAgain, AnswerAgain, AnswerAgain};
    for (size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(ReadOverwriteAnswer(typed[i]), expected[i]) << i;
    EXPECT_EQ(ChooseFolderStep(TargetFolder), FolderEnter);
    EXPECT_EQ(ChooseFolderStep(TargetAbsent), FolderMake);
    EXPECT_EQ(ChooseFolderStep(TargetLink), FolderRefuseLink);
    EXPECT_EQ(ChooseFolderStep(TargetFile), FolderRefuseOther);
    EXPECT_EQ(ChooseFolderStep(TargetDevice), FolderRefuseOther);
}

class ScratchNames : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }
    // Replaces the directory of an earlier Load, so one test can go through several archives.
    void Load(const Tiny::Archive& archive)
    {
        FreeDirectory();
        TestHost::UseMemory(Tiny::Build(archive).bytes);
        ASSERT_EQ(ReadDirectory(), Success);
    }
};

TEST_F(ScratchNames, NeverAnArchiveNameInAnyFolderOrCase)
{
    // An archive that plants the first scratch names, in other letter
    // cases, as files and as a folder.
    Tiny::Archive a;
    a.folders = {{"~VX00000002.TMP", 0, 0}};
    for (const char* name : {"~vx00000000.tmp", "~Vx00000001.Tmp", "~vx00000004.tmp"}) {
        Tiny::File f;
        f.name = name;
        f.content = {1, 2, 3};
        a.files.push_back(f);
    }
    Tiny::File inside;
    inside.name = "~vx00000003.tmp";
    // Puts the file inside the planted folder: number 3 counts as taken although no entry at the
    // root has it. With 0, 1, 2 and 4 planted above, the first free number is 5.
    inside.folderId = 1;
    a.files.push_back(inside);
    Load(a);
    char name[ReplacementNameSize];
    std::vector<std::string> names;
    for (uint32_t attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(WriteReplacementName(attempt, name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"~vx00000005.tmp", "~vx00000006.tmp", "~vx00000007.tmp"}));
}

TEST_F(ScratchNames, ADirectoryThatTakesAWholeBlockMovesToTheNext)
{
    Tiny::Archive a;
    char text[ReplacementNameSize];
    // Takes the numbers 0 to 0xfff, so the first free one is 0x1000.
    for (uint32_t n = 0; n < 4096; ++n) {
        snprintf(text, sizeof text, "~vx%08x.tmp", n);
        Tiny::File f;
        f.name = text;
        a.files.push_back(f);
    }
    Load(a);
    char name[ReplacementNameSize];
    ASSERT_TRUE(WriteReplacementName(0, name));
    EXPECT_STREQ(name, "~vx00001000.tmp");
    // A fresh directory is scanned again.
    Load(Tiny::Archive{});
    // The start found for the previous archive, 0x1000, must not carry over: an empty directory
    // begins at 0.
    ASSERT_TRUE(WriteReplacementName(0, name));
    EXPECT_STREQ(name, "~vx00000000.tmp");
    // Attempts run from 0 to 4095. The refusal at 4096 gives a caller that keeps trying names an
    // end.
    EXPECT_TRUE(WriteReplacementName(4095, name));
    EXPECT_FALSE(WriteReplacementName(4096, name));
}

}  // namespace
