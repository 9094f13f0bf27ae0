// The Windows tool's names between UTF-8 and the UTF-16 of the wide calls,
// under Wine: valid UTF-8 converts exactly both ways, and bytes that are no
// UTF-8 are refused rather than turned into U+FFFD, which would name
// another file. OpenNamedFile and RemoveNamedFile reach the file by its
// UTF-8 name, whatever the ANSI code page (1252 here).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "vexopack/system/file_open.h"
#include "vexopack/system/wide_name.h"

namespace fs = std::filesystem;

namespace {

const struct {
    std::string utf8;
    std::wstring wide;
} Exact[] = {
    {"", L""},
    {"plain.txt", L"plain.txt"},
    {"caf\xC3\xA9.txt", L"caf\x00E9.txt"},
    {"\xE8\xA1\xA8", L"\x8868"},  // 表: 0x95 0x5C in 932, one unit here
    {"\xF0\x9F\x93\xA6", L"\xD83D\xDCE6"},  // beyond the BMP: a surrogate pair
};

const struct {
    const char* why;
    std::string utf8;
} NoUtf8[] = {
    {"a lead byte alone", "caf\xC3"},
    {"a continuation byte alone", "\x80" "a"},
    {"an overlong slash", "a\xC0\xAF" "b"},
    {"an encoded surrogate", "\xED\xA0\x80"},
    {"a byte of 1252", "caf\xE9"},
    {"a zero byte", std::string("a\0b", 3)},
};

TEST(WideName, ValidUtf8ConvertsExactlyBothWays)
{
    for (const auto& c : Exact) {
        SCOPED_TRACE(c.utf8);
        std::wstring wide = L"old";
        ASSERT_TRUE(WideFromUtf8(c.utf8, &wide));
        EXPECT_EQ(c.wide, wide);
        std::string back = "old";
        ASSERT_TRUE(Utf8FromWide(wide.data(), wide.size(), &back));
        EXPECT_EQ(c.utf8, back);
    }
}

TEST(WideName, BytesThatAreNoUtf8AreRefused)
{
    for (const auto& c : NoUtf8) {
        SCOPED_TRACE(c.why);
        std::wstring wide = L"old";
        EXPECT_FALSE(WideFromUtf8(c.utf8, &wide));
        EXPECT_EQ(L"", wide);
        // A C string ends at the zero byte: that row is for the wide form only.
        if (c.utf8.find('\0') != std::string::npos) continue;
        errno = 0;
        EXPECT_EQ(nullptr, OpenNamedFile(c.utf8.c_str(), "wb"));
        EXPECT_EQ(EILSEQ, errno);
    }
    const wchar_t lone[] = {L'a', 0xD800, L'b'};
    std::string utf8 = "old";
    EXPECT_FALSE(Utf8FromWide(lone, 3, &utf8));
    EXPECT_EQ("", utf8);
}

TEST(WideName, FilesOpenAndGoByTheirUtf8Names)
{
    fs::path folder = "wide_name_files";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& c : Exact) {
        if (c.utf8.empty()) continue;
        SCOPED_TRACE(c.utf8);
        std::string path = "wide_name_files\\" + c.utf8;
        FILE* file = OpenNamedFile(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(c.utf8.size(), fwrite(c.utf8.data(), 1, c.utf8.size(), file));
        EXPECT_EQ(0, fclose(file));
        // Seen under its name by the system's own UTF-16 view of the folder.
        EXPECT_TRUE(fs::is_regular_file(folder / c.wide));
        EXPECT_EQ(c.utf8.size(), fs::file_size(folder / c.wide));
        EXPECT_EQ(0, RemoveNamedFile(path.c_str()));
        EXPECT_FALSE(fs::exists(folder / c.wide));
    }
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

}  // namespace
