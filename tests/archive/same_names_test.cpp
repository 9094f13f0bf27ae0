// Two entries of one folder that Windows takes for one name, and names that
// Windows writes under another name: the reader refuses both before
// anything is extracted.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/name_check.h"
#include "tests/archive/same_names.h"
#include "tests/support/archive_test_host.h"

namespace {

int32_t Read(const Tiny::Archive& a, uint32_t codePage = 1252)
{
    ResetHost(Tiny::Build(a).bytes);
    TestHost::nameCodePage = codePage;
    TestHost::doubleByteNames = codePage == 932;
    int32_t result = ReadDirectory();
    FreeDirectory();
    TestHost::Reset();
    return result;
}

TEST(SameNames, SetupAndItsLookAlikesInOneFolderAreBroken)
{
    for (const char* second : SetupLookAlikes) {
        SCOPED_TRACE(second);
        EXPECT_EQ(ArchiveBroken, Read(TwoNamesInDisk1("Setup.exe", second)));
    }
    for (const char* second : {"Setup.ex", "Setup.exe2", ".Setup.exe", "Setup.exe.x", "Setup .exe"}) {
        SCOPED_TRACE(second);
        EXPECT_EQ(Success, Read(TwoNamesInDisk1("Setup.exe", second)));
    }
}

TEST(SameNames, FoldersAndFilesShareOneFolderByName)
{
    Tiny::Archive apart = TwoNamesInDisk1("Setup.exe", "SETUP.EXE");
    apart.files[1].folderId = 0;  // one in Disk1, one in the root
    EXPECT_EQ(Success, Read(apart));

    struct Case { const char* what; std::vector<Tiny::Folder> folders; std::vector<std::string> rootFiles; int32_t result; };
    const Case cases[] = {
        {"two root folders", {{"Disk1", 1, 0}, {"DISK1", 0, 0}}, {}, ArchiveBroken},
        {"a root folder and a root file", {{"Disk1", 0, 0}}, {"disk1"}, ArchiveBroken},
        {"a root folder and a file with its name and a dot", {{"Disk1", 0, 0}}, {"Disk1."}, ArchiveBroken},
        {"two subfolders of one folder", {{"Disk1", 0, 1}, {"Sub", 2, 0}, {"sub", 0, 0}}, {}, ArchiveBroken},
        {"subfolders of two folders", {{"Disk1", 2, 1}, {"Sub", 0, 0}, {"Disk2", 0, 3}, {"SUB", 0, 0}}, {},
         Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiny::Archive a;
        a.folders = c.folders;
        for (const std::string& name : c.rootFiles) {
            Tiny::File f;
            f.name = name;
            a.files.push_back(f);
        }
        EXPECT_EQ(c.result, Read(a));
    }
}

// Letters as Windows or glibc fold them in the code page of the names, and
// never the second byte of a double-byte character as a letter of its own.
TEST(SameNames, LetterCaseFollowsTheCodePage)
{
    for (size_t i = 0; i < CodePageCaseCount; ++i) {
        const CodePageNames& c = CodePageCases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.one ? ArchiveBroken : Success, Read(TwoNamesInDisk1(c.first, c.second), c.codePage));
    }
}

// Many names in one folder, the only pair of one name far apart in the
// table: the check finds it whatever the order.
TEST(SameNames, OnePairAmongManyIsFound)
{
    Tiny::Archive a;
    a.folders = {{"Disk1", 0, 0}};
    for (int i = 0; i < 3000; ++i) {
        Tiny::File f;
        f.name = "file" + std::to_string(i * 7919 % 3000) + ".txt";
        f.folderId = 1;
        a.files.push_back(f);
    }
    EXPECT_EQ(Success, Read(a));
    a.files[2999].name = "FILE" + std::to_string(3 * 7919 % 3000) + ".TXT";
    EXPECT_EQ(ArchiveBroken, Read(a));
}

}  // namespace
