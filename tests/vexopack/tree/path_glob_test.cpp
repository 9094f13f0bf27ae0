// The glob matcher of pack --exclude: a table of cases, and on Linux the C
// library's fnmatch(3) with FNM_PATHNAME as an independent judge of many
// generated patterns. The same matcher runs in the Windows build, so this
// test runs under Wine too.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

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
        {"*", "", true},                  {"*", "a/b", false},             {"a*", "a", true},
        {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbYcZ", false},      {"*a*a*a*", "aaa", true},
        {"*a*a*a*", "aa", false},         {"?", "a", true},                {"?", "", false},
        {"?", "/", false},                {"a?c", "abc", true},            {"[abc]", "b", true},
        {"[abc]", "d", false},            {"[a-c]x", "bx", true},          {"[!a-c]x", "dx", true},
        {"[^a-c]x", "bx", false},         {"[]]", "]", true},              {"[!]]", "a", true},
        {"[a-]", "-", true},              {"[", "[", true},                {"[a", "[a", true},
        {"\\*", "*", true},               {"\\*", "a", false},             {"[\\]]", "]", true},
        {"Disk1/*.txt", "Disk1/a.txt", true}, {"Disk1/*.txt", "Disk1/b/a.txt", false},
        {"*/*.txt", "Disk1/a.txt", true}, {"[/]", "/", false},             {"A*", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
}

TEST(PathGlob, ExcludesTheNameAtAnyDepthOrThePathFromTheTop)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool excluded;
    } cases[] = {
        {"*.log", "a.log", true},               {"*.log", "Disk1/sub/a.log", true},
        {"*.log", "Disk1/a.log/inner.txt", true},  // a folder left out takes its contents
        {"logs", "Disk1/logs/x.txt", true},     {"logs", "Disk1/logsx/x.txt", false},
        {"Disk1/logs", "Disk1/logs/x.txt", true}, {"Disk1/logs", "Other/Disk1/logs", false},
        {"./Disk1/logs/", "Disk1/logs", true},  {"/Disk1", "Disk1/a", true},
        {"Disk1/*/c.txt", "Disk1/sub/c.txt", true}, {"Disk1/*/c.txt", "Disk1/c.txt", false},
        {"*/c.txt", "Disk1/sub/c.txt", false},  {"Disk1", "Disk10/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathExcluded(c.pattern, c.path), c.excluded) << c.pattern << " on " << c.path;
}

#ifndef _WIN32
// Many short patterns and texts over a few characters, judged by fnmatch.
TEST(PathGlob, AgreesWithFnmatch)
{
    const char patternAlphabet[] = "ab/*?[]!-";
    const char textAlphabet[] = "ab/[]!-";
    uint32_t x = 12345;
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string pattern, text;
        for (uint32_t n = next(7); n > 0; --n) pattern += patternAlphabet[next(sizeof patternAlphabet - 1)];
        for (uint32_t n = next(6); n > 0; --n) text += textAlphabet[next(sizeof textAlphabet - 1)];
        // A '/' in a set and a '[' without its ']': POSIX leaves them open,
        // and C libraries differ (the table above says what this one does).
        size_t open = pattern.find('[');
        if (open != std::string::npos &&
            (pattern.find('/', open) != std::string::npos || pattern.find(']', open + 2) == std::string::npos))
            continue;
        bool expected = fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0;
        ASSERT_EQ(GlobMatch(pattern.c_str(), text.c_str()), expected) << "'" << pattern << "' on '" << text << "'";
        ++compared;
    }
    EXPECT_GT(compared, 50000);
}
#endif

}  // namespace
