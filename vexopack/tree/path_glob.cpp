// Glob patterns on stored paths. See path_glob.h.
#include "vexopack/tree/path_glob.h"

#include <cstdint>

namespace {

// Matches one "[...]" set at pattern (just after '[') against c. Returns
// the pattern just after the closing ']', or nullptr when the set has none
// (then the '[' is an ordinary character); matched receives the outcome.
const char* MatchSet(const char* pattern, char c, bool* matched)
{
    const char* p = pattern;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    bool first = true;
    while (*p != '\0' && (*p != ']' || first)) {
        first = false;
        char low = *p++;
        if (low == '\\' && *p != '\0') low = *p++;
        char high = low;
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            high = *p++;
            if (high == '\\' && *p != '\0') high = *p++;
        }
        if (uint8_t(low) <= uint8_t(c) && uint8_t(c) <= uint8_t(high)) found = true;
    }
    if (*p != ']') return nullptr;
    *matched = found != negated && c != '/';
    return p + 1;
}

}  // namespace

bool GlobMatch(const char* pattern, const char* text)
{
    // Backtracking to the last '*' only: a later '*' can take over whatever
    // an earlier one would have, so one resume point is enough and the
    // work stays linear in the pattern times the text.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    const char* p = pattern;
    const char* t = text;
    while (*t != '\0') {
        if (*p == '*') {
            while (*p == '*') ++p;
            starPattern = p;
            starText = t;
            continue;
        }
        bool step = false;
        const char* next = p + 1;
        if (*p == '?') {
            step = *t != '/';
        } else if (*p == '[') {
            const char* after = MatchSet(p + 1, *t, &step);
            if (after != nullptr) next = after;
            else step = *t == '[';
        } else if (*p == '\\' && p[1] != '\0') {
            step = p[1] == *t;
            next = p + 2;
        } else if (*p != '\0') {
            step = *p == *t;
        }
        if (step) {
            p = next;
            ++t;
            continue;
        }
        // A '*' never takes a '/': a pattern part cannot reach into the
        // next name.
        if (starPattern == nullptr || *starText == '/') return false;
        p = starPattern;
        t = ++starText;
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

bool PathExcluded(const std::string& pattern, const std::string& storedPath)
{
    bool byName = pattern.find('/') == std::string::npos;
    std::string anchored;
    if (!byName) {
        size_t from = 0;
        while (pattern.compare(from, 2, "./") == 0) from += 2;
        while (from < pattern.size() && pattern[from] == '/') ++from;
        anchored = pattern.substr(from);
        while (!anchored.empty() && anchored.back() == '/') anchored.pop_back();
    }
    // Each name of the path in turn, with the path up to its end.
    size_t start = 0;
    while (start <= storedPath.size()) {
        size_t end = storedPath.find('/', start);
        if (end == std::string::npos) end = storedPath.size();
        bool match = byName ? GlobMatch(pattern.c_str(), storedPath.substr(start, end - start).c_str())
                            : GlobMatch(anchored.c_str(), storedPath.substr(0, end).c_str());
        if (match) return true;
        start = end + 1;
    }
    return false;
}
