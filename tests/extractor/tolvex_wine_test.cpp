// Tolvex.exe end to end under Wine, with archives from the packing tool's
// writer appended to the built program.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

const std::string Title = "Quarrix SelfExtractor\r\nExtracts its files into the current folder.\r\n";
const std::string Question = "The file already exists.Overwrite?(Yes/No/All)";

std::string TestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string PathLines(const WineFolder& folder, const std::vector<std::string>& paths)
{
    std::string lines;
    for (const std::string& p : paths) lines += folder.WindowsRoot() + p + "\r\n";
    return lines;
}

struct stat StatOf(const WineFolder& folder, const std::string& relative)
{
    struct stat s = {};
    stat((folder.root() + "/" + relative).c_str(), &s);
    return s;
}

TEST(TolvexWine, ExtractsEveryKindOfEntry)
{
    WineFolder folder(TestName());
    PackSpec spec;
    int32_t a = spec.Folder("A");
    int32_t b = spec.Folder("B", a);
    spec.Folder("Empty folder", a);
    // One entry with a compressed frame, a stored frame and a short last frame.
    std::vector<uint8_t> mixed = Pattern(32768, 1, true);
    std::vector<uint8_t> noise = Pattern(32768 + 100, 2, false);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    spec.File("root.txt", Bytes("hello\r\n"));
    spec.File("empty.dat", {});
    spec.File("mixed.bin", mixed, b);
    spec.File("exact.bin", Pattern(32768, 3, true), b);
    WriterFile& raw = spec.File("raw.bin", Pattern(70000, 4, false), a, EntryRaw);
    raw.attributes = 0x01;  // read-only
    raw.writeTime = 1234567890;
    raw.accessTime = 1234000000;
    spec.File("stored.bin", Pattern(5000, 5, true), NoParent, EntryFramedStored);
    spec.createFolders = true;
    folder.WritePack(spec);

    WineRun run = folder.Run("");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Title + PathLines(folder, {"root.txt", "empty.dat", "A\\B\\mixed.bin", "A\\B\\exact.bin",
                                         "A\\raw.bin", "stored.bin"}),
              run.out);
    EXPECT_EQ(std::vector<std::string>({"A/", "A/B/", "A/B/exact.bin", "A/B/mixed.bin", "A/Empty folder/",
                                        "A/raw.bin", "empty.dat", "root.txt", "stored.bin"}),
              folder.Tree());
    // Times before the contents are read: reading moves the access time.
    struct stat rawStat = StatOf(folder, "A/raw.bin");
    EXPECT_EQ(1234567890, rawStat.st_mtime);
    EXPECT_EQ(1234000000, rawStat.st_atime);
    EXPECT_EQ(0, rawStat.st_mode & 0222) << "read-only attribute";
    EXPECT_EQ(1500000000, StatOf(folder, "empty.dat").st_mtime);
    EXPECT_NE(0, StatOf(folder, "root.txt").st_mode & 0200);
    for (size_t i = 0; i < spec.files.size(); ++i) {
        static const char* paths[] = {"root.txt", "empty.dat", "A/B/mixed.bin", "A/B/exact.bin", "A/raw.bin", "stored.bin"};
        EXPECT_EQ(spec.contents[i], folder.Read(paths[i])) << paths[i];
    }
}

}  // namespace
