// Names between UTF-8 and Windows code pages, natively through glibc's
// iconv and, as the Windows tool converts, under Wine through
// MultiByteToWideChar and WideCharToMultiByte: both builds run the same
// tables. Natively the iconv command confirms the expected bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vexopack/system/name_code_page.h"
#include "vexopack/writer/archive_writer.h"

namespace {

const uint32_t NamedCodePages[] = {1250, 1251, 1252, 932, 936, 949, 950};

struct Converted {
    int32_t result;
    std::string text;
};

Converted ToPage(uint32_t codePage, const std::string& utf8)
{
    char out[NameConvertedLimit + 1];
    uint32_t length = 0;
    int32_t result = NameToCodePage(codePage, utf8.data(), uint32_t(utf8.size()), out, &length);
    return {result, result == NameConverted ? std::string(out, length) : ""};
}

Converted FromPage(uint32_t codePage, const std::string& stored)
{
    char out[NameConvertedLimit + 1];
    uint32_t length = 0;
    int32_t result = NameFromCodePage(codePage, stored.data(), uint32_t(stored.size()), out, &length);
    if (result == NameConverted) {
        EXPECT_EQ(0, out[length]);
    }
    return {result, result == NameConverted ? std::string(out, length) : ""};
}

std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Names that every platform converts exactly, both ways.
const struct {
    uint32_t codePage;
    const char* utf8;
    const char* stored;
} ExactNames[] = {
    {1252, "caf\xC3\xA9.txt", "caf\xE9.txt"},                                        // café.txt
    {1252, "\xE2\x82\xAC", "\x80"},                                                  // €
    {1250, "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\x9Elu\x9Dou\xE8k\xFD"},        // žluťoučký
    {1251, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80", "\xEF\xF0\xE8\xEC\xE5\xF0"},  // пример
    {932, "\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt", "\x90\xE0\x96\xBE\x8F\x91.txt"},  // 説明書.txt
    {932, "\xE8\xA1\xA8.txt", "\x95\x5C.txt"},                                       // 表.txt: trail byte '\'
    {932, "\xEF\xBC\xBC", "\x81\x5F"},                                               // ＼ has a form of its own
    {936, "\xE8\xAF\xB4\xE6\x98\x8E", "\xCB\xB5\xC3\xF7"},                           // 说明
    {949, "\xEC\x84\xA4\xEB\xAA\x85", "\xBC\xB3\xB8\xED"},                           // 설명
    {950, "\xE8\xAA\xAA\xE6\x98\x8E", "\xBB\xA1\xA9\xFA"},                           // 說明
    {950, "\xE8\xA8\xB1", "\xB3\x5C"},                                               // 許: trail byte '\'
    {1252, "", ""},
};

TEST(NameCodePage, ExactNamesBothWays)
{
    for (const auto& v : ExactNames) {
        SCOPED_TRACE(std::to_string(v.codePage) + " " + v.utf8);
        Converted there = ToPage(v.codePage, v.utf8);
        EXPECT_EQ(NameConverted, there.result);
        EXPECT_EQ(v.stored, there.text);
        Converted back = FromPage(v.codePage, v.stored);
        EXPECT_EQ(NameConverted, back.result);
        EXPECT_EQ(v.utf8, back.text);
    }
}

// What must never reach an archive: a character the code page lacks, and
// the look-alikes that a best-fit conversion would put in their place,
// a separator among them.
const struct {
    uint32_t codePage;
    const char* utf8;
} RefusedNames[] = {
    {1252, "\xE8\xA1\xA8.txt"},       // 表 is no Western character
    {932, "caf\xC3\xA9.txt"},         // é is not in 932
    {1251, "caf\xC3\xA9.txt"},
    {1252, "a\xEF\xBC\xBC" "b"},      // ＼ would best-fit to a backslash
    {1252, "a\xE2\x88\x95" "b"},      // ∕ (division slash) to a slash
    {1252, "\xC4\x80"},               // Ā to A
    {1252, "\xEF\xBC\x8E\xEF\xBC\x8E"},  // ．． (full-width dots) to ".."
    {1252, "caf\xE9"},                // not UTF-8: Latin-1 bytes
    {1252, "\xC0\xAF"},               // not UTF-8: an overlong slash
    {1252, "\xED\xA0\x80"},           // not UTF-8: a lone surrogate
};

TEST(NameCodePage, NamesWithoutExactFormRefused)
{
    for (const auto& v : RefusedNames) {
        SCOPED_TRACE(std::to_string(v.codePage) + " " + v.utf8);
        EXPECT_EQ(NameNotInCodePage, ToPage(v.codePage, v.utf8).result);
    }
    // A zero byte inside the given length.
    EXPECT_EQ(NameNotInCodePage, ToPage(1252, std::string("a\0b", 3)).result);
}

// Stored bytes that are no text of the code page, or not the only
// spelling of their text, are refused when read.
const struct {
    uint32_t codePage;
    const char* stored;
} RefusedStored[] = {
    {932, "a\x95"},        // a lead byte at the end
    {932, "\x95" "a\x81"},
    {932, "\xED\x40"},     // the second spelling of U+7E8A (its own is 0xFA 0x5C)
    {936, "\xCB"},
};

TEST(NameCodePage, StoredBytesWithoutTextRefused)
{
    for (const auto& v : RefusedStored) {
        SCOPED_TRACE(std::to_string(v.codePage));
        EXPECT_EQ(NameNotInCodePage, FromPage(v.codePage, v.stored).result);
    }
}

TEST(NameCodePage, OnlyAnsiCodePagesAccepted)
{
    for (uint32_t codePage : NamedCodePages) {
        SCOPED_TRACE(codePage);
        EXPECT_TRUE(IsNameCodePage(codePage));
    }
    // UTF-16, UTF-8, the OEM pages, EBCDIC, 7-bit and unknown numbers: none
    // is the ANSI code page of a Windows machine, and some turn ASCII into
    // other bytes.
    for (uint32_t codePage : {0u, 1u, 37u, 437u, 850u, 1200u, 1259u, 20127u, 65001u, 99999u, 4294967295u}) {
        SCOPED_TRACE(codePage);
        EXPECT_FALSE(IsNameCodePage(codePage));
        EXPECT_EQ(NameCodePageUnknown, ToPage(codePage, "a.txt").result);
        EXPECT_EQ(NameCodePageUnknown, FromPage(codePage, "a.txt").result);
        EXPECT_FALSE(IsLeadByteInCodePage(codePage, 0x95));
    }
}

// Every accepted page keeps ASCII as it is, so a separator stays one.
TEST(NameCodePage, AsciiUnchangedInEveryPage)
{
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += char(c);
    for (uint32_t codePage : NamedCodePages) {
        SCOPED_TRACE(codePage);
        EXPECT_EQ(ascii, ToPage(codePage, ascii).text);
        EXPECT_EQ(ascii, FromPage(codePage, ascii).text);
    }
}

TEST(NameCodePage, LengthLimitOnBothSides)
{
    // 表 is 3 bytes of UTF-8 and 2 of 932.
    std::string longest = Repeat("\xE8\xA1\xA8", int(NameConvertedLimit / 3));
    Converted there = ToPage(932, longest);
    EXPECT_EQ(NameConverted, there.result);
    EXPECT_EQ(Repeat("\x95\x5C", int(NameConvertedLimit / 3)), there.text);
    EXPECT_EQ(NameTooLong, ToPage(932, longest + "\xE8\xA1\xA8").result);
    // 1024 stored bytes of 932 would be 1536 bytes of UTF-8.
    EXPECT_EQ(NameTooLong, FromPage(932, Repeat("\x95\x5C", int(NameConvertedLimit / 2))).result);
    EXPECT_EQ(NameTooLong, ToPage(1252, std::string(NameConvertedLimit + 1, 'a')).result);
    EXPECT_EQ(NameConverted, ToPage(1252, std::string(NameConvertedLimit, 'a')).result);
}

// Lead bytes as Windows steps through ANSI text of each page.
TEST(NameCodePage, LeadBytesAsWindowsSteps)
{
    const struct {
        uint32_t codePage;
        int ranges[2][2];  // first and last byte of each range; {0, -1}: none
    } Leads[] = {
        {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {936, {{0x81, 0xFE}, {0, -1}}},
        {949, {{0x81, 0xFE}, {0, -1}}},
        {950, {{0x81, 0xFE}, {0, -1}}},
        {1250, {{0, -1}, {0, -1}}},
        {1251, {{0, -1}, {0, -1}}},
        {1252, {{0, -1}, {0, -1}}},
    };
    for (const auto& v : Leads) {
        for (int b = 0; b < 256; ++b) {
            bool lead = false;
            for (const auto& r : v.ranges) lead = lead || (b >= r[0] && b <= r[1]);
            EXPECT_EQ(lead, IsLeadByteInCodePage(v.codePage, uint8_t(b))) << v.codePage << " byte " << b;
        }
    }
}

TEST(NameCodePage, BackslashTrailByteFound)
{
    const struct {
        uint32_t codePage;
        const char* stored;
        bool found;
    } Cases[] = {
        {932, "\x95\x5C.txt", true},              // 表.txt
        {932, "a\x95\x5C", true},
        {932, "\x90\xE0\x96\xBE\x8F\x91.txt", false},  // 説明書.txt
        {932, "\x81\x5F", false},                 // ＼ ends in 0x5F
        {932, "\x95\x95\x5C", false},             // 0x95 0x95 is one character, then a lone 0x5C
        {950, "\xB3\x5C", true},                  // 許
        {936, "\x81\x5C", true},
        {1252, "\x95\x5C", false},                // single-byte: no pairs
        {932, "\x95", false},
    };
    for (const auto& v : Cases) {
        SCOPED_TRACE(std::to_string(v.codePage) + " " + std::to_string(strlen(v.stored)));
        EXPECT_EQ(v.found, HasBackslashTrailByte(v.codePage, v.stored, uint32_t(strlen(v.stored))));
    }
}

// The writer steps over double-byte characters of the description's code
// page: 表 (0x95 0x5C) holds no backslash there, and ア (0x83 0x41) and ヂ
// (0x83 0x61) are two names, not one in two letter cases. Code page 0 is
// the writer as it was, for which both are refused.
TEST(NameCodePage, WriterTakesDoubleByteNames)
{
    EXPECT_TRUE(IsWritableName("\x95\x5C.txt", 932));
    EXPECT_FALSE(IsWritableName("\x95\x5C.txt", 0));
    EXPECT_FALSE(IsWritableName("\x95\x5C.txt", 1252));
    EXPECT_FALSE(IsWritableName("a\x95", 932));       // ends inside a character
    EXPECT_FALSE(IsWritableName("\x95/", 932));       // a second byte no double-byte page has
    EXPECT_FALSE(IsWritableName("\x95\x5C\\", 932));  // a real backslash after the character

    const struct {
        uint32_t codePage;
        int32_t result;
    } Cases[] = {{932, WriterOk}, {0, WriterDuplicateName}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.codePage);
        std::vector<uint8_t> a = {'a'}, b = {'b'};
        WriterFile files[2] = {};
        files[0].name = "\x83\x41.txt";
        files[1].name = "\x83\x61.txt";
        for (WriterFile& f : files) {
            f.folder = NoParent;
            f.method = EntryFramed;
            f.fileSize = 1;
            f.writeTime = 0;
            f.accessTime = TimeAsWrite;
            f.creationTime = TimeAsWrite;
        }
        files[0].source = {EntryFromMemory, a.data(), nullptr, nullptr, nullptr};
        files[1].source = {EntryFromMemory, b.data(), nullptr, nullptr, nullptr};
        ArchiveDescription d{};
        d.files = files;
        d.fileCount = 2;
        d.codePage = c.codePage;
        std::vector<uint8_t> archive;
        EXPECT_EQ(c.result, WriteArchiveToMemory(&d, nullptr, 0, &archive, nullptr));
    }
}

#ifndef _WIN32
}  // namespace
#include <unistd.h>
namespace {

// The iconv command, a converter of its own, gives the table's bytes.
std::string IconvCommand(uint32_t codePage, const std::string& utf8)
{
    std::string folder = testing::TempDir() + "code_page_iconv_" + std::to_string(getpid());
    std::string input = folder + ".in";
    FILE* f = fopen(input.c_str(), "wb");
    if (f == nullptr) return "(no input file)";
    fwrite(utf8.data(), 1, utf8.size(), f);
    fclose(f);
    std::string command = "iconv -f UTF-8 -t CP" + std::to_string(codePage) + " " + input + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    for (size_t n; p != nullptr && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (p == nullptr || pclose(p) != 0) out = "(iconv refused)";
    remove(input.c_str());
    return out;
}

TEST(NameCodePage, IconvCommandAgrees)
{
    for (const auto& v : ExactNames) {
        if (*v.utf8 == 0) continue;
        SCOPED_TRACE(std::to_string(v.codePage) + " " + v.utf8);
        EXPECT_EQ(v.stored, IconvCommand(v.codePage, v.utf8));
    }
    EXPECT_EQ("(iconv refused)", IconvCommand(1252, "\xE8\xA1\xA8.txt"));
}
#endif

}  // namespace
