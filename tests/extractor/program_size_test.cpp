// Both Windows programs travel inside every update, and the updater carries
// the self-extractor in its own file: each stays within 40 KiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

constexpr long long ProgramSizeLimit = 40 * 1024;

TEST(ProgramSize, EachWindowsProgramFitsIn40KiB)
{
    for (const char* name : {"Tolvex.exe", "VexoUpdater.exe"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(VEXO_WINDOWS_BIN) + "/" + name;
        struct stat info;
        ASSERT_EQ(0, stat(path.c_str(), &info)) << path << " is missing: build the windows preset first";
        EXPECT_LE(static_cast<long long>(info.st_size), ProgramSizeLimit)
            << name << " is " << info.st_size - ProgramSizeLimit << " bytes over";
    }
}
