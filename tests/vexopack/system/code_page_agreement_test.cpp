// Both builds give and take the same bytes for every name: the name
// conversion of the Linux build (glibc's iconv, character by character)
// against the Windows build's (the system's converters, under Wine), over
// every character of the Basic Multilingual Plane for each code page the
// tool takes, every byte and pair of bytes of each page, and each letter
// with each combining mark of the single-byte pages. code_page_table
// prints one line per conversion in each build; the lines must be equal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/wine_runner.h"

namespace {

const char* CodePages = "874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258";

std::vector<std::string> Lines(const std::string& command, const std::string& file)
{
    std::string line = TimeLimit(WineTimeLimit) + command + " " + CodePages + " >" + Quote(file);
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

}  // namespace

TEST(CodePageAgreement, BothBuildsConvertEveryCharacterAlike)
{
    std::string folder = std::string(VEXO_BINARY_DIR) + "/tests/vexopack/runs";
    std::system(("mkdir -p " + Quote(folder)).c_str());
    std::vector<std::string> onLinux = Lines(Quote(VEXO_CODE_PAGE_TABLE), folder + "/code_pages_linux.txt");
    std::vector<std::string> onWindows =
        Lines(Wine() + Quote(VEXO_CODE_PAGE_TABLE_EXE), folder + "/code_pages_windows.txt");
    ASSERT_GT(onLinux.size(), 1000000u);
    ASSERT_EQ(onLinux.size(), onWindows.size());
    int differences = 0;
    for (size_t i = 0; i < onLinux.size() && differences < 20; ++i)
        if (onLinux[i] != onWindows[i]) {
            ADD_FAILURE() << "Linux: " << onLinux[i] << "\nWindows: " << onWindows[i];
            ++differences;
        }
    // What the agreement is on: a character glibc would write as a letter
    // and a mark is refused, and a letter and a mark stay two characters
    // both ways (1258: U+1EBF, e and U+0301; 1255: U+FB31, bet and dagesh);
    // 0xCA of 1255 is U+05BA; a user-defined character is refused.
    std::string all;
    for (const std::string& line : onLinux) all += line + "\n";
    for (const char* expected :
         {"to 1258 U+1EBF -\n", "to 1258 U+0065+EC 65EC\n", "from 1258 65EC 65CC81\n", "from 1258 EAEC C3AACC81\n",
          "to 1255 U+FB31 -\n", "to 1255 U+05D1+CC E1CC\n", "from 1255 E1CC D791D6BC\n", "from 1255 CA D6BA\n",
          "to 950 U+2550 F9F9\n", "from 950 A2A4 -\n", "to 936 U+E000 -\n", "to 1252 U+00E9 E9\n"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected;
}
