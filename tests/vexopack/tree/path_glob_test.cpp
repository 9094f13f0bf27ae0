// The glob matcher of pack --exclude: a table of cases, and on Linux the C
// library's fnmatch(3) in a UTF-8 locale, as GNU tar calls it for its
// --exclude patterns (no FNM_PATHNAME: '*' and '?' match '/'), as an
// independent judge of many generated patterns. The same matcher runs in
// the Windows build, so this test runs under Wine too. Whole packs against
// tar itself are in tests/vexopack/commands/pack_inputs_test.cpp.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#include <clocale>
#endif

#include <iterator>
#include <string>

#include "vexopack/tree/path_glob.h"

namespace {

TEST(PathGlob, MatchesAsTheShellDoesWithinNames)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.log", "a.log", true},         {"*.log", "a.log.1", false},     {"*.log", ".log", true},
        {"*", "", true},                  {"*", "a/b", true},              {"a*", "a", true},
        {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbYcZ", false},      {"*a*a*a*", "aaa", true},
        {"*a*a*a*", "aa", false},         {"?", "a", true},                {"?", "", false},
        {"?", "/", true},                 {"a?c", "abc", true},            {"[abc]", "b", true},
        {"[abc]", "d", false},            {"[a-c]x", "bx", true},          {"[!a-c]x", "dx", true},
        {"[^a-c]x", "bx", false},         {"[]]", "]", true},              {"[!]]", "a", true},
        {"[a-]", "-", true},              {"[", "[", true},                {"[a", "[a", true},
        {"\\*", "*", true},               {"\\*", "a", false},             {"[\\]]", "]", true},
        {"Disk1/*.txt", "Disk1/a.txt", true}, {"Disk1/*.txt", "Disk1/b/a.txt", true},
        {"*/*.txt", "Disk1/a.txt", true}, {"[/]", "/", true},              {"A*", "a", false},
        // One character, not one byte: \u00e9 is two bytes, \u20ac three,
        // U+1F600 four; a byte that begins no character is one of its own.
        // As in fnmatch, a match of the bytes counts too.
        {"?", "\u00e9", true},             {"??", "\u00e9", true},           {"?.txt", "\u00e9.txt", true},
        {"[\u00e9]", "\u00e9", true},       {"[\u00e9]", "e", false},         {"[!a]", "\u00e9", true},
        {"[!\u00e9]", "\u00e9", false},     {"[a-z]", "\u00e9", false},       {"[\u00e0-\u00ff]", "\u00e9", true},
        {"?", "\u20ac", true},             {"[\u20ac]x", "\u20acx", true},     {"?", "\U0001F600", true},
        {"*\u00e9", "a\u00e9", true},       {"\\\u00e9", "\u00e9", true},        {"?", "\xff", true},
        {"??", "\xc3\x28", true},          {"?", "\xc3\x28", false},         {"[\xe9]", "\u00e9", false},
        {"??", "\u20ac", false},          {"???", "\u20ac", true},           {"[!a][!a]", "\u00e9", true},
        {"[!\u00e9]?", "\u00e9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
}

// As GNU tar's --exclude: the whole path or any part of it after a '/',
// up to its end or a '/'.
TEST(PathGlob, ExcludesAnyPartOfThePathAsTarDoes)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool excluded;
    } cases[] = {
        {"*.log", "a.log", true},               {"*.log", "Disk1/sub/a.log", true},
        {"*.log", "Disk1/a.log/inner.txt", true},  // a folder left out takes its contents
        {"logs", "Disk1/logs/x.txt", true},     {"logs", "Disk1/logsx/x.txt", false},
        {"Disk1/logs", "Disk1/logs/x.txt", true}, {"Disk1/logs", "Other/Disk1/logs", true},
        {"./Disk1/logs/", "Disk1/logs", false}, {"/Disk1", "Disk1/a", false},
        {"Disk1/logs/", "Disk1/logs/x.txt", false},
        {"Disk1/*/c.txt", "Disk1/sub/c.txt", true}, {"Disk1/*/c.txt", "Disk1/c.txt", false},
        {"*/c.txt", "Disk1/sub/c.txt", true},   {"*/c.txt", "c.txt", false},
        {"Disk1", "Disk10/a", false},           {"isk1/a", "Disk1/a", false},
        {"Disk1/*.log", "Disk1/lib/deep/x.log", true}, {"sub/deep", "Disk1/sub/deep/f", true},
        {"Disk1?a.log", "Disk1/a.log", true},   {"b/c", "a/b/c/d", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathExcluded(c.pattern, c.path), c.excluded) << c.pattern << " on " << c.path;
}

#ifndef _WIN32
// Many short patterns and texts over a few characters (one of two bytes,
// one of three), judged by fnmatch in C.UTF-8 with the flags tar gives it.
TEST(PathGlob, AgreesWithFnmatch)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const char* patternAlphabet[] = {"a", "b", "/", "*", "?", "[", "]", "!", "-", "\u00e9", "\u20ac"};
    const char* textAlphabet[] = {"a", "b", "/", "[", "]", "!", "-", "\u00e9", "\u20ac"};
    uint32_t x = 12345;
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string pattern, text;
        for (uint32_t n = next(7); n > 0; --n) pattern += patternAlphabet[next(std::size(patternAlphabet))];
        for (uint32_t n = next(6); n > 0; --n) text += textAlphabet[next(std::size(textAlphabet))];
        // A '[' without its ']': POSIX leaves it open, and C libraries
        // differ (the table above says what this one does).
        size_t open = pattern.find('[');
        if (open != std::string::npos && pattern.find(']', open + 2) == std::string::npos) continue;
        bool expected = fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        ASSERT_EQ(GlobMatch(pattern.c_str(), text.c_str()), expected) << "'" << pattern << "' on '" << text << "'";
        ++compared;
    }
    setlocale(LC_ALL, "C");
    EXPECT_GT(compared, 50000);
}
#endif

}  // namespace
